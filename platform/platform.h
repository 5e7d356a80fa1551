// The one seam between the logic and the machine. Every DOS, BIOS, hardware or
// host facility the logic uses is declared here, once; each binding
// (platform/dos, platform/host, platform/record) defines all of it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/far_table.h"
#include "platform/image_pos.h"
#include "platform/mixer_settings.h"

// The calls made for every byte sent take their one argument in a register on
// the PC: through the stack they would cost the line instructions on each byte.
#if defined(TAVRIK_DOS)
#define PLAT_PER_BYTE __attribute__((regparm(1)))
#define PLAT_PER_MESSAGE __attribute__((regparm(2)))
#else
#define PLAT_PER_BYTE
#define PLAT_PER_MESSAGE
#endif

// ---- Files: read-only binary access to the song file -------------------------
// A failure gives the machine's reason as a negative value: on the PC the
// DOS error code, on Linux the errno value, negated.
int16_t plat_file_open(const char* path);                          // handle, or the negative error
int32_t plat_file_read(int16_t handle, void* buffer, uint16_t count);  // bytes read, or the negative error
int32_t plat_file_read_image(int16_t handle, ImagePos buffer, uint16_t count);  // into the song image
// The file's length, -1 on error, or plat_file_too_long for a file longer
// than 2^31 - 1 bytes: no song image can be that large.
int32_t plat_file_seek_end(int16_t handle);
enum : int32_t { plat_file_too_long = -2 };
bool plat_file_seek(int16_t handle, uint32_t offset);
void plat_file_close(int16_t handle);
// The character that ends a directory name in a path: '\\' on the PC.
char plat_path_separator();
// Whether `c` ends a directory or drive name in a path: on the PC '\\', '/'
// and ':' (both separators are accepted, and a drive prefix), '/' on Linux.
bool plat_ends_directory(char c);
// Whether the byte opens a double-byte character of the machine's file names,
// whose second byte is no separator and no '.': Shift JIS lead bytes on the
// PC; never on Linux, where UTF-8 keeps '/' and '.' out of every character.
bool plat_name_lead_byte(uint8_t c);
// Whether a name whose last component has no '.' is opened as it stands
// rather than with ".mid" appended: where a file of that name exists (on the
// PC, where DOS opens it).
bool plat_open_as_given(const char* path);
// Whether the program itself finds the files that a name with '*' or '?' in
// its last component matches: DOS leaves that to the program; on Linux the
// shell has done it before the program starts.
bool plat_expands_patterns();
// The file after `after` in name order (the first when `after` is empty) of
// those in the pattern's folder that its last component matches, its name
// without the folder into `name` (13 bytes: a DOS name). False when none is left.
bool plat_next_match(const char* pattern, const char* after, char* name);
// A file name as the screen shows it, in Shift JIS: the PC's names are that
// already; the host's UTF-8 names are converted, with plain stand-ins for
// characters that Shift JIS lacks, and other names kept as their bytes. At
// most `size` bytes with the terminator.
void plat_display_name(const char* name, char* out, size_t size);
// Room for the longest path the machine's file services take, with its
// terminator: DOS takes 128 characters (its command tail cannot hold more),
// Linux 4096.
#if defined(TAVRIK_DOS)
enum : size_t { plat_path_size = 130 };
#else
enum : size_t { plat_path_size = 4096 };
#endif

// The reason given for a path longer than plat_path_size, which no file
// operation is asked to open: one that no machine error stands for on the PC,
// ENAMETOOLONG on Linux.
#if defined(TAVRIK_DOS)
enum : int16_t { plat_error_name_too_long = -0x7F00 };
#else
enum : int16_t { plat_error_name_too_long = -36 };
#endif

