#include "tools/pcsim/pit.h"

#include <math.h>

void pit_reset(Pit* pit) {
    *pit = Pit{};
    pit->ch[2].counting = false;
    pit->ch[2].gate = false;
}

// A pending count whose moment has come is the count in force from then on.
static PitChannel settled(PitChannel c, double now) {
    if (c.pending && c.counting && now >= c.pending_from) {
        c.start = c.pending_from;
        c.reload = c.pending;
        c.pending = 0;
    }
    return c;
}

static double elapsed(const PitChannel& c, double now) {
    if (!c.counting) return c.frozen_elapsed;
    return now - c.start;
}

uint16_t pit_count(const PitChannel& channel, double now) {
    PitChannel c = settled(channel, now);
    double e = elapsed(c, now);
    uint64_t clocks = e > 0 ? uint64_t(floor(e)) : 0;
    uint64_t n = c.reload;
    // Mode 3 counts down by two per clock, twice per period; the others by one.
    uint64_t step = c.mode == 3 ? 2 : 1;
    uint64_t v = n - (clocks * step) % n;
    return uint16_t(v);  // 65536 reads as 0
}

void pit_control(Pit* pit, uint8_t value, double now) {
    int channel = value >> 6;
    if (channel == 3) return;  // read-back: not used
    PitChannel& c = pit->ch[channel];
    c = settled(c, now);
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
        c.latched = true;
        c.latch = pit_count(c, now);
        c.read_high_next = false;
        return;
    }
    c.access = access;
    c.mode = (value >> 1) & 7;
    if (c.mode > 5) c.mode -= 4;  // 6 and 7 are 2 and 3
    c.write_high_next = access == 2;
    c.read_high_next = access == 2;
    c.latched = false;
    c.awaiting_count = true;
    // A control word stops the counter until its count arrives.
    c.frozen_elapsed = 0;
    c.counting = false;
    c.pending = 0;
}

static void load(PitChannel& c, uint32_t count, double now) {
    if (!c.awaiting_count && c.mode == 2 && c.counting) {
        c.pending_from = pit_next_edge(c, now);  // before the new count is pending
        c.pending = count == 0 ? 65536 : count;
        c.loads++;
        return;
    }
    c.reload = count == 0 ? 65536 : count;
    c.awaiting_count = false;
    c.loads++;
    c.frozen_elapsed = 0;
    c.start = now;
    c.counting = c.gate;
}

uint32_t pit_last_count(const PitChannel& c) { return c.pending ? c.pending : c.reload; }

void pit_write(Pit* pit, int channel, uint8_t value, double now) {
    PitChannel& c = pit->ch[channel];
    c = settled(c, now);
    if (c.access == 1) return load(c, value, now);
    if (c.access == 2) return load(c, uint32_t(value) << 8, now);
    if (!c.write_high_next) {
        c.write_low = value;
        c.write_high_next = true;
        return;
    }
    c.write_high_next = false;
    load(c, c.write_low | uint32_t(value) << 8, now);
}

uint8_t pit_read(Pit* pit, int channel, double now) {
    PitChannel& c = pit->ch[channel];
    c = settled(c, now);
    uint16_t v = c.latched ? c.latch : pit_count(c, now);
    bool high = c.access == 2 || (c.access == 3 && c.read_high_next);
    if (c.access == 3) c.read_high_next = !c.read_high_next;
    if (c.latched && (c.access != 3 || !c.read_high_next)) c.latched = false;
    return high ? uint8_t(v >> 8) : uint8_t(v);
}

void pit_set_gate(Pit* pit, int channel, bool gate, double now) {
    PitChannel& c = pit->ch[channel];
    if (gate == c.gate) return;
    c.gate = gate;
    // Only the gate's new state is kept here; load() reads it once the count arrives.
    if (c.awaiting_count) return;
    if (gate) {
        // A rising gate restarts modes 2 and 3 from the full count.
        c.start = now;
        c.frozen_elapsed = 0;
        c.counting = true;
    } else {
        // This must come before `counting` is cleared, since elapsed() would then return the old
        // frozen value.
        c.frozen_elapsed = elapsed(c, now);
        c.counting = false;
    }
}

double pit_next_edge(const PitChannel& channel, double after) {
    if (!channel.counting) return -1;
    if (channel.pending && after < channel.pending_from) return channel.pending_from;
    PitChannel c = settled(channel, after);
    double period = c.reload;
    double k = floor((after - c.start) / period) + 1;
    if (k < 1) k = 1;
    // Rounding may land on `after` itself: the next edge lies strictly later.
    while (c.start + k * period <= after) k++;
    return c.start + k * period;
}
