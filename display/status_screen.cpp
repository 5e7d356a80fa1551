// The status screen: the song, the clock, the MIDI traffic and the 16 channel
// lines, each field redrawn only when its value changed since it was drawn.
#include <stdio.h>
#include <string.h>

#include "display/display.h"
#include "display/graphics.h"
#include "display/screen_layout.h"
#include "display/tone_names.h"
#include "display/wide_text.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "song/song_file.h"

static uint16_t channel_bar_line(uint8_t c) { return uint16_t(50 + 8 * c); }

// White over the first n of 31 pixels, black over the rest.
static void draw_bar(uint16_t x, uint8_t c, uint8_t value) {
    // A value of 127 gives 31 white pixels, 100 gives 25 and anything below 4 gives none. The
    // remainder keeps n at 31 or less even for values above 127, so that 31 - n below cannot wrap.
    uint16_t n = uint16_t((value / 4) % 32);
    uint16_t y = channel_bar_line(c);
    fill_rect(x, y, n, 4, 255);
    fill_rect(uint16_t(x + n), y, uint16_t(31 - n), 4, 0);
}

// A 4-pixel white marker after m black pixels, 35 pixels in all.
static void draw_marker(uint16_t x, uint8_t c, uint16_t m) {
    // m must be at most 31, or the width of the right-hand black part wraps; both callers take a
    // remainder of 32 for this. The three parts add up to 35 pixels for every m, so the old marker
    // is always painted over.
    uint16_t y = channel_bar_line(c);
    fill_rect(x, y, m, 4, 0);
    fill_rect(uint16_t(x + m), y, 4, 4, 255);
    fill_rect(uint16_t(x + 4 + m), y, uint16_t(31 - m), 4, 0);
}

// Like the other channel drawers, it reads the live value once, so that the cache records the very
// value the bar is drawn from.
void draw_velocity(ScreenCache* cache, uint8_t c) {
    uint8_t v = channels[c].velocity_level;
    cache->channels[c].velocity_level = v;
    draw_bar(394, c, v);
}

void draw_channel_volume(ScreenCache* cache, uint8_t c) {
    uint8_t v = channels[c].volume;
    cache->channels[c].volume = v;
    draw_bar(434, c, v);
}

void draw_expression(ScreenCache* cache, uint8_t c) {
    uint8_t v = channels[c].expression;
    cache->channels[c].expression = v;
    draw_bar(474, c, v);
}

void draw_bend(ScreenCache* cache, uint8_t c) {
    uint16_t b = channels[c].pitch_bend;
    cache->channels[c].pitch_bend = b;
    // The top five bits of a 14-bit value: 0 puts the marker at the left end, 8192 at 16 and 16383
    // at 31.
    draw_marker(512, c, uint16_t((b >> 9) % 32));
}

void draw_pan(ScreenCache* cache, uint8_t c) {
    uint8_t p = channels[c].pan;
    cache->channels[c].pan = p;
    draw_marker(552, c, uint16_t((p / 4) % 32));
}

// Nothing on the screen shows the modulation; storing it only keeps refresh_channel from finding
// the same difference again on the next refresh.
void store_modulation(ScreenCache* cache, uint8_t c) { cache->channels[c].modulation = channels[c].modulation; }

void draw_tone(ScreenCache* cache, uint8_t c) {
    uint16_t bank = channels[c].bank;
    uint8_t program = channels[c].program;
    cache->channels[c].bank = bank;
    cache->channels[c].program = program;
    char text[32];
    // Programs are shown counted from 1. The name is padded to 20 characters because put_text
    // replaces only the cells it is given, and a shorter name would leave the end of the former
    // one standing.
    snprintf(text, sizeof text, "%3u %-20s", unsigned(program + 1), find_tone_name(c, bank, program));
    put_text(screen_layout.tone_col, uint8_t(screen_layout.first_channel_row + c), text);
}

void draw_master_volume(ScreenCache* cache) {
    uint8_t v = monitor_state.master_volume;
    cache->master_volume = v;
    char text[8];
    snprintf(text, sizeof text, "%3u", unsigned(v));
    put_text(screen_layout.volume.col, screen_layout.volume.row, text);
}

