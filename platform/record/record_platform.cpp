/*
 * Implements the platform calls in memory: files, keys, MIDI input and font answers come from
 * settings and queues in `rec`, and what the program does is recorded there to be inspected. Time
 * is the virtual clock's: plat_idle moves it on, and the hooked timer handler runs inside that
 * call. Bytes sent are stamped with that time and the current pass. Optional callbacks in `rec`
 * run at set points, so the state can be changed in the middle of a run. record_reset puts `rec`,
 * the handles, the frame, the clock and the key script back together, so one run does not leak
 * into the next.
 */
#include "platform/record/record.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/key_script.h"
#include "platform/memory_frame.h"
#include "platform/platform.h"
#include "platform/shift_jis.h"
#include "platform/virtual_clock.h"

RecordPlatform rec;

namespace {
// A slot is free while `data` is null. The pointer leads into an entry of `rec.files`, so that
// entry must stay in place while the handle is open.
struct OpenFile {
    const std::vector<uint8_t>* data = nullptr;
    uint32_t position = 0;
    // Bytes read since the open or the last plat_file_seek, which is what `rec.read_limit` is held
    // against.
    uint32_t delivered = 0;
};
OpenFile handles[8];
uint8_t frame[16384];
}  // namespace

void record_reset() {
    // Destroyed and built again in place, so every field takes its initial value and references to
    // `rec` stay good. The handles are cleared as well, since they point into the file table just
    // destroyed.
    rec.~RecordPlatform();
    new (&rec) RecordPlatform();
    for (auto& h : handles) h = OpenFile{};
    memset(frame, 0, sizeof frame);
    virtual_clock_reset();
    key_script_reset();
}

std::vector<uint8_t> record_sent_bytes() {
    std::vector<uint8_t> out;
    for (const auto& s : rec.sent) out.push_back(s.byte);
    return out;
}

int16_t plat_file_open(const char* path) {
    auto it = rec.files.find(path);
    if (it == rec.files.end()) return record_error_not_found;
    // The lowest free slot is taken. With all eight in use the result is -1 and `open_handles` is
    // not raised.
    for (int16_t i = 0; i < 8; ++i) {
        if (!handles[i].data) {
            handles[i] = OpenFile{&it->second, 0, 0};
            ++rec.open_handles;
            return i;
        }
    }
    return -1;
}

static int32_t read_into(int16_t handle, uint8_t* buffer, uint16_t count) {
    OpenFile& f = handles[handle];
    uint32_t size = uint32_t(f.data->size());
    // A position past the end counts as nothing left; the plain subtraction would wrap to a huge
    // number.
    uint32_t n = f.position < size ? size - f.position : 0;
    if (n > count) n = count;
    // A negative limit means none. With a limit of 10 and reads of 8 from a long file, the reads
    // give 8, 2, then 0. With a limit of 0 the first read already gives -1, a failure.
    if (rec.read_limit >= 0) {
        if (f.delivered >= rec.read_limit) return f.delivered ? 0 : -1;
        if (f.delivered + n > rec.read_limit) n = uint32_t(rec.read_limit) - f.delivered;
    }
    if (n) memcpy(buffer, f.data->data() + f.position, n);  // an empty file has no data pointer
    f.position += n;
    f.delivered += n;
    return int32_t(n);
}

