// The mixer as a user runs it: the trace of a song with --mute, --solo,
// --transpose and --volume, and with the keys, against the plain trace by
// rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/files.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"

namespace {

// One message of a trace, as the line carries it.
struct Message {
    uint64_t us;
    Bytes bytes;
    uint8_t status() const { return bytes[0]; }
    uint8_t channel() const { return bytes[0] & 0x0F; }
    uint8_t kind() const { return bytes[0] >> 4; }
    bool is_note() const { return bytes.size() == 3 && kind() <= 0xA; }
    bool is_note_on() const { return bytes.size() == 3 && kind() == 0x9 && bytes[2] != 0; }
    bool is_volume() const { return bytes.size() == 3 && kind() == 0xB && bytes[1] == 7; }
};

std::vector<Message> messages_of(const std::vector<TracedByte>& trace) {
    std::vector<Message> out;
    for (const TracedByte& b : trace) {
        if (b.byte >= 0x80 || out.empty() || out.back().bytes[0] == 0xF7 || (out.back().status() == 0xF0 && false))
            out.push_back(Message{b.us, {}});
        out.back().bytes.push_back(b.byte);
    }
    return out;
}

std::vector<Message> without(std::vector<Message> m, const std::function<bool(const Message&)>& drop) {
    m.erase(std::remove_if(m.begin(), m.end(), drop), m.end());
    return m;
}

std::string text_of(const std::vector<Message>& m) {
    std::string out;
    for (const Message& x : m) out += hex_text(x.bytes) + "\n";
    return out;
}

// Notes on channels 1, 2 and 3, on the drum channel 10 and on channel 11,
// which a GS part mode message makes a drum part; channel volumes on 1 and 2
// only; keys near both ends of the range; key pressure. The notes start at
// 0.25 s.
std::string mixer_song() {
    static std::string path = write_song(
        "mixer.mid",
        smf_bytes({0, 96, -1, 6,
                   {track("0: F0 0A 41 10 42 12 40 1A 15 02 0F F7 | 0: B0 07 64 | 0: B1 07 50 | "
                          "48: 90 3C 40 | 0: 91 40 40 | 0: 92 7E 40 | 0: 99 24 40 | 0: 9A 26 40 | "
                          "96: 80 3C 00 | 0: 81 40 40 | 0: 92 7E 00 | 0: 89 24 00 | 0: 8A 26 00 | "
                          "0: B0 07 7F | 0: 90 02 40 | 0: A0 02 30 | 0: 92 41 40 | "
                          "96: 80 02 00 | 0: 82 41 00 | 0: FF 2F 00")}}));
    return path;
}

std::vector<Message> traced(const std::vector<std::string>& options, const std::string& song = mixer_song()) {
    return messages_of(trace_of(song, options));
}

bool is_drums(uint8_t c) { return c == 9 || c == 10; }

TEST(Mixer, MutedAndSoloedChannelsSendNoNoteButEverythingElse) {
    const struct {
        const char* option;
        uint16_t silent;  // the channels whose notes are gone
    } cases[] = {
        {"--mute=1,3", 0x0005},
        {"--mute=10", 0x0200},
        {"--solo=2", 0xFFFF & ~0x0002},
        {"--solo=2,11", 0xFFFF & ~0x0402},
        {"--mute=2", 0x0002},
    };
    std::vector<Message> plain = traced({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<Message> mixed = traced({c.option});
        // Key pressure passes, as controllers do.
        auto silent_note = [&](const Message& m) { return m.is_note() && m.kind() != 0xA && (c.silent >> m.channel() & 1); };
        for (const Message& m : mixed) EXPECT_FALSE(silent_note(m)) << hex_text(m.bytes);
        EXPECT_EQ(text_of(mixed), text_of(without(plain, silent_note)));
    }
}

TEST(Mixer, TransposedNotesMoveButTheDrumsAndThoseOutOfRangeAreNotSent) {
    std::vector<Message> plain = traced({});
    for (int n : {5, -5, 24, -24, 1}) {
        SCOPED_TRACE(n);
        std::vector<Message> expected;
        for (Message m : plain) {
            if (m.is_note() && !is_drums(m.channel())) {
                int key = m.bytes[1] + n;
                if (key < 0 || key > 127) continue;
                m.bytes[1] = uint8_t(key);
            }
            expected.push_back(m);
        }
        std::vector<Message> mixed = traced({"--transpose=" + std::to_string(n)});
        EXPECT_EQ(text_of(mixed), text_of(expected));
    }
}

TEST(Mixer, EveryChannelVolumeIsScaledAndAnUnsetOneCountsAsAHundred) {
    std::vector<Message> plain = traced({});
    for (int percent : {50, 200, 0, 130}) {
        SCOPED_TRACE(percent);
        std::vector<Message> mixed = traced({"--volume=" + std::to_string(percent)});
        auto scaled = [&](int value) { return std::min(127, value * percent / 100); };
        // Apart from the volumes, the bytes are the plain trace's.
        auto volume = [](const Message& m) { return m.is_volume(); };
        EXPECT_EQ(text_of(without(mixed, volume)), text_of(without(plain, volume)));
        // Each channel's volumes in turn: the song's scaled, and before the
        // first note of a channel that has none yet, 100 scaled.
        for (uint8_t c = 0; c < 16; ++c) {
            std::vector<int> want, got;
            bool set = false;
            for (const Message& m : plain) {
                if (m.channel() != c || m.bytes.size() != 3) continue;
                if (m.is_volume()) want.push_back(scaled(m.bytes[2])), set = true;
                if (m.is_note_on() && !set) want.push_back(scaled(100)), set = true;
            }
            for (const Message& m : mixed)
                if (m.status() == 0xB0 + c && m.is_volume() && m.us < plain.back().us) got.push_back(m.bytes[2]);
            EXPECT_EQ(got, want) << "channel " << c + 1;
        }
    }
}

// A song of one held note on channel 1 from 0 to 2 s, a second struck at
// 1.5 s, and one on channel 2 all along.
std::string held_song() {
    static std::string path =
        write_song("held.mid", smf_bytes({0, 96, -1, 6,
                                          {track("0: 90 3C 40 | 0: 91 30 40 | 288: 90 3E 40 | 96: 80 3C 00 | "
                                                 "96: 80 3E 00 | 0: 81 30 00 | 0: FF 2F 00")}}));
    return path;
}

std::vector<Message> after(const std::vector<Message>& m, double seconds) {
    return without(m, [&](const Message& x) { return x.us < seconds * 1e6; });
}

TEST(Mixer, MutingAHeldNoteEndsItAtOnce) {
    std::vector<Message> mixed = traced({"--key=1s:m"}, held_song());
    std::vector<Message> later = after(mixed, 1.0);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(hex_text(later[0].bytes), "80 3C 40");
    EXPECT_LT(later[0].us, 1.05e6);
    // Nothing more of channel 1's notes: not the note struck later, nor the
    // held one's own note off.
    for (size_t i = 1; i < later.size(); ++i)
        EXPECT_FALSE(later[i].is_note() && later[i].channel() == 0) << hex_text(later[i].bytes);
    // Channel 2 plays on.
    EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](const Message& m) { return hex_text(m.bytes) == "81 30 00"; }));
}