// The song that starts to play, once it has loaded, and the time base its
// file gives (before any rescaling), for a binding that names the song
// outside the screen: its path, its title (Shift JIS, or null) and the facts
// of its header. The PC names the song nowhere else and reads nothing of it,
// so that its start-up takes the same time to the instruction.
struct SongFile;
void plat_song_playing(const SongFile& song, uint16_t file_time_base);
// What the status screen shows as the song plays, given at every refresh for
// a binding that shows it elsewhere too (a terminal's status line).
struct PlayStatus {
    uint32_t elapsed_seconds;
    uint16_t tempo_bpm;  // the tempo that plays
    uint32_t traffic;    // bytes sent
    bool paused;
    MixerSettings mixer = mixer_normal;  // as the user asked for it
    uint8_t cursor = 0;   // the channel the mixer's keys act on, 0 to 15
};
void plat_show_status(const PlayStatus& status);

// ---- Memory ------------------------------------------------------------------
// The song image: one block that may exceed 64 KB. Null when it cannot be had.
ImagePos plat_image_alloc(uint32_t size);
void plat_image_free(ImagePos block);
// Small blocks (the path copy and the title).
void* plat_near_alloc(size_t size);
void plat_near_free(void* block);
// A failed assertion: the program stops with a message naming the expression.
[[noreturn]] void plat_assert_failed(const char* expression, const char* file, int line);

// ---- Keyboard ----------------------------------------------------------------
uint16_t plat_key_poll();  // a waiting key's character (consumed), or 0
// Keys without a character, as plat_key_poll gives them: the PC's scan code
// in the high byte, as its BIOS gives it.
enum : uint16_t {
    plat_key_home = 0x4700,
    plat_key_up = 0x4800,
    plat_key_left = 0x4B00,
    plat_key_right = 0x4D00,
    plat_key_down = 0x5000,
};
uint16_t plat_key_wait();  // waits for one key press, no echo
// Whether a key may still come while the song plays: false once a script of
// keys for virtual time has given its last.
bool plat_keys_may_come();
// From the tick side: the foreground has work waiting (a saved state of the
// song to keep, room to give). A binding that lets the foreground sleep
// through clock ticks (virtual time) brings it back after this interrupt; the
// others run it often enough as they are.
void plat_foreground_wanted();
// Lets the foreground rest until something it polls may have changed (a key, a
// tick). The PC has nothing to wait for and returns at once.
void plat_idle();
// Whether a request to stop playback waits (Esc typed, a signal), looked at
// without taking it: the sequencer asks between messages, also while the
// foreground cannot run.
bool plat_stop_requested();

// ---- Console -----------------------------------------------------------------
void plat_console_put(uint8_t byte);
void plat_stderr_write(const char* text);

// ---- Date and time of day ----------------------------------------------------
struct PlatDateTime {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
};
void plat_date_time(PlatDateTime* out);
// The real-time clock, each field two BCD digits.
void plat_rtc_read(uint8_t* hours, uint8_t* minutes, uint8_t* seconds);