// The tempo that plays: the song's, at the speed asked for.
uint16_t shown_bpm(uint32_t tempo, uint16_t percent) {
    // 60,000,000 microseconds a minute times percent / 100, the fraction dropped: a tempo of
    // 500000 gives 120 at 100 percent and 60 at 50. A tempo of 0 gives 0 rather than a division by
    // zero. The product fits 32 bits up to a percent of 7158.
    return uint16_t((tempo ? 600000u * percent / tempo : 0) & 0xFFFF);
}

void draw_tempo(ScreenCache* cache, const PlayStatus& status) {
    uint16_t bpm = status.tempo_bpm;
    cache->tempo_bpm = bpm;
    char text[8];
    snprintf(text, sizeof text, "%3u", unsigned(bpm));
    put_text(screen_layout.tempo.col, screen_layout.tempo.row, text);
}

// Between the volume and the elapsed time, which stands while it is shown.
void draw_paused(ScreenCache* cache, const PlayStatus& status) {
    bool paused = status.paused;
    cache->paused = paused;
    // The blank text is as long as the word, so it wipes all of it.
    put_text(screen_layout.paused.col, screen_layout.paused.row, paused ? "PAUSED" : "      ");
}

// A white triangle pointing at the channel's number, or the cell blank.
static void draw_cursor_mark(uint8_t c, bool shown) {
    uint16_t x = uint16_t(8 * screen_layout.cursor_col), y = uint16_t(8 * (screen_layout.first_channel_row + c));
    fill_rect(x, y, 8, 8, 0);
    if (!shown) return;
    // The seven lines are 1, 2, 3, 4, 3, 2 and 1 pixels wide from the same left edge, which puts
    // the tip at the right.
    for (uint16_t i = 0; i < 7; ++i) fill_rect(uint16_t(x + 2), uint16_t(y + i), i < 4 ? uint16_t(i + 1) : uint16_t(7 - i), 1, 255);
}

// A label and its value of four cells, or both blank.
static void draw_mixer_field(CellPosition label_at, CellPosition at, const char* label, const char* value) {
    // The blanks are as wide as the longest label, "Transpose:", and as the four-cell value.
    put_text(label_at.col, label_at.row, value ? label : "          ");
    put_text(at.col, at.row, value ? value : "    ");
}

// Draws just the parts where the status differs from the cache, so the cache must hold what the
// screen really shows when this is called.
void draw_mixer(ScreenCache* cache, const PlayStatus& status) {
    const MixerSettings& m = status.mixer;
    MixerSettings& shown = cache->mixer;
    for (uint8_t c = 0; c < 16; ++c) {
        uint16_t bit = uint16_t(1u << c);
        bool marks_changed = ((m.muted ^ shown.muted) | (m.solo ^ shown.solo)) & bit;
        if (marks_changed) {
            // A channel both muted and soloed shows "M".
            const char* mark = (m.muted & bit) ? "M" : (m.solo & bit) ? "S" : " ";
            put_text(screen_layout.mark_col, uint8_t(screen_layout.first_channel_row + c), mark);
        }
        // True only for a row the cursor enters or leaves: a move from 3 to 4 redraws rows 3 and 4
        // alone. A cached cursor of 0xFF matches no row, so only the new one is drawn.
        if ((c == status.cursor) != (c == cache->cursor)) draw_cursor_mark(c, c == status.cursor);
    }
    char text[8];
    if (m.transpose != shown.transpose) {
        // "  +2", " -12": the sign before the first digit.
        snprintf(text, sizeof text, "%4u", unsigned(m.transpose < 0 ? -m.transpose : m.transpose));
        // For -12 the text is "  12"; the walk stops at the second blank, the last before the
        // digits, and the sign replaces it. This needs a number of at most three digits, so that a
        // blank is there to replace.
        char* digit = text;
        while (digit[1] == ' ') ++digit;
        *digit = m.transpose < 0 ? '-' : '+';
        draw_mixer_field(screen_layout.transpose_label, screen_layout.transpose, "Transpose:", m.transpose ? text : nullptr);
    }
    if (m.volume != shown.volume) {
        snprintf(text, sizeof text, "%3u%%", unsigned(m.volume));
        draw_mixer_field(screen_layout.mixer_label, screen_layout.mixer, "Mixer:",
                         m.volume != mixer_volume_normal ? text : nullptr);
    }
    // Stored only now, since each comparison above needs the former settings.
    shown = m;
    cache->cursor = status.cursor;
}

