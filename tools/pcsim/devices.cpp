// The ports: interval timer, port 61h, interrupt controller, serial controller;
// the MPU-401's are in mpu401.cpp.
#include <stdio.h>

#include "tools/pcsim/pc.h"

namespace {

// Keeps pc.next_edge_clock in step with channel 0. The value -1 stands for no edge to come;
// raise_due_edges and schedule_check both test for a negative clock before using it. The
// reschedule is needed because the old next_check may lie beyond the new edge.
void channel0_changed(Pc& pc, double now) {
    const PitChannel& c = pc.pit.ch[0];
    pc.next_edge_clock = c.counting ? pit_next_edge(c, now) : -1;
    schedule_check(pc);
}

void timer_out(Pc& pc, uint16_t port, uint8_t value) {
    double now = now_clock(pc);
    // The top two bits of a port 43h write select the channel, so B6h (B6h >> 6 = 2) counts as an
    // access to timer 2 just as a write to port 42h does.
    if (port == 0x42 || (port == 0x43 && (value >> 6) == 2)) pc.r->timer2_accesses++;
    if (port == 0x43) {
        pit_control(&pc.pit, value, now);
        if ((value >> 6) == 0) channel0_changed(pc, now);
        if ((value >> 6) == 1 || (value >> 6) == 3) warn_once(pc, "timer channel 1 or read-back used");
        return;
    }
    int channel = port - 0x40;
    // The load counter is taken before the write and compared after it. A write that leaves it
    // unchanged has not loaded a new count, so it is neither logged nor allowed to move the next
    // edge.
    uint32_t loads = pc.pit.ch[channel].loads;
    pit_write(&pc.pit, channel, value, now);
    if (channel == 1) warn_once(pc, "timer channel 1 used");
    if (channel == 0 && pc.pit.ch[0].loads != loads) {
        pc.r->channel0_loads.push_back({now_us(pc), pit_last_count(pc.pit.ch[0])});
        channel0_changed(pc, now);
    }
}

void port61_out(Pc& pc, uint8_t value) {
    pc.r->timer2_accesses++;
    pc.port61 = value;
    // Bit 0 is the gate of channel 2 and bit 1 lets its output through to the speaker; only with
    // both set (value & 3 == 3) is the speaker taken to have sounded.
    pit_set_gate(&pc.pit, 2, value & 1, now_clock(pc));
    if ((value & 3) == 3) pc.r->speaker_sounded = true;
}

// The highest level in service, or -1.
int highest_in_service(const Pc& pc) {
    // Level 0 has the highest priority, so the scan goes upwards: isr = 06h gives 1.
    for (int level = 0; level < 8; level++)
        if (pc.isr & (1u << level)) return level;
    return -1;
}

void pic_out(Pc& pc, uint16_t port, uint8_t value) {
    char what[96];
    if (port == 0x21) {
        pc.imr = value;
    } else if (value == 0x20) {
        // A non-specific end of interrupt names no level; it ends the highest one in service,
        // whichever handler sent it.
        int level = highest_in_service(pc);
        if (level < 0) interrupt_fault(pc, "a non-specific end of interrupt with nothing in service");
        else pc.isr = uint8_t(pc.isr & ~(1u << level));
    } else if ((value & 0xF8) == 0x60) {
        // The low three bits name the level: 61h ends IRQ1. A fault is recorded when that level is
        // not in service, and the run goes on.
        int level = value & 7;
        if (!(pc.isr & (1u << level))) {
            snprintf(what, sizeof what, "a specific end of interrupt for IRQ%d, which is not in service", level);
            interrupt_fault(pc, what);
        }
        pc.isr = uint8_t(pc.isr & ~(1u << level));
    } else {
        warn_once(pc, "interrupt controller programmed");
    }
    // Unmasking a level or ending one can let a waiting request through, so the next check has to
    // be worked out again.
    schedule_check(pc);
}

void serial_out(Pc& pc, uint16_t offset, uint8_t value) {
    // Bit 7 of the line control register switches offsets 0 and 1 between the divisor latch and
    // the data and interrupt enable registers.
    bool dlab = pc.lcr & 0x80;
    switch (offset) {
        case 0:
            if (dlab) pc.dll = value;
            else pc.r->transmitter_writes++;
            return;
        case 1:
            if (dlab) pc.dlm = value;
            else pc.ier = value;
            return;
        case 3:
            pc.lcr = value;
            // Bit 6 is the break bit. Writes that repeat the level are logged too, since
            // measure_bits needs ten writes per frame even when neighbouring bits are equal.
            pc.r->line.push_back({now_us(pc), (value & 0x40) != 0});
            return;
        case 4: pc.mcr = value; return;
        case 7: pc.scratch = value; return;
    }
}

uint8_t serial_in(Pc& pc, uint16_t offset) {
    bool dlab = pc.lcr & 0x80;
    switch (offset) {
        case 0: return dlab ? pc.dll : 0;
        case 1: return dlab ? pc.dlm : pc.ier;
        case 2: return 0x01;  // no interrupt pending
        case 3: return pc.lcr;
        case 4: return pc.mcr;
        case 5: return 0x60;  // transmitter empty
        case 6: return 0xB0;  // DSR, CTS and DCD
        default: return pc.scratch;
    }
}

void unknown_port(Pc& pc, const char* how, uint16_t port) {
    char what[48];
    snprintf(what, sizeof what, "port %03Xh %s", port, how);
    warn_once(pc, what);
}

bool is_serial(const Pc& pc, uint16_t port) { return pc.opt.serial_port && port >= com1_base && port < com1_base + 8; }

}  // namespace