// ---- Timer interrupt and clock tick ------------------------------------------
// The interval timer's input clock, in Hz, as every count of this program
// takes it.
enum : uint32_t { plat_timer_input_hz = 1193180 };
// Offered with the interrupt's work to a binding that need not run every
// interrupt on its own: virtual time (the trace, the render, the tests), and
// the host's tick thread in real time, which sleeps through them. The
// interrupts just ahead in which no pass sends, applies or ends anything, at
// most `at_most` of them: with skip_run they run at once, with the same effect
// on every value as running them one by one; with skip_count they are only
// counted, with skip_count_to_clock_tick only those before the next that
// passes a clock tick on. Returns how many (0 when the next one has work).
// The skipped passes are not announced and the previous handler is not called.
enum SkipIdleHow : uint8_t { skip_run, skip_count, skip_count_to_clock_tick };
typedef uint64_t (*SkipIdle)(uint64_t at_most, SkipIdleHow how);
// What a skip gives instead of a count when the song's clock stands: until
// the foreground acts (a seek it is to work out), or for ever but for the
// foreground (paused, with no moment ahead to wake at). Nothing is run.
enum : uint64_t { skip_awaits_foreground = UINT64_MAX, skip_stands_for_ever = UINT64_MAX - 1 };
// The logic's skip (sequencer/idle_time.cpp), which a binding that need not
// run each interrupt on its own takes with the hook. The PC runs every one
// and never calls it.
uint64_t timer_skip_idle(uint64_t at_most, SkipIdleHow how);
// Hooks the timer interrupt so that each interrupt runs `on_interrupt`; the
// previous handler is kept for plat_chain_clock_tick. Until the timer is
// programmed an interrupt comes every 65536 input clocks.
void plat_timer_hook(void (*on_interrupt)());
void plat_timer_unhook();
// Channel 0 reload value: one interrupt every `divisor` input clocks (0 = 65536).
// Called from the foreground, where the next interrupt comes `first` clocks
// from now, and from within an interrupt (a tempo event, a carried fraction),
// where it comes `first` clocks after the interrupt that began the period in
// progress, however long the pass has run meanwhile; the interrupts after it
// come every `divisor` clocks. Where that grid's first moments are past
// already, they come as none: their number is returned, for the caller to
// count. `first` is `divisor` but where a pass that reached a tempo event ran
// past interrupts (sequencer/tempo_clock.cpp); a binding that runs no
// interrupt during a pass may take it as `divisor`, and returns 0.
uint16_t plat_timer_program(uint16_t divisor, uint16_t first);
void plat_timer_ack();  // end of interrupt at the interrupt controller
// Calls the previous timer handler for one passed-on clock tick.
void plat_chain_clock_tick();
uint32_t plat_bios_ticks_read();
void plat_bios_ticks_write(uint32_t ticks);
// Whether taking over the timer disturbed the system clock, so that it must be
// set again from the real-time clock after playback.
bool plat_bios_clock_needs_resync();

// The sequencer's passes: each one starts with its number (1 for the first
// after a reset), and the pass that ends the last active track says so, so
// that a binding can stamp what it sends and wake whoever waits for the end.
void plat_pass_started(uint32_t pass);
void plat_playback_ended();


// ---- Interrupt flag ----------------------------------------------------------
void plat_irq_disable();
void plat_irq_enable();

// ---- The MIDI output ----------------------------------------------------------
// Which output the command line asked for: the PC's serial line (the default,
// and the only one the host's start-up passes on: it chooses its own output
// before the logic runs) or an MPU-401 in UART mode at `port`.
enum MidiKind : uint8_t { midi_serial_line, midi_mpu401 };
struct MidiRequest {
    MidiKind kind;
    uint16_t port;
};
enum : uint16_t { midi_mpu401_default_port = 0x330 };
// Why the output could not be had. The binding finds and programs the
// device (and measures the line's timing where it is clocked by software);
// the logic says what each refusal means.
enum MidiOpenResult : int8_t {
    midi_open_ok = 0,
    midi_no_serial_port,   // no first serial port in the BIOS table
    midi_no_mpu401,        // nothing answered at the MPU-401's ports
    midi_timing_too_slow,  // the line cannot be timed at 31250 bit/s on this machine
    midi_timing_too_fast,
    midi_timing_unstable,
    midi_open_reported,    // the binding has said why already (a host output that cannot be opened)
    midi_mpu401_stopped,   // the MPU-401 stopped taking bytes during the run
};
MidiOpenResult plat_midi_open(const MidiRequest& request);
// One byte out, in call order: as a 31250 bit/s frame, or to the device.
PLAT_PER_BYTE void plat_midi_send(uint8_t byte);
// The `count` bytes (1 to 3, the first in the low byte; those past the count
// are ignored) of one message out, as plat_midi_send would send them one by
// one; on the PC's line as frames back to back, without the time between
// frames that a call for each byte costs.
PLAT_PER_MESSAGE void plat_midi_send_message(uint32_t bytes, uint8_t count);
// The line is idle for a moment: before each song, and between long runs of
// exclusive data. Where its timing is measured (the PC's serial line), one
// reading checks the timing word, and the line is calibrated again when it is
// more than 1 % off, as on a machine whose speed has changed. midi_open_ok, or
// the refusal when it can no longer be timed: nothing is sent from then on.
MidiOpenResult plat_midi_check();
// How the output has failed while it sent (the PC's MPU-401 that stopped
// taking bytes, given up on), or what the last check refused: midi_open_ok
// while it works. Cheap: the foreground asks between its polls.
MidiOpenResult plat_midi_failure();
// Ends the output once the last byte is out.
void plat_midi_close();