void draw_traffic(ScreenCache*, const PlayStatus& status) {
    uint32_t count = status.traffic;
    char text[12];
    snprintf(text, sizeof text, "%8.8lX", static_cast<unsigned long>(count));
    put_text(screen_layout.traffic.col, screen_layout.traffic.row, text);
    // Bytes sent since the fifth-newest history slot, about five clock ticks.
    uint16_t recent = uint16_t(uint16_t(count) - uint16_t(monitor_state.traffic_history[4]));
    // One pixel for every 5 bytes, so the bar is full at 320. The 16-bit difference above stays
    // right when the count passes a multiple of 65536: from 0xFFFB to 0x10005 it gives 10, which
    // is 2 pixels.
    uint16_t n = recent / 5;
    if (n > 64) n = 64;
    fill_rect(80, 176, n, 1, 255);
    fill_rect(uint16_t(80 + n), 176, uint16_t(64 - n), 1, 0);
}

// Draws what the cache holds, not the status, so the caller stores the new seconds first. 3661
// gives "01:01:01"; from 100 hours on the text grows by a cell.
void draw_elapsed(ScreenCache* cache) {
    uint32_t s = cache->shown_seconds;
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned((s / 3600) & 0xFFFF), unsigned((s / 60) % 60),
             unsigned(s % 60));
    put_text(screen_layout.elapsed.col, screen_layout.elapsed.row, text);
}

// Also draws from the cache, which screen_refresh fills first. A shown_date of 0x030F07E8 is month
// 3, day 15, year 2024 and shows as "24-03-15".
void draw_clock(ScreenCache* cache) {
    uint32_t t = cache->shown_time;
    uint32_t d = cache->shown_date;
    char text[24];
    snprintf(text, sizeof text, "%02u-%02u-%02u %02u:%02u:%02u", unsigned((d & 0xFFFF) % 100), unsigned(d >> 24),
             unsigned((d >> 16) & 0xFF), unsigned(t >> 24), unsigned((t >> 16) & 0xFF), unsigned((t >> 8) & 0xFF));
    put_text(screen_layout.clock.col, screen_layout.clock.row, text);
}

void shown_file_name(const char* name, char* out) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(name);
    const uint8_t separator = uint8_t(plat_path_separator());
    const uint8_t* start = s;
    // The last separator that is a character of its own, not a trail byte.
    for (const uint8_t* p = s; *p; ++p) {
        if (is_lead_byte(*p)) {
            if (!p[1]) break;
            ++p;
        } else if (*p == separator) {
            // The start stays on the separator itself, so it is shown and counts as one of the 20
            // characters. A name without any separator is shown from its first character.
            start = p;
        }
    }
    size_t used = 0;
    // Counts characters, not bytes: 20 double-byte ones take 40 bytes, and the closing zero fills
    // the 41st of out.
    for (int chars = 0; chars < 20 && start[0]; ++chars) {
        if (is_lead_byte(start[0])) {
            if (!start[1]) break;  // a lead byte just before the end is dropped
            out[used++] = char(*start++);
        }
        out[used++] = char(*start++);
    }
    out[used] = 0;
}

void draw_file_name(ScreenCache*, const char* name) {
    if (!name) return;
    char text[plat_path_size];
    // Converted before it is cut, so that the search for the separator and the limit of 20 apply
    // to the text as displayed.
    plat_display_name(name, text, sizeof text);
    char shown[41];
    shown_file_name(text, shown);
    put_text_wide(screen_layout.file_name.col, screen_layout.file_name.row, 20, shown);
}

static bool is_white_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void cleaned_title(const char* title, char* out) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(title);
    size_t placed = 0;
    while (placed < 60 && *s) {
        // A run at the start or the end also becomes one blank; it is not trimmed away.
        if (is_white_space(*s)) {
            while (is_white_space(*s)) ++s;
            out[placed++] = ' ';
        } else if (is_lead_byte(*s)) {
            // With 59 bytes placed a double-byte character no longer fits, and the title ends
            // there instead of with half a character. A lead byte just before the closing zero
            // ends it too, so s never steps past the end.
            if (60 - placed < 2 || !s[1]) break;
            out[placed++] = char(*s++);
            out[placed++] = char(*s++);
        } else {
            out[placed++] = char(*s++);
        }
    }
    out[placed] = 0;
}

