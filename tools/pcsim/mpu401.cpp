// The MPU-401 as a UART: commands FFh (reset) and 3Fh (UART mode), each
// acknowledged by FEh at the data port while the card is not in UART mode; in
// UART mode it takes no command but the reset, which it does not acknowledge,
// and passes bytes between the data port and its MIDI OUT and MIDI IN. Its
// MIDI OUT sends at 31250 bit/s from a small queue.
//
// Status (data port + 1): bit 7 clear while a byte waits for the host, bit 6
// set while the card takes no byte: a command in progress, a full queue, or a
// byte the host has not read yet (pending input holds the output off, as it
// is reported to on the original card). A byte written then never goes out; a
// reset drops the bytes still queued. It can stall at a moment: from then on
// it stays busy, as a card whose own processor has hung.
#include "tools/pcsim/pc.h"

namespace {

constexpr double frame_us = 320;          // ten bits at 31250 bit/s
constexpr double command_us = 300;        // the card's own processor acting on a command
constexpr double sensing_us = 300e3;      // Active Sensing from a keyboard on MIDI IN
constexpr size_t host_room = 16;          // bytes it holds for the host
constexpr uint8_t acknowledge = 0xFE, active_sensing = 0xFE;
constexpr uint8_t reset = 0xFF, uart_mode = 0x3F;
constexpr uint8_t input_empty = 0x80, output_busy = 0x40;

void to_host(Mpu401& m, uint8_t byte) {
    if (m.to_host.size() < host_room) m.to_host.push_back(byte);
}

// The bytes whose frames have begun by `us` leave the queue, one a frame.
void send_due(Pc& pc, double us) {
    Mpu401& m = pc.mpu;
    while (!m.out.empty() && m.line_free_us <= us) {
        pc.r->mpu401_bytes.push_back({m.line_free_us, m.out.front()});
        m.out.pop_front();
        m.line_free_us += frame_us;
    }
}

// Everything due by now: frames begun, the acknowledgement of a finished
// command, the bytes MIDI IN received (passed on in UART mode only, and not
// while a command is in progress).
void catch_up(Pc& pc) {
    Mpu401& m = pc.mpu;
    double now = now_us(pc);
    send_due(pc, now);
    if (m.acknowledge && m.busy_until_us <= now) {
        m.acknowledge = false;
        to_host(m, acknowledge);
    }
    for (; pc.opt.mpu401_active_sensing && m.next_sensing_us <= now; m.next_sensing_us += sensing_us)
        if (m.uart && m.next_sensing_us >= m.busy_until_us) to_host(m, active_sensing);
}

// A card that stalls takes nothing from that moment on.
bool ready(const Pc& pc) {
    const Mpu401& m = pc.mpu;
    double now = now_us(pc);
    if (pc.opt.mpu401_stall_us >= 0 && now >= pc.opt.mpu401_stall_us) return false;
    return now >= m.busy_until_us && m.out.size() < pc.opt.mpu401_queue && m.to_host.empty();
}

uint8_t status(Pc& pc) {
    return uint8_t((pc.mpu.to_host.empty() ? input_empty : 0) | (ready(pc) ? 0 : output_busy));
}

void command(Pc& pc, uint8_t value) {
    Mpu401& m = pc.mpu;
    pc.r->mpu401_commands.push_back({now_us(pc), value});
    if (!ready(pc)) return warn_once(pc, "a command written to the MPU-401 while it took none");
    if (m.uart && value != reset) return;  // UART mode takes only the reset
    m.acknowledge = !m.uart;
    m.busy_until_us = now_us(pc) + command_us;
    if (value == reset || value == uart_mode) {
        m.to_host.clear();
        pc.r->mpu401_lost += long(m.out.size());
        m.out.clear();
    }
    m.uart = value == uart_mode;
}

void data(Pc& pc, uint8_t value) {
    Mpu401& m = pc.mpu;
    if (!m.uart || !ready(pc)) {
        pc.r->mpu401_lost++;
        return;
    }
    double now = now_us(pc);
    if (m.out.empty() && m.line_free_us <= now) {
        pc.r->mpu401_bytes.push_back({now, value});
        m.line_free_us = now + frame_us;
    } else {
        m.out.push_back(value);
    }
}

}  // namespace

bool is_mpu401(const Pc& pc, uint16_t port) {
    return pc.opt.mpu401_port && (port == pc.opt.mpu401_port || port == pc.opt.mpu401_port + 1);
}

void mpu401_reset(Pc& pc) {
    pc.mpu = Mpu401{};
    pc.mpu.uart = pc.opt.mpu401_left_in_uart_mode;
}

void mpu401_out(Pc& pc, uint16_t offset, uint8_t value) {
    catch_up(pc);
    if (offset == 0) data(pc, value);
    else command(pc, value);
}

uint8_t mpu401_in(Pc& pc, uint16_t offset) {
    catch_up(pc);
    if (offset == 1) return status(pc);
    Mpu401& m = pc.mpu;
    if (m.to_host.empty()) return 0xFF;
    uint8_t byte = m.to_host.front();
    m.to_host.pop_front();
    return byte;
}

void mpu401_finish(Pc& pc) {
    send_due(pc, 1e300);
    pc.r->mpu401_uart_mode = pc.mpu.uart;
}
