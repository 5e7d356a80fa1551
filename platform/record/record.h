// The recording binding: the platform as tests see it. Files come from memory,
// every byte sent and every port written is recorded with the moment it
// happened, and faults can be injected where the machine could give them.
#pragma once
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct SentByte {
    uint32_t pass;          // the sequencer pass it was sent in
    uint64_t microseconds;  // virtual time of that pass
    uint8_t byte;
};

#include "platform/platform.h"
#include "platform/song_facts.h"

struct CellWrite {
    uint8_t col, row;
    std::string text;
};

struct RecordPlatform {
    // Files by path. A read of one of them returns at most `read_limit`
    // bytes in all (the file shrank or failed while read) when it is set.
    std::map<std::string, std::vector<uint8_t>> files;
    int64_t read_limit = -1;
    bool fail_image_alloc = false;
    int image_allocs_left = -1;  // blocks given before every further one fails; -1: no limit
    bool fail_near_alloc = false;
    uint32_t largest_image_alloc = 0;
    int open_handles = 0;
    int pattern_searches = 0;

    std::deque<uint16_t> keys;  // polled and waited for in order
    bool stop_requested = false;  // what plat_stop_requested says
    bool esc_when_budget_spent = false;  // the virtual clock's budget ends playback like Esc
    int key_waits = 0;

    std::vector<SentByte> sent;
    std::function<void()> on_send;  // runs after each byte is recorded
    std::function<void()> on_pass;  // runs as each sequencer pass starts
    std::vector<std::string> calls;  // timer, palmtop and display calls in order
    std::string console;
    std::string errors;

    MidiOpenResult midi_open_result = midi_open_ok;  // what opening the MIDI output gives
    // The MIDI input: what opening it gives, the bytes still to come (each
    // read takes at most input_chunk of them), and whether it ends once they
    // are read.
    MidiOpenResult input_open_result = midi_open_ok;
    std::deque<uint8_t> input;
    size_t input_chunk = 64;
    bool input_ends = false;
    bool input_open = false;
    int midi_checks = 0;  // checks of the line's timing asked for
    std::function<MidiOpenResult()> midi_check;  // what each gives (midi_open_ok when unset)
    uint32_t pass = 0;                                 // the sequencer pass running now
    std::vector<PlayStatus> statuses;                  // every status the logic gave, in order
    std::vector<SongFacts> facts;                      // of each song that started to play
    std::function<void()> on_status;                   // runs after each status is recorded

    bool palmtop = false;
    uint16_t palmtop_word = 0;
    bool screen_open = false;
    // The DOS/V font device, and the read routines it has; glyphs are
    // record_font_glyph.
    bool font_device = false;
    bool sbcs_font = false, dbcs_font = false;
    std::vector<uint16_t> font_reads;  // character codes read, in order
    std::vector<CellWrite> cells;       // every write into text cells
    uint8_t rtc_bcd[3] = {0x12, 0x34, 0x56};
    bool bios_clock_needs_resync = false;
    std::function<void()> on_bios_ticks_read;  // runs before each read of the tick count
    std::function<void()> on_rtc_read;         // runs before each read of the real-time clock
};

extern RecordPlatform rec;
// What opening a file that is not there gives (DOS's "file not found").
enum : int16_t { record_error_not_found = -2 };
// Fresh recording binding and virtual clock.
void record_reset();
// The 8 x 8 glyph line that the text cells show for a character: distinct on
// every line, so that a cell drawn in the wrong place shows.
uint8_t record_cell_glyph_line(uint8_t c, int line);
// The glyph that the recording font routines give for a character code:
// 16 bytes (single-byte) or 32 (double-byte).
void record_font_glyph(bool double_byte, uint16_t code, uint8_t* glyph);
// The bytes sent, without their stamps.
std::vector<uint8_t> record_sent_bytes();