int32_t plat_file_read(int16_t handle, void* buffer, uint16_t count) {
    return read_into(handle, static_cast<uint8_t*>(buffer), count);
}
int32_t plat_file_read_image(int16_t handle, ImagePos buffer, uint16_t count) {
    return read_into(handle, buffer.at, count);
}
// Returns the file's size. `delivered` is left alone, so the read limit goes on counting across
// this seek.
int32_t plat_file_seek_end(int16_t handle) {
    handles[handle].position = uint32_t(handles[handle].data->size());
    return int32_t(handles[handle].position);
}
// Takes any offset, even past the end, and starts the read limit's count afresh.
bool plat_file_seek(int16_t handle, uint32_t offset) {
    handles[handle].position = offset;
    handles[handle].delivered = 0;
    return true;
}
// The handle must be open: the count goes down without a check.
void plat_file_close(int16_t handle) {
    handles[handle] = OpenFile{};
    --rec.open_handles;
}
char plat_path_separator() { return '\\'; }
bool plat_ends_directory(char c) { return c == '\\' || c == '/' || c == ':'; }
bool plat_open_as_given(const char* path) { return rec.files.count(path) != 0; }
bool plat_expands_patterns() { return true; }
// A DOS pattern part ('*' takes the rest of the part, '?' one character)
// against a name part, without regard to case.
static bool part_matches(const std::string& pattern, const std::string& name) {
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (i >= name.size() ? pattern[i] != '?' : pattern[i] != '?' && toupper(pattern[i]) != toupper(name[i]))
            return false;
    }
    return i >= name.size();
}
static std::pair<std::string, std::string> name_and_extension(const std::string& s) {
    // Split at the first dot: "A.B.C" gives "A" and "B.C". A name without a dot has an empty
    // extension, which '*' still matches, so "*.*" finds it.
    size_t dot = s.find('.');
    return dot == std::string::npos ? std::pair{s, std::string()} : std::pair{s.substr(0, dot), s.substr(dot + 1)};
}
// The files of `rec.files` in the pattern's folder that it matches, as DOS
// matches them: the least name after `after`.
bool plat_next_match(const char* pattern, const char* after, char* name) {
    std::string p = pattern;
    size_t cut = p.find_last_of("\\/:");
    // The folder keeps its closing separator, so the rest of a path starts right at the name.
    // Unlike the names, the folder is compared with regard to case.
    std::string folder = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    auto [pattern_name, pattern_extension] = name_and_extension(p.substr(folder.size()));
    std::string best;
    for (const auto& [path, bytes] : rec.files) {
        if (path.compare(0, folder.size(), folder) != 0) continue;
        std::string file = path.substr(folder.size());
        // Files in deeper folders are passed over, and so are names above 12 characters, the
        // length of 8 + dot + 3.
        if (file.find_first_of("\\/") != std::string::npos || file.size() > 12) continue;
        auto [file_name, file_extension] = name_and_extension(file);
        if (!part_matches(pattern_name, file_name) || !part_matches(pattern_extension, file_extension)) continue;
        // No place is kept between calls: passing each result back as `after` walks the matches in
        // byte order.
        if (file > after && (best.empty() || file < best)) best = file;
    }
    ++rec.pattern_searches;
    if (best.empty()) return false;
    // The caller's buffer needs 13 bytes, 12 characters and the terminator. Without a match it is
    // left untouched.
    snprintf(name, 13, "%s", best.c_str());
    return true;
}
bool plat_name_lead_byte(uint8_t c) { return shift_jis_lead_byte(c); }
void plat_display_name(const char* name, char* out, size_t size) { snprintf(out, size, "%s", name); }
void plat_song_playing(const SongFile& song, uint16_t file_time_base) {
    rec.facts.push_back(song_facts(song, file_time_base));
    const char* title = song.title;
    rec.calls.push_back(std::string("song_playing ") + song.filename + (title ? std::string(" ") + title : ""));
}
void plat_show_status(const PlayStatus& status) {
    rec.statuses.push_back(status);
    if (rec.on_status) rec.on_status();
}

ImagePos plat_image_alloc(uint32_t size) {
    // A negative `image_allocs_left` sets no limit. At 2, two requests go through and the third
    // gets a null block.
    if (rec.fail_image_alloc || rec.image_allocs_left == 0) return image_null();
    if (rec.image_allocs_left > 0) --rec.image_allocs_left;
    if (size > rec.largest_image_alloc) rec.largest_image_alloc = size;
    // Filled with a marker so that bytes the file did not supply stand out.
    uint8_t* block = static_cast<uint8_t*>(malloc(size ? size : 1));
    memset(block, 0xA5, size);
    return ImagePos{block};
}
void plat_image_free(ImagePos block) { free(block.at); }
void* plat_near_alloc(size_t size) { return rec.fail_near_alloc ? nullptr : malloc(size); }
void plat_near_free(void* block) { free(block); }
void plat_assert_failed(const char* expression, const char* file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    abort();
}