// ---- The MIDI input (the monitor) ---------------------------------------------
// The bytes another device or program sends, which the monitor shows and
// passes on. On the PC: the MIDI IN of an MPU-401 in UART mode at `port` (the
// output's own card where it plays through that one): midi_open_ok, or
// midi_no_mpu401. The host's start-up opens the input it was given before the
// logic runs, as it chooses its output: there `port` is not read, and the
// result is midi_open_ok once that input is open.
MidiOpenResult plat_midi_input_open(uint16_t port);
// The bytes come in since the last call, oldest first, at most `size`: how
// many were stored (0 when none waits). Called from a pass: on the PC inside
// the timer interrupt.
uint16_t plat_midi_input_read(uint8_t* bytes, uint16_t size);
// The input has ended for good (a file's end, a writer that closed, a device
// that went away) and every byte of it has been read. Never on the PC.
bool plat_midi_input_ended();
// Bytes wait to be read, or the end to be told: for the skip of idle
// interrupts, which the PC never makes.
bool plat_midi_input_waiting();
// The input given back: the card left as the output's close leaves it.
void plat_midi_input_close();

// ---- Display -----------------------------------------------------------------
// The frame: 640 x 200 pixels, one bit each, the leftmost pixel of a byte in
// bit 7, 80 bytes a line.
enum : uint16_t {
    screen_width = 640,
    screen_height = 200,
    screen_line_bytes = 80,
    screen_bank_offset = 0x2000,  // odd lines start here
};
// Where screen line y starts in the frame: even lines in the first bank, odd
// lines in the second.
inline uint16_t frame_line_offset(uint16_t y) {
    return uint16_t((y & 1) * screen_bank_offset + (y >> 1) * screen_line_bytes);
}
// Opens the status screen, the 640 x 200 one-bit frame below (on the PC video
// mode 6, the mode in use kept), and gives the display back as it was.
void plat_screen_open();
void plat_screen_close();
// Whether anything looks at the status screen: the PC's display, a window, a
// terminal's status line, a screenshot to come. Where nothing does (a trace
// or a render without a screenshot), the logic draws nothing on it.
bool plat_screen_seen();
// The 640 x 200 one-bit frame in its interleaved-bank layout (16384 bytes),
// byte by byte: on the PC it is video memory at B800:0000, outside the data
// segment, where no pointer of the program reaches.
uint8_t plat_frame_read(uint16_t offset);
void plat_frame_write(uint16_t offset, uint8_t value);
// `count` bytes of the frame from `offset` on set to `value`, or copied from memory.
void plat_frame_fill(uint16_t offset, uint8_t value, uint16_t count);
void plat_frame_copy(uint16_t offset, const uint8_t* from, uint16_t count);
// Counted string into 8 x 8 cells: glyph white on black, cursor unmoved.
void plat_write_cells(uint8_t col, uint8_t row, const char* text, uint16_t count);
// DOS/V font read routines: a far-callable glyph reader for the given glyph
// size, 0 where the machine has no such font (no DOS/V font device, or none
// of that size), and one glyph read through it. Asked once the screen is open.
typedef uint32_t PlatFontRoutine;
PlatFontRoutine plat_font_routine_get(bool double_byte, uint8_t width, uint8_t height);
void plat_font_read(PlatFontRoutine routine, uint16_t code, uint8_t* glyph);

// ---- Palmtop BIOS ------------------------------------------------------------
bool plat_palmtop_check();                     // INT 15h AX=4DD4h answered BX=4850h
void plat_palmtop_call(uint16_t ax, uint16_t bx);  // a palmtop service, results unused
uint16_t plat_palmtop_setting_word();          // the word at 0040:00A3
