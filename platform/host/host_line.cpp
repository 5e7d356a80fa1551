// The trace: every byte sent as a line "PASS MICROSECONDS HEX".
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_display.h"
#include "platform/host/host_output.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"

extern const HostOutput host_trace_output;
static FILE* trace_out;
// Written out whenever it fills. A short trace touches only the pages it
// fills, a page fault each, no more than the write of a one-page buffer
// costs; a long one makes a write of every 128 KB, where each write of a
// page into a file costs the file system more than the formatting of it.
alignas(4096) static char trace_buffer[131072];
static size_t trace_used;
static int trace_error;  // the errno of the first write of the trace that failed; 0 while none has
// The pass whose bytes are being sent, counted on past 2^32 (the logic's count
// wraps there): passes announced one after the other are fewer than 2^32
// apart, as no wait between two events is longer.
static uint64_t pass_now;
// "T U " of the pass, made at its first byte: every byte of a pass shares it.
static char prefix[48];
static size_t prefix_length;
static bool prefix_stale = true;

void host_use_virtual_clock() {
    host_use_clock(&host_virtual_clock);
    virtual_clock_reset();
    host_display_keep_hidden();  // the frame is kept for screenshots, never shown
    // No keyboard, no window: until a screenshot is armed, nothing the
    // foreground does at a clock tick is seen.
    virtual_clock_foreground_looks(false);
}

void host_line_to_trace(FILE* out) {
    host_output_use(&host_trace_output);
    trace_out = out;
    trace_used = 0;
    pass_now = 0;
    prefix_stale = true;
    trace_error = 0;
}

bool host_flush_line() {
    if (!trace_out) return true;
    bool failed_before = trace_error != 0;
    if (!trace_error && trace_used && fwrite(trace_buffer, 1, trace_used, trace_out) != trace_used)
        trace_error = errno ? errno : EIO;
    trace_used = 0;
    if (!trace_error && fflush(trace_out) != 0) trace_error = errno ? errno : EIO;
    // A trace cut short is said once; the rest of it is not formatted.
    if (trace_error && !failed_before) fprintf(stderr, "tavrik: cannot write the trace: %s\n", strerror(trace_error));
    return trace_error == 0;
}

static char* put_decimal(char* p, uint64_t v) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = digits[--n];
    return p;
}

// Once a pass, so kept out of the path of each byte.
__attribute__((noinline)) static void make_prefix() {
    char* p = put_decimal(prefix, pass_now);
    *p++ = ' ';
    p = put_decimal(p, virtual_clock_microseconds());
    *p++ = ' ';
    prefix_length = size_t(p - prefix);
    prefix_stale = false;
}

static void trace_byte(uint8_t byte) {
    static const char hex[] = "0123456789ABCDEF";
    if (prefix_stale) make_prefix();
    if (sizeof trace_buffer - trace_used < sizeof prefix + 3) host_flush_line();
    char* p = trace_buffer + trace_used;
    memcpy(p, prefix, sizeof prefix);  // all of it in a few moves; what follows the prefix is written over
    p += prefix_length;
    *p++ = hex[byte >> 4];
    *p++ = hex[byte & 15];
    *p++ = '\n';
    trace_used = size_t(p - trace_buffer);
}

void plat_pass_started(uint32_t pass) {
    pass_now += uint32_t(pass - uint32_t(pass_now));
    prefix_stale = true;
}

static int trace_send(uint8_t byte) {
    if (!trace_error) trace_byte(byte);
    return 0;
}

static const char* no_error_text(int) { return ""; }

// Written out by host_flush_line, whose failure the mode reports itself.
const HostOutput host_trace_output = {"trace", nullptr, nullptr, trace_send, nullptr, nullptr, no_error_text,
                                      nullptr};