uint16_t plat_key_poll() {
    // Keys queued in `rec` go before the key script's.
    if (rec.keys.empty()) return key_script_poll();
    uint16_t k = rec.keys.front();
    rec.keys.pop_front();
    return k;
}
// Does not block: it returns whatever the poll gives, and only the count tells the two apart.
uint16_t plat_key_wait() {
    ++rec.key_waits;
    return plat_key_poll();
}
bool plat_keys_may_come() { return !rec.keys.empty() || !key_script_done(); }
void plat_foreground_wanted() { virtual_clock_foreground_wanted(); }
void plat_idle() {
    // The clock runs first, because this run decides whether the budget is spent and the clock
    // stalled. Both checks below ask for an empty queue, so at most one Esc is added a call.
    virtual_clock_run_to_clock_tick();
    if (rec.esc_when_budget_spent && virtual_clock_budget_spent() && rec.keys.empty()) rec.keys.push_back(27);
    // Paused with no key to come: nothing more can happen, as after Esc.
    if (virtual_clock_stalled() && rec.keys.empty() && key_script_done()) rec.keys.push_back(27);
}
bool plat_stop_requested() { return rec.stop_requested; }

void plat_console_put(uint8_t byte) { rec.console.push_back(char(byte)); }
void plat_stderr_write(const char* text) { rec.errors += text; }

void plat_date_time(PlatDateTime* out) { *out = PlatDateTime{2026, 12, 20, 12, 34, 56}; }
void plat_rtc_read(uint8_t* hours, uint8_t* minutes, uint8_t* seconds) {
    // Called before the values are copied, so a change the callback makes to `rtc_bcd` shows in
    // this very read.
    if (rec.on_rtc_read) rec.on_rtc_read();
    *hours = rec.rtc_bcd[0];
    *minutes = rec.rtc_bcd[1];
    *seconds = rec.rtc_bcd[2];
}

void plat_timer_hook(void (*on_interrupt)()) {
    rec.calls.push_back("timer_hook");
    // Hooking puts the reload value back to 0, which is 65536 counts, so plat_timer_program has to
    // come after it.
    virtual_clock_hook(on_interrupt, timer_skip_idle);
}
void plat_timer_unhook() {
    rec.calls.push_back("timer_unhook");
    // With no handler, each plat_idle moves the clock on by 65536 counts and one BIOS tick.
    virtual_clock_hook(nullptr, nullptr);
}
uint16_t plat_timer_program(uint16_t divisor, uint16_t) {
    rec.calls.push_back("timer_program " + std::to_string(divisor));
    virtual_clock_program(divisor);
    return 0;
}
void plat_timer_ack() {}
void plat_chain_clock_tick() {}
uint32_t plat_bios_ticks_read() {
    if (rec.on_bios_ticks_read) rec.on_bios_ticks_read();
    return virtual_clock_bios_ticks();
}
void plat_bios_ticks_write(uint32_t ticks) { virtual_clock_set_bios_ticks(ticks); }
bool plat_bios_clock_needs_resync() { return rec.bios_clock_needs_resync; }
void plat_pass_started(uint32_t pass) {
    rec.pass = pass;
    if (rec.on_pass) rec.on_pass();
}
void plat_playback_ended() { virtual_clock_playback_ended(); }
// Nothing to mask: the handler runs only inside the clock's run, never in the middle of foreground
// code.
void plat_irq_disable() {}
void plat_irq_enable() {}

MidiOpenResult plat_midi_open(const MidiRequest& request) {
    rec.calls.push_back("midi_open " + std::to_string(int(request.kind)) + " " + std::to_string(request.port));
    return rec.midi_open_result;
}
MidiOpenResult plat_midi_input_open(uint16_t port) {
    rec.calls.push_back("input open " + std::to_string(port));
    rec.input_open = rec.input_open_result == midi_open_ok;
    return rec.input_open_result;
}
uint16_t plat_midi_input_read(uint8_t* bytes, uint16_t size) {
    uint16_t n = 0;
    // The smallest of the buffer, `input_chunk` and the queue decides: a size of 64, a chunk of 3
    // and 5 bytes queued give 3, then 2.
    while (n < size && n < rec.input_chunk && !rec.input.empty()) {
        bytes[n++] = rec.input.front();
        rec.input.pop_front();
    }
    return n;
}
// Also true once the input has ended, whereas plat_midi_input_ended waits until the queue is
// drained, so the last bytes are not lost.
bool plat_midi_input_waiting() { return !rec.input.empty() || rec.input_ends; }
bool plat_midi_input_ended() { return rec.input_ends && rec.input.empty(); }
void plat_midi_input_close() {
    rec.calls.push_back("input close");
    rec.input_open = false;
}