TEST(Mixer, TransposingEndsTheSoundingNotesWhereTheyWereStruck) {
    std::vector<Message> mixed = traced({"--key=1s:]"}, held_song());
    std::vector<Message> later = after(mixed, 1.0);
    std::string text = text_of(later);
    // Both sounding notes end at their own pitch at the key, then the later
    // note plays a semitone up and ends there; the song's own note offs of
    // the ended notes are not sent again.
    EXPECT_EQ(text.substr(0, 18), "80 3C 40\n81 30 40\n");
    EXPECT_LT(later[1].us, 1.05e6);
    EXPECT_EQ(text_of(without(later, [](const Message& m) { return !m.is_note(); })),
              "80 3C 40\n81 30 40\n90 3F 40\n80 3F 00\n");
}

TEST(Mixer, TheVolumeKeysSendEveryChannelsScaledVolumeAtOnce) {
    std::vector<Message> mixed = traced({"--key=1s:-", "--key=1.2s:+", "--key=1.4s:="}, held_song());
    std::vector<Message> volumes = without(after(mixed, 1.0), [](const Message& m) { return !m.is_volume(); });
    ASSERT_EQ(volumes.size(), 48u);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(volumes[size_t(i)].status(), 0xB0 + i % 16);
        int percent = i < 16 ? 90 : i < 32 ? 100 : 110;
        EXPECT_EQ(volumes[size_t(i)].bytes[2], 100 * percent / 100) << i;
    }
    EXPECT_LT(volumes[15].us, 1.05e6);
}

TEST(Mixer, TheCursorMovesOverTheChannelsAndTheSoloKeyTogglesIt) {
    std::vector<Message> plain = traced({});
    const struct {
        std::vector<std::string> keys;
        uint16_t silent;
    } cases[] = {
        {{"--key=0.1s:down", "--key=0.1s:m"}, 0x0002},
        {{"--key=0.1s:up", "--key=0.1s:up", "--key=0.1s:m"}, 0x4000},  // from channel 1 round to 15
        {{"--key=0.1s:down", "--key=0.1s:s"}, 0xFFFD},
        {{"--key=0.1s:s", "--key=0.1s:s"}, 0},  // the solo ended again
        {{"--key=0.1s:m", "--key=0.1s:s"}, 0xFFFF},  // a muted channel stays muted in a solo
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.back());
        std::vector<Message> mixed = traced(c.keys);
        auto silent_note = [&](const Message& m) { return m.is_note() && m.kind() != 0xA && (c.silent >> m.channel() & 1); };
        EXPECT_EQ(text_of(mixed), text_of(without(plain, silent_note)));
    }
}

TEST(Mixer, ASeekAndARepeatKeepTheMixerAndTheChaseSendsScaledVolumes) {
    std::vector<Message> mixed =
        traced({"--volume=50", "--transpose=2", "--repeat=2", "--key=0.7s:home", "--key=0.8s:right"});
    bool any_note = false, chased = false;
    for (const Message& m : mixed) {
        chased |= m.is_volume() && m.us > 0.7e6;
        if (m.is_volume()) EXPECT_LE(m.bytes[2], 63) << "unscaled at " << m.us;
        if (m.is_note_on() && !is_drums(m.channel())) {
            EXPECT_TRUE(m.bytes[1] == 0x3E || m.bytes[1] == 0x42 || m.bytes[1] == 0x04 || m.bytes[1] == 0x43)
                << hex_text(m.bytes);
            any_note = true;
        }
    }
    EXPECT_TRUE(any_note);
    EXPECT_TRUE(chased);
}

TEST(Mixer, BadSettingsAreUsageErrors) {
    for (const char* option : {"--mute=0", "--mute=17", "--mute=1,,2", "--mute=", "--mute=1,", "--solo=a",
                               "--transpose=25", "--transpose=-25", "--transpose=1.5", "--transpose=+",
                               "--volume=201", "--volume=-1", "--volume=50%"}) {
        TavrikRun r = run_tavrik({"--trace", option, mixer_song()});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find("Try 'tavrik --help'"), std::string::npos) << option;
    }
}

}  // namespace
