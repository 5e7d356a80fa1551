// Writes the seeds of the fuzz corpus (tests/fuzz/corpus): for the song target
// songs that take each path of the loader and the sequencer (the 128-byte
// prefix, a RIFF MIDI file, format 2, rescaled and split ticks, more than 32 tracks,
// chunks cut short, every kind of event, long gaps), for the monitor target byte streams of the
// MIDI line (the GS master volume among them), for the thru target input
// streams with the mixer's settings, for the text target names and titles. What a fuzz run keeps is added beside them.
//   make_fuzz_seeds CORPUS_DIR
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/smf.h"

namespace {

std::string folder;

bool put(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string dir = folder + "/" + target;
    mkdir(dir.c_str(), 0777);
    std::string path = dir + "/seed_" + name;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "Cannot write '%s'\n", path.c_str());
    return ok;
}

Bytes song(uint16_t format, uint16_t division, const std::vector<std::string>& tracks) {
    Smf smf;
    smf.format = format;
    smf.division = division;
    for (const auto& t : tracks) smf.tracks.push_back(track(t));
    return smf_bytes(smf);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool song_seeds() {
    const std::string gs_volume = "F0 0A 41 10 42 12 40 00 04 64 58 F7";
    const std::string notes = "0: 90 3C 40 | 0: 3E 40 | 48: 80 3C 00 | 0: 3E 00";
    bool ok = true;
    ok &= put("fuzz_song", "format0.mid", song(0, 96, {"0: FF 03 05 54 69 74 6C 65 | 0: FF 51 03 07 A1 20 | " + notes +
                                                       " | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "format1_channels.mid",
              song(1, 96,
                   {"0: FF 01 04 44 65 6D 6F | 0: FF 51 03 06 1A 80 | 96: FF 51 03 0F 42 40 | 0: FF 2F 00",
                    "0: B0 00 01 | 0: B0 20 02 | 0: C0 05 | 0: B0 07 64 | 0: B0 0A 20 | 0: B0 0B 50 | 0: B0 01 10 | "
                    "0: E0 00 50 | " + notes + " | 0: D0 30 | 0: A0 3C 20 | 0: FF 2F 00",
                    "10: 99 24 7F | 10: 89 24 00 | 0: C9 10 | 0: FF 2F 00"}));
    // A MacBinary header of 128 bytes in front of the song.
    Bytes prefix(128, 0);
    prefix[1] = 9;
    for (int i = 0; i < 9; ++i) prefix[2 + i] = uint8_t("SONG.MID"[i % 8]);
    ok &= put("fuzz_song", "prefix128.mid", prefix + song(0, 96, {notes + " | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "gs_sysex.mid", song(0, 96, {"0: " + gs_volume + " | 0: F0 03 7E 7F F7 | 0: F7 02 F3 01 | " +
                                                        notes + " | 0: F0 00 | 0: F7 00 | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "format2.mid", song(2, 96, {"0: FF 51 03 0F 42 40 | " + notes + " | 0: FF 2F 00", "0: FF 2F 00",
                                                   "0: C1 05 | 10: 91 40 40 | 1: 81 40 00"}));
    ok &= put("fuzz_song", "timebase480.mid", song(1, 480, {"0: 90 3C 40 | 480: 80 3C 00 | 0: FF 2F 00",
                                                        "240: C1 05 | 960: 91 40 40 | 1: 81 40 00 | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "split_ticks.mid", song(0, 2, {"0: FF 51 03 FF FF FF | 0: 90 3C 40 | 3: 80 3C 00 | "
                                                      "0: FF 51 03 00 00 01 | 2: 90 3E 40 | 1: 80 3E 00 | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "timebase0.mid", song(0, 0, {"0: 90 3C 40 | 1: 80 3C 00 | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "long_gaps.mid", song(1, 96, {"0: 90 3C 40 | 268435455: 80 3C 00 | 0: FF 2F 00",
                                                     "134217728: FF 51 03 01 00 00 | 1000: 91 40 40 | 0: FF 2F 00"}));
    ok &= put("fuzz_song", "system_bytes.mid",
              song(0, 96, {"0: F1 11 | 0: F2 01 02 | 0: F3 03 | 0: F6 | 0: F8 | 0: FA | 0: FE | 0: 3C 40 | 1: FF 2F 00"}));
    std::string long_sysex = "0: F0 82 2C";  // 300 bytes, then F7
    for (int i = 0; i < 299; ++i) long_sysex += " 11";
    ok &= put("fuzz_song", "long_sysex.mid", song(0, 96, {long_sysex + " F7 | 0: FF 2F 00"}));
    std::vector<std::string> many;
    for (int i = 0; i < 34; ++i) many.push_back(std::to_string(i) + ": 9" + "0123456789ABCDEF"[i % 16] + " 40 40 | 0: FF 2F 00");
    ok &= put("fuzz_song", "tracks34.mid", song(1, 96, many));
    // No End of Track, a chunk longer than the file, a chunk of another kind.
    Bytes cut = song(1, 96, {"0: 90 3C 40 | 10: 80 3C 00", "0: 91 3C 40 | 10: 81 3C 00 | 0: FF 2F 00"});
    cut.resize(cut.size() - 5);
    ok &= put("fuzz_song", "cut_short.mid", cut);
    Bytes other = song(1, 96, {"0: 90 3C 40 | 10: 80 3C 00 | 0: FF 2F 00"});
    Bytes junk = text("XFIH") + Bytes{0, 0, 0, 4, 1, 2, 3, 4};
    other.insert(other.begin() + 14, junk.begin(), junk.end());
    ok &= put("fuzz_song", "foreign_chunk.mid", other);
    ok &= put("fuzz_song", "header_only.mid", song(0, 96, {}));
    // A RIFF MIDI file: an odd chunk and its pad byte, the song as the data
    // chunk, a chunk after it.
    Bytes riff_song = song(0, 96, {"0: FF 03 02 52 49 | " + notes + " | 0: FF 2F 00"});
    Bytes riff = riff_rmid(riff_song);
    riff[4] = uint8_t(riff[4] + 12 + 10);  // the two chunks added
    Bytes list = text("LIST") + Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0};
    riff.insert(riff.begin() + 12, list.begin(), list.end());
    riff = riff + text("JUNK") + Bytes{2, 0, 0, 0, 1, 2};
    ok &= put("fuzz_song", "riff_rmid.rmi", riff);
    ok &= put("fuzz_song", "title_sjis.mid", song(0, 96, {"0: FF 03 0A 83 5E 83 43 83 67 83 8B 20 20 | 0: FF 2F 00"}));
    return ok;
}

bool monitor_seeds() {
    bool ok = true;
    ok &= put("fuzz_monitor", "gs_master_volume", hex("F0 41 10 42 12 40 00 04 64 58 F7 F0 41 10 42 12 40 00 04 7F 3D F7"));
    ok &= put("fuzz_monitor", "channels",
              hex("90 3C 64 40 50 3C 00 80 3C 40 B0 00 01 20 02 07 64 0A 20 0B 50 01 10 C0 05 06 E0 00 40 7F 7F "
                  "D0 30 A0 3C 20 99 24 7F"));
    ok &= put("fuzz_monitor", "realtime_inside", hex("90 F8 3C FE 64 F0 41 F8 10 42 F7 F2 01 02 F3 05 F6 F1 11"));
    Bytes long_sysex = {0xF0};
    for (int i = 0; i < 300; ++i) long_sysex.push_back(uint8_t(i & 0x7F));
    long_sysex.push_back(0xF7);
    ok &= put("fuzz_monitor", "long_sysex", long_sysex);
    ok &= put("fuzz_monitor", "data_first", hex("3C 40 7F F7 F7 90"));
    return ok;
}

// The monitor's pass: six bytes of settings (normal: none muted or soloed,
// no transposition, 100 %), then the stream, F5h and two bytes a change.
bool thru_seeds() {
    bool ok = true;
    Bytes normal = hex("00 00 00 00 18 64");
    ok &= put("fuzz_thru", "as_it_came", normal + hex("90 3C 40 3E 40 F8 40 40 F0 41 10 42 B0 07 64 0A F8 20 C1 05"));
    ok &= put("fuzz_thru", "muted_and_moved",
              hex("01 00 00 00 1A 32") + hex("90 3C 40 91 3C 40 F5 00 01 81 3C 00 F5 02 20 80 3C 00 B1 07 7F"));
    ok &= put("fuzz_thru", "changes_mid_message", normal + hex("90 3C F5 03 32 40 3E F5 03 64 40 F5 01 00 99 24 40"));
    return ok;
}

bool text_seeds() {
    bool ok = true;
    ok &= put("fuzz_text", "plain", text("\x03SONG.MID"));
    ok &= put("fuzz_text", "path_and_spaces", text("\x01" "dir\\sub\\A very\t long   title\r\nwith spaces.mid"));
    ok &= put("fuzz_text", "shift_jis", Bytes{0x03, 0x83, 0x5E, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8B, 0x5C, 0x81, 0x40,
                                              0xE0, 0x40, 0x9F});
    ok &= put("fuzz_text", "lead_byte_at_end", Bytes{0x02, 'A', 'B', 0x82});
    ok &= put("fuzz_text", "long", Bytes{0x00} + text(std::string(120, 'x')));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: make_fuzz_seeds CORPUS_DIR\n", stderr);
        return 2;
    }
    folder = argv[1];
    mkdir(folder.c_str(), 0777);
    return song_seeds() && monitor_seeds() && thru_seeds() && text_seeds() ? 0 : 1;
}