void plat_midi_send(uint8_t byte) {
    // Recorded before the callback, which therefore finds this byte already in `sent`.
    rec.sent.push_back(SentByte{rec.pass, virtual_clock_microseconds(), byte});
    if (rec.on_send) rec.on_send();
}
void plat_midi_send_message(uint32_t bytes, uint8_t count) {
    // Lowest byte first: 0x403C90 with a count of 3 sends 90, 3C, 40. `count` must not exceed 4,
    // the bytes the word holds.
    for (uint8_t k = 0; k < count; ++k) plat_midi_send(uint8_t(bytes >> 8 * k));
}
MidiOpenResult plat_midi_check() {
    ++rec.midi_checks;
    return rec.midi_check ? rec.midi_check() : midi_open_ok;
}
MidiOpenResult plat_midi_failure() { return midi_open_ok; }
void plat_midi_close() { rec.calls.push_back("midi_close"); }

void plat_screen_open() {
    rec.calls.push_back("screen_open");
    rec.screen_open = true;
}
void plat_screen_close() {
    rec.calls.push_back("screen_close");
    rec.screen_open = false;
}
bool plat_screen_seen() { return true; }
uint8_t* plat_frame() { return frame; }
// The mask wraps offsets within the 16384 bytes: 0x4001 reads byte 1.
uint8_t plat_frame_read(uint16_t offset) { return frame[offset & 0x3FFF]; }
void plat_frame_write(uint16_t offset, uint8_t value) { frame[offset & 0x3FFF] = value; }
void plat_frame_fill(uint16_t offset, uint8_t value, uint16_t count) { frame_fill(frame, offset, value, count); }
void plat_frame_copy(uint16_t offset, const uint8_t* from, uint16_t count) { frame_copy(frame, offset, from, count); }

uint8_t record_cell_glyph_line(uint8_t c, int line) { return uint8_t(c ^ (0x11 * line)); }

namespace {
// The text cells' font, made once: every text write draws with it.
struct CellFont {
    uint8_t glyphs[256][8];
    CellFont() {
        for (int c = 0; c < 256; ++c)
            for (int j = 0; j < 8; ++j) glyphs[c][j] = record_cell_glyph_line(uint8_t(c), j);
    }
};
const CellFont cell_font_table;
const uint8_t (*const cell_font)[8] = cell_font_table.glyphs;
}  // namespace

void plat_write_cells(uint8_t col, uint8_t row, const char* text, uint16_t count) {
    // `count` sets the length, not a terminator, so zero bytes in the text are recorded too.
    rec.cells.push_back(CellWrite{col, row, std::string(text, count)});
    frame_write_cells(frame, col, row, text, count, cell_font);
}

// Both differ from 0, the answer for no routine, and from each other, since plat_font_read tells
// the width by the value.
constexpr PlatFontRoutine record_sbcs_routine = 0x00C00010, record_dbcs_routine = 0x00C00020;

void record_font_glyph(bool double_byte, uint16_t code, uint8_t* glyph) {
    int size = double_byte ? 32 : 16;
    // `i & 8` is 0 or 8, so runs of eight bytes take the code's low and high byte in turn. For
    // code 0x8140, byte 9 is 0x81 + 63 = 0xC0.
    for (int i = 0; i < size; ++i) glyph[i] = uint8_t((code >> (i & 8)) + 7 * i);
}

PlatFontRoutine plat_font_routine_get(bool double_byte, uint8_t width, uint8_t height) {
    char text[48];
    snprintf(text, sizeof text, "font_routine %d %ux%u", double_byte ? 1 : 0, width, height);
    // The question is recorded before any answer is chosen, so refused sizes appear in `calls`
    // too.
    rec.calls.push_back(text);
    if (!rec.font_device) return 0;
    if (double_byte) return rec.dbcs_font && width == 16 && height == 16 ? record_dbcs_routine : 0;
    return rec.sbcs_font && width == 8 && height == 16 ? record_sbcs_routine : 0;
}

void plat_font_read(PlatFontRoutine routine, uint16_t code, uint8_t* glyph) {
    rec.font_reads.push_back(code);
    record_font_glyph(routine == record_dbcs_routine, code, glyph);
}

bool plat_palmtop_check() {
    rec.calls.push_back("palmtop_check");
    return rec.palmtop;
}
void plat_palmtop_call(uint16_t ax, uint16_t bx) {
    char text[32];
    snprintf(text, sizeof text, "palmtop %04X %04X", ax, bx);
    rec.calls.push_back(text);
}
uint16_t plat_palmtop_setting_word() { return rec.palmtop_word; }