void draw_title(ScreenCache*, const char* title) {
    if (!title) return;
    char cleaned[61];
    cleaned_title(title, cleaned);
    put_text_wide(screen_layout.title.col, screen_layout.title.row, 60, cleaned);
}

// Fills the whole cache as well as the screen, and so has to come before the first screen_refresh.
// The song must not be null, but its file name and title may be, which leaves their fields as the
// background has them.
void screen_draw_all(ScreenCache* cache, const SongFile* song, const PlayStatus& status) {
    screen_release_box();
    // Comes before all the fields because it writes every line of the screen and would wipe them.
    draw_background();
    draw_file_name(cache, song->filename);
    draw_title(cache, song->title);
    put_text(screen_layout.elapsed_label.col, screen_layout.elapsed_label.row, "Time:");
    put_text(screen_layout.traffic_label.col, screen_layout.traffic_label.row, "Traffic:");
    put_text(screen_layout.tempo_label.col, screen_layout.tempo_label.row, "Tempo:");
    put_text(screen_layout.volume_label.col, screen_layout.volume_label.row, "Volume:");
    for (uint16_t i = 0; i < 6; ++i) fill_rect(uint16_t(389 + 40 * i), 32, 1, 144, 255);
    draw_master_volume(cache);
    draw_tempo(cache, status);
    // Not drawn while the song plays on: the background has the field empty.
    cache->paused = false;
    if (status.paused) draw_paused(cache, status);
    // Likewise the mixer's fields and marks: drawn where they differ from normal.
    cache->mixer = mixer_normal;
    cache->cursor = 0xFF;
    draw_mixer(cache, status);
    for (uint8_t c = 0; c < 16; ++c) {
        draw_velocity(cache, c);
        draw_bend(cache, c);
        draw_tone(cache, c);
        store_modulation(cache, c);
        draw_channel_volume(cache, c);
        draw_pan(cache, c);
        draw_expression(cache, c);
    }
    // No real reading is all ones, so the next refresh draws the clock fields
    // that the background has just wiped.
    cache->shown_seconds = 0xFFFFFFFFu;
    cache->shown_time = 0xFFFFFFFFu;
    cache->shown_date = 0xFFFFFFFFu;
}

static void refresh_channel(ScreenCache* cache, uint8_t c) {
    const ChannelState& live = channels[c];
    const ShownChannel& shown = cache->channels[c];
    if (live.velocity_level != shown.velocity_level) draw_velocity(cache, c);
    if (live.pitch_bend != shown.pitch_bend) draw_bend(cache, c);
    // Bank and program share one field, so a change of either redraws it, and of both redraws it
    // once.
    if (live.bank != shown.bank || live.program != shown.program) draw_tone(cache, c);
    if (live.modulation != shown.modulation) store_modulation(cache, c);
    if (live.volume != shown.volume) draw_channel_volume(cache, c);
    if (live.pan != shown.pan) draw_pan(cache, c);
    if (live.expression != shown.expression) draw_expression(cache, c);
}

// The drawers store a value in the cache even when the message box keeps it from being painted. A
// field under the box that changes meanwhile is therefore not caught up by later refreshes; it
// takes screen_draw_all to show it once the box goes.
void screen_refresh(ScreenCache* cache, const PlayStatus& status) {
    draw_traffic(cache, status);
    if (status.elapsed_seconds != cache->shown_seconds) {
        cache->shown_seconds = status.elapsed_seconds;
        draw_elapsed(cache);
    }
    PlatDateTime now;
    plat_date_time(&now);
    uint32_t time = uint32_t(now.hour) << 24 | uint32_t(now.minute) << 16 | uint32_t(now.second) << 8;
    uint32_t date = uint32_t(now.month) << 24 | uint32_t(now.day) << 16 | now.year;
    if (time != cache->shown_time || date != cache->shown_date) {
        // Both are stored before the call because draw_clock reads them from the cache.
        cache->shown_time = time;
        cache->shown_date = date;
        draw_clock(cache);
    }
    if (monitor_state.master_volume != cache->master_volume) draw_master_volume(cache);
    if (status.tempo_bpm != cache->tempo_bpm) draw_tempo(cache, status);
    if (status.paused != cache->paused) draw_paused(cache, status);
    if (!mixer_same(status.mixer, cache->mixer) || status.cursor != cache->cursor) draw_mixer(cache, status);
    for (uint8_t c = 0; c < 16; ++c) refresh_channel(cache, c);
}