void devices_reset(Pc& pc) {
    pit_reset(&pc.pit);
    pc.next_edge_clock = pit_next_edge(pc.pit.ch[0], 0);
}

void port_out(Pc& pc, uint16_t port, uint8_t value) {
    if (port >= 0x40 && port <= 0x43) return timer_out(pc, port, value);
    if (port == 0x61) return port61_out(pc, value);
    if (port == 0x20 || port == 0x21) return pic_out(pc, port, value);
    if (is_serial(pc, port)) return serial_out(pc, port - com1_base, value);
    if (is_mpu401(pc, port)) return mpu401_out(pc, uint16_t(port - pc.opt.mpu401_port), value);
    unknown_port(pc, "written", port);
}

uint8_t port_in(Pc& pc, uint16_t port) {
    if (port == 0x42) pc.r->timer2_accesses++;
    if (port >= 0x40 && port <= 0x42) return pit_read(&pc.pit, port - 0x40, now_clock(pc));
    if (port == 0x61) return pc.port61;
    if (port == 0x21) return pc.imr;
    if (is_serial(pc, port)) return serial_in(pc, port - com1_base);
    if (is_mpu401(pc, port)) return mpu401_in(pc, uint16_t(port - pc.opt.mpu401_port));
    unknown_port(pc, "read", port);
    return 0xFF;
}

void key_arrivals(Pc& pc) {
    // The loop stops at the first key still to come, so opt.keys has to be in time order.
    while (pc.next_key < pc.opt.keys.size() && pc.opt.keys[pc.next_key].us <= now_us(pc)) {
        const KeyPress& k = pc.opt.keys[pc.next_key++];
        // Scan code in the high byte, character in the low one: 1Eh and 61h make 1E61h.
        pc.keyboard_port.push_back(uint16_t(k.scan << 8 | k.code));
        pic_request(pc, 1);
    }
}

int pic_pending(const Pc& pc) {
    // With irr = 03h and imr = 01h only bit 1 is left, and level 1 is returned unless level 0 or 1
    // is in service.
    uint8_t waiting = uint8_t(pc.irr & ~pc.imr);
    for (int level = 0; level < 8; level++) {
        if (pc.isr & (1u << level)) return -1;  // this level and all below it wait
        if (waiting & (1u << level)) return level;
    }
    return -1;
}

void pic_request(Pc& pc, int level) {
    // There is one bit per level, so a request repeated before delivery merges with the first.
    pc.irr = uint8_t(pc.irr | 1u << level);
    schedule_check(pc);
}

void bios_end_of_interrupt(Pc& pc, int level) {
    // Like the non-specific command in pic_out, this ends the highest level in service; `level`
    // only serves to report a mismatch. With IRQ0 in service and level = 1, IRQ0 is ended and a
    // fault recorded.
    int ended = highest_in_service(pc);
    char what[96];
    if (ended < 0) {
        snprintf(what, sizeof what, "the BIOS's IRQ%d handler ends its interrupt with nothing in service", level);
        interrupt_fault(pc, what);
    } else if (ended != level) {
        snprintf(what, sizeof what, "the BIOS's IRQ%d handler's end of interrupt ends IRQ%d", level, ended);
        interrupt_fault(pc, what);
    }
    if (ended >= 0) pc.isr = uint8_t(pc.isr & ~(1u << ended));
    schedule_check(pc);
}

void interrupt_fault(Pc& pc, const std::string& what) {
    char at[32];
    snprintf(at, sizeof at, " (%.0f us)", now_us(pc));
    pc.r->interrupt_faults.push_back(what + at);
}
