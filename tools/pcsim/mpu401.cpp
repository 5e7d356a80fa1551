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
//
// MIDI IN receives the bytes of --mpu401-input (and a keyboard's Active
// Sensing): each one, once its frame has ended, is held for the host in UART
// mode, dropped outside it or while a command is in progress, and lost when
// the card holds 16 already.
#include <math.h>

#include <algorithm>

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

// Whether a byte that MIDI IN received at `us` is passed on to the host.
bool passes_on(const Mpu401& m, double us) { return m.uart && us >= m.busy_until_us; }

// When the next byte of the input reaches the card: its frame ends.
double next_arrival_us(const Pc& pc) {
    const Mpu401& m = pc.mpu;
    if (m.next_input == pc.opt.mpu401_input.size()) return HUGE_VAL;
    return std::max(pc.opt.mpu401_input[m.next_input].us, m.input_line_free_us) + frame_us;
}

// The bytes that MIDI IN received by `us`, the input's and Active Sensing,
// in the order they came. The mode and the bytes held cannot have changed
// since the last port access, which caught up to then.
void receive_due(Pc& pc, double us) {
    Mpu401& m = pc.mpu;
    for (;;) {
        double arrival = next_arrival_us(pc);
        double sensing = pc.opt.mpu401_active_sensing ? m.next_sensing_us : HUGE_VAL;
        if (sensing <= arrival && sensing <= us) {
            if (passes_on(m, sensing)) to_host(m, active_sensing);
            m.next_sensing_us += sensing_us;
            continue;
        }
        if (arrival > us) return;
        uint8_t byte = pc.opt.mpu401_input[m.next_input++].byte;
        m.input_line_free_us = arrival;
        pc.r->mpu401_input_bytes++;
        if (!passes_on(m, arrival)) pc.r->mpu401_input_dropped++;
        else if (m.to_host.size() == host_room) pc.r->mpu401_input_lost++;
        else m.to_host.push_back(byte);
    }
}

// Everything due by now: frames begun, the acknowledgement of a finished
// command, the bytes MIDI IN received.
void catch_up(Pc& pc) {
    Mpu401& m = pc.mpu;
    double now = now_us(pc);
    send_due(pc, now);
    if (m.acknowledge && m.busy_until_us <= now) {
        m.acknowledge = false;
        to_host(m, acknowledge);
    }
    receive_due(pc, now);
}

// A card that stalls takes nothing from that moment on.
bool ready_but_for_input(const Pc& pc) {
    const Mpu401& m = pc.mpu;
    double now = now_us(pc);
    if (pc.opt.mpu401_stall_us >= 0 && now >= pc.opt.mpu401_stall_us) return false;
    return now >= m.busy_until_us && m.out.size() < pc.opt.mpu401_queue;
}

bool ready(const Pc& pc) { return ready_but_for_input(pc) && pc.mpu.to_host.empty(); }

// Whether a byte or a command written now is taken: where the card is ready,
// and also where the status read just before showed it ready and only input
// has come in since, as a host cannot read the status and write in one step.
bool takes_write(Pc& pc) {
    Mpu401& m = pc.mpu;
    bool takes = ready(pc) || (m.status_showed_ready && ready_but_for_input(pc));
    m.status_showed_ready = false;
    return takes;
}

uint8_t status(Pc& pc) {
    pc.mpu.status_showed_ready = ready(pc);
    return uint8_t((pc.mpu.to_host.empty() ? input_empty : 0) | (pc.mpu.status_showed_ready ? 0 : output_busy));
}

void command(Pc& pc, uint8_t value) {
    Mpu401& m = pc.mpu;
    pc.r->mpu401_commands.push_back({now_us(pc), value});
    if (!takes_write(pc)) return warn_once(pc, "a command written to the MPU-401 while it took none");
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
    if (!takes_write(pc) || !m.uart) {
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
    pc.r->mpu401_reads.push_back({now_us(pc), byte});
    return byte;
}

void mpu401_finish(Pc& pc) {
    if (pc.opt.mpu401_port) receive_due(pc, now_us(pc));
    send_due(pc, 1e300);
    pc.r->mpu401_uart_mode = pc.mpu.uart;
}
