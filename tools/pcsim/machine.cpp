/*
 * Runs a .COM program on the Unicorn processor emulator and reports what it did to the machine.
 * Emulated time is not measured but derived from the count of instructions executed, so waiting
 * means moving that count forward. run_loop starts the engine; the code hook counts instructions
 * and, at next_check, raises due requests and may stop the engine, after which run_loop delivers
 * the interrupt and resumes. Code that changes the timer, the interrupt controller or the count
 * has to call schedule_check, or an event is noticed late. A stop reason in pc.stop carries
 * decisions from hooks and services back to run_loop.
 */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "tools/pcsim/pc.h"

namespace {

constexpr uint32_t flag_if = 1u << 9, flag_tf = 1u << 8;

// Both values must be positive; otherwise the speed stays constant and the simple ratios apply.
bool ramping(const Pc& pc) { return pc.opt.ramp_us > 0 && pc.opt.ramp_to_speed > 0; }

// Under a ramp from speed a to b over T µs that starts at A, the instructions
// run by time t: a t up to A, then a t' + (b - a) t'² / 2T over the ramp (t'
// from its start), then b per µs.
double ramp_instructions(const PcOptions& o, double us) {
    double a = o.speed, b = o.ramp_to_speed, T = o.ramp_us, A = o.ramp_start_us;
    if (us <= A) return a * us;
    double t = us - A;
    // a * us already covers the time before the ramp, so only the quadratic part is added. With a
    // = 1, b = 3, T = 100 and A = 0, 50 µs give 50 + 2 * 2500 / 200 = 75 instructions.
    if (t <= T) return a * us + (b - a) * t * t / (2 * T);
    return a * A + (a + b) * T / 2 + b * (t - T);
}

// The inverse of ramp_instructions, with the same three stretches: before, during and after the
// ramp.
double ramp_us_at(const PcOptions& o, double instructions) {
    double a = o.speed, b = o.ramp_to_speed, T = o.ramp_us, A = o.ramp_start_us;
    if (instructions <= a * A) return instructions / a;
    double n = instructions - a * A, over_ramp = (a + b) * T / 2;
    if (n > over_ramp) return A + T + (n - over_ramp) / b;
    // Equal speeds would make k zero and the formula below divide by it.
    if (a == b) return A + n / a;
    double k = (b - a) / T;  // the speed's change per µs
    // Solves a t + k t² / 2 = n for t. With a = 1, b = 3, T = 100 and n = 75, k is 0.02 and t =
    // (sqrt(1 + 3) - 1) / 0.02 = 50 µs, the reverse of the example above.
    return A + (sqrt(a * a + 2 * k * n) - a) / k;
}

uint64_t instr_at_us(const Pc& pc, double us) {
    // Rounded up, so that the time has been reached once this many instructions are counted: at
    // speed 0.5, 5 µs is 2.5 instructions and gives 3.
    return uint64_t(ceil(ramping(pc) ? ramp_instructions(pc.opt, us) : us * pc.opt.speed));
}
uint64_t instr_at_clock(const Pc& pc, double clock) {
    // Under a ramp the instructions per timer clock change, so the way leads through microseconds
    // instead of instr_per_clock.
    if (ramping(pc)) return instr_at_us(pc, clock / pit_hz * 1e6);
    return uint64_t(ceil(clock * pc.instr_per_clock));
}

// The offset of EIP: after a stop it may hold the linear address instead.
uint16_t ip_offset(Pc& pc, uint32_t cs) {
    uint32_t eip = reg(pc, UC_X86_REG_EIP);
    // With CS = 1000h, an EIP of 10100h is linear and becomes offset 0100h.
    if (eip > 0xFFFF) eip -= cs << 4;
    return uint16_t(eip);
}

void push16(Pc& pc, uint16_t v) {
    // The cast wraps SP within the segment: 0 becomes FFFEh.
    uint16_t sp = uint16_t(reg(pc, UC_X86_REG_SP) - 2);
    set_reg(pc, UC_X86_REG_SP, sp);
    poke16(pc, linear(reg(pc, UC_X86_REG_SS), sp), v);
}

// Enters an interrupt handler as the processor does: FLAGS, CS and IP of the
// return point on the stack, IF and TF cleared, CS:IP from the vector table.
void enter_vector(Pc& pc, int n, uint16_t cs, uint16_t ip) {
    uint32_t flags = reg(pc, UC_X86_REG_EFLAGS);
    // FLAGS go on the stack before IF is cleared, so the handler's IRET brings back the interrupt
    // state of the interrupted code. The order FLAGS, CS, IP is the one IRET undoes.
    push16(pc, uint16_t(flags));
    push16(pc, cs);
    push16(pc, ip);
    set_reg(pc, UC_X86_REG_EFLAGS, flags & ~(flag_if | flag_tf));
    uint32_t v = vector_of(pc, n);
    set_reg(pc, UC_X86_REG_CS, v >> 16);
    set_reg(pc, UC_X86_REG_EIP, v & 0xFFFF);
}

bool irq_pending(const Pc& pc) { return pic_pending(pc) >= 0; }

void raise_due_edges(Pc& pc) {
    // A loop, because idle_until or a HLT can move the count past an edge in one step. Each edge
    // is logged at its own time rather than at the time it was noticed, and the next one is
    // computed from it, so lateness does not add up.
    while (pc.next_edge_clock >= 0 && pc.executed >= instr_at_clock(pc, pc.next_edge_clock)) {
        pic_request(pc, 0);
        pc.r->irq0_requests_us.push_back(pc.next_edge_clock / pit_hz * 1e6);
        pc.next_edge_clock = pit_next_edge(pc.pit.ch[0], pc.next_edge_clock);
    }
}

void take_screenshot(Pc& pc) {
    // The picture is kept in memory and written by run_pc after the run; screenshot_taken keeps it
    // from being replaced by a later screen.
    pc.screenshot_frame = screen_bitmap(pc, pc.video_mode);
    pc.screenshot_mode = pc.video_mode;
    pc.screenshot_taken = true;
}

// The code hook's slow path: raise the timer's and the keyboard's requests
// that are due and decide whether to stop for an interrupt. Returns true to
// stop before the instruction about to run.
bool check_clock(Pc& pc) {
    raise_due_edges(pc);
    key_arrivals(pc);
    // A negative screenshot_at_us never matches here and leaves the picture to the end of the run.
    if (!pc.opt.screenshot.empty() && pc.opt.screenshot_at_us >= 0 && !pc.screenshot_taken &&
        now_us(pc) >= pc.opt.screenshot_at_us)
        take_screenshot(pc);
    if (now_us(pc) >= pc.opt.time_limit_us) {
        fail(pc, "time limit reached");
        return true;
    }
    if (irq_pending(pc)) {
        bool enabled = reg(pc, UC_X86_REG_EFLAGS) & flag_if;
        // After STI the instruction that follows must still run. The check before STI sees IF
        // clear and sets if_was_clear; the next check sees IF set, clears the mark and lets one
        // instruction through; the one after that stops for the interrupt.
        if (enabled && !pc.if_was_clear) {
            pc.stop = Stop::irq;
            return true;
        }
        // One more instruction after IF comes on, as after STI.
        pc.if_was_clear = !enabled;
        // While a request waits, IF has to be looked at before each instruction, as no event
        // announces its change.
        pc.next_check = pc.executed + 1;
        return false;
    }
    pc.if_was_clear = false;
    schedule_check(pc);
    return false;
}

void on_code(uc_engine* uc, uint64_t, uint32_t, void* data) {
    Pc& pc = *static_cast<Pc*>(data);
    // The hook runs before each instruction, so the count includes the one about to run. Nearly
    // all the work is kept behind this one comparison because it is made for every instruction.
    if (++pc.executed < pc.next_check) return;
    if (check_clock(pc)) {
        pc.executed--;  // it runs, and is counted, when emulation resumes
        uc_emu_stop(uc);
    }
}

void on_out(uc_engine*, uint32_t port, int size, uint32_t value, void* data) {
    Pc& pc = *static_cast<Pc*>(data);
    port_out(pc, uint16_t(port), uint8_t(value));
    // A word access is two byte accesses to neighbouring ports, low byte first: OUT 40h with AX =
    // 1234h writes 34h to 40h and 12h to 41h.
    if (size == 2) port_out(pc, uint16_t(port + 1), uint8_t(value >> 8));
}

uint32_t on_in(uc_engine*, uint32_t port, int size, void* data) {
    Pc& pc = *static_cast<Pc*>(data);
    uint32_t v = port_in(pc, uint16_t(port));
    if (size == 2) v |= uint32_t(port_in(pc, uint16_t(port + 1))) << 8;
    return v;
}

// `stacked` tells whether an interrupt frame lies on the program's stack, which decides where
// Service::set_flag changes the flags.
void native_service(Pc& pc, int n, bool stacked) {
    Service s{pc, stacked};
    switch (n) {
        case 0x08: return timer_tick(pc);
        case 0x10: return video_service(s);
        case 0x15: return system_service(s);
        case 0x1A: return clock_service(s);
        case 0x20:
            pc.r->exit_status = 0;
            pc.stop = Stop::exit;
            return;
        case 0x21: return dos_service(s);
    }
    char why[64];
    // An unknown interrupt ends the run instead of returning, with AX in the message to show which
    // function was asked for.
    snprintf(why, sizeof why, "interrupt %02Xh (AX=%04X) is not emulated", n, s.ax());
    fail(pc, why);
}

// Every INT instruction arrives here; the vector table is ours to follow.
void on_interrupt(uc_engine* uc, uint32_t n, void* data) {
    Pc& pc = *static_cast<Pc*>(data);
    uint16_t cs = uint16_t(reg(pc, UC_X86_REG_CS));
    uint16_t ip = ip_offset(pc, cs);
    if (cs == bios_segment) {
        // A BIOS stub: "INT n; IRET" at F000:n*4, or a font routine "INT; RETF".
        uint16_t at = uint16_t(ip - 2);
        if (at == font_stub_sbcs || at == font_stub_dbcs) {
            font_routine(pc, at == font_stub_dbcs);
        } else if (at == keyboard_stub_service) {
            keyboard_interrupt(pc);
        } else if (at < 0x400 && at % 4 == 0) {
            // Stubs are four bytes apart, so the offset gives the number: for INT 10h, IP is 42h,
            // the stub starts at 40h and 40h / 4 = 10h. The limit 400h is 256 stubs of four bytes.
            native_service(pc, at / 4, true);
        } else {
            fail(pc, "a jump into the BIOS");
        }
    } else if (vector_of(pc, int(n)) == (uint32_t(bios_segment) << 16 | (n * 4))) {
        // The vector still points at the stub, so the service runs at once, with no frame pushed
        // and no IRET to execute.
        native_service(pc, int(n), false);
    } else {
        // The program has put its own handler in the table. IP is past the INT, so the handler's
        // IRET goes on with the next instruction.
        enter_vector(pc, int(n), cs, ip);
    }
    // A service may have ended the run or failed; without this stop the engine would go on with
    // the program.
    if (pc.stop != Stop::none) uc_emu_stop(uc);
}

// The processor takes the interrupt that the controller offers: the level
// goes from requested to in service.
void deliver_irq(Pc& pc) {
    // Asked again here, because this function is also reached from a HLT, where nothing may be
    // pending.
    int level = pic_pending(pc);
    if (level < 0) return;
    uint16_t cs = uint16_t(reg(pc, UC_X86_REG_CS));
    uint16_t ip = ip_offset(pc, cs);
    pc.irr = uint8_t(pc.irr & ~(1u << level));
    pc.isr = uint8_t(pc.isr | 1u << level);
    (level == 0 ? pc.r->irq0_delivered : pc.r->irq1_delivered)++;
    // Levels map to vectors from 8 on: IRQ0 is INT 08h, the keyboard's IRQ1 is INT 09h.
    enter_vector(pc, 8 + level, cs, ip);
}

// HLT: the processor sleeps until the next interrupt: a timer edge or a key.
bool sleep_until_interrupt(Pc& pc) {
    uint64_t wake = UINT64_MAX;
    // A masked source cannot wake the processor, so neither its edges nor its keys count towards
    // the wake time.
    if (pc.next_edge_clock >= 0 && !(pc.imr & 1)) wake = instr_at_clock(pc, pc.next_edge_clock);
    if (pc.next_key < pc.opt.keys.size() && !(pc.imr & 2))
        wake = std::min(wake, instr_at_us(pc, pc.opt.keys[pc.next_key].us));
    // With IF clear, or with nothing pending and no event to come, the HLT would last forever; the
    // run fails instead.
    if (!(reg(pc, UC_X86_REG_EFLAGS) & flag_if) || (!irq_pending(pc) && wake == UINT64_MAX)) {
        fail(pc, "halted with no interrupt to wake it");
        return false;
    }
    if (!irq_pending(pc)) {
        // Sleeping costs no emulation: the count jumps to the wake time, but never backwards. The
        // requests due by then are raised here, since no code hook runs during the jump.
        if (wake > pc.executed) pc.executed = wake;
        raise_due_edges(pc);
        key_arrivals(pc);
    }
    deliver_irq(pc);
    schedule_check(pc);
    return true;
}

bool load_program(Pc& pc) {
    std::ifstream in(pc.opt.program, std::ios::binary);
    if (!in) {
        pc.r->error = "cannot read " + pc.opt.program;
        return false;
    }
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The image starts at offset 100h and may reach up to FF00h, which leaves the top 100h bytes
    // of the segment to the stack at the start.
    if (image.size() > 0xFF00 - 0x100) {
        pc.r->error = pc.opt.program + " is too large for a .COM program";
        return false;
    }
    uc_mem_write(pc.uc, linear(psp_segment, 0x100), image.data(), image.size());
    return true;
}

void build_psp(Pc& pc) {
    uint32_t psp = linear(psp_segment, 0);
    // Stored low byte first, this gives the bytes CD 20.
    poke16(pc, psp, 0x20CD);  // INT 20h
    poke16(pc, psp + 2, memory_top);
    poke16(pc, psp + 0x2C, env_segment);
    std::string tail;
    for (const std::string& a : pc.opt.args) tail += " " + a;
    // The tail starts at 81h; 126 characters end at FEh and the closing 0Dh falls on FFh, the last
    // byte before the program.
    if (tail.size() > 126) tail.resize(126);
    poke8(pc, psp + 0x80, uint8_t(tail.size()));
    uc_mem_write(pc.uc, psp + 0x81, tail.data(), tail.size());
    poke8(pc, psp + 0x81 + uint32_t(tail.size()), 0x0D);
    // The environment: one variable, then the program's name.
    std::string env = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + '\0' + "\x01" + '\0' + "C:\\PROGRAM.COM" + '\0';
    // The zeros are appended as characters so that size() counts them. The second one ends the
    // list of variables, and the word 0001h stands before the program's name.
    uc_mem_write(pc.uc, linear(env_segment, 0), env.data(), env.size());
}

void reset_cpu(Pc& pc) {
    // All four segments are the PSP's, as a .COM program expects; load_program put the image at
    // offset 100h, where EIP starts.
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) set_reg(pc, r, psp_segment);
    set_reg(pc, UC_X86_REG_ESP, 0xFFFE);
    poke16(pc, linear(psp_segment, 0xFFFE), 0);  // RET leaves through INT 20h at PSP:0
    set_reg(pc, UC_X86_REG_EIP, 0x100);
    // IF is set together with bit 1, which always reads as one.
    set_reg(pc, UC_X86_REG_EFLAGS, 0x202);
}

void run_loop(Pc& pc) {
    while (pc.stop != Stop::exit && pc.stop != Stop::fail) {
        // The reason for the last stop must be cleared, or an old Stop::irq would be taken for the
        // cause of the next one.
        pc.stop = Stop::none;
        uint16_t cs = uint16_t(reg(pc, UC_X86_REG_CS));
        uint16_t ip = ip_offset(pc, cs);
        // The end address lies far beyond the mapped memory and neither a time nor an instruction
        // limit is given, so a hook, an error or a HLT has to end the call.
        uc_err err = uc_emu_start(pc.uc, linear(cs, ip), 1ull << 40, 0, 0);
        if (pc.stop == Stop::exit || pc.stop == Stop::fail) break;
        if (err != UC_ERR_OK) {
            cs = uint16_t(reg(pc, UC_X86_REG_CS));
            char why[160];
            snprintf(why, sizeof why, "%s at %04X:%04X", uc_strerror(err), cs, ip_offset(pc, cs));
            fail(pc, why);
            break;
        }
        if (pc.stop == Stop::irq) {
            deliver_irq(pc);
            schedule_check(pc);
            continue;
        }
        // Emulation ended by itself: a HLT.
        cs = uint16_t(reg(pc, UC_X86_REG_CS));
        // IP is past the HLT, so its opcode F4h is the byte before. If sleep_until_interrupt has
        // already failed, its reason is kept.
        if (peek8(pc, linear(cs, ip_offset(pc, cs) - 1)) != 0xF4 || !sleep_until_interrupt(pc)) {
            if (pc.stop != Stop::fail) fail(pc, "emulation stopped unexpectedly");
            break;
        }
    }
}

void collect_state(Pc& pc) {
    PcResult& r = *pc.r;
    r.instructions = pc.executed;
    r.emulated_us = now_us(pc);
    r.vector08 = vector_of(pc, 8);
    r.bios_vector08 = uint32_t(bios_segment) << 16 | 8 * 4;
    r.channel0_reload = pit_last_count(pc.pit.ch[0]);
    r.channel2_reload = pc.pit.ch[2].reload;
    r.channel2_gate = pc.port61 & 1;
    r.speaker = pc.port61 & 2;
    r.bios_ticks = bios_ticks(pc);
    // The time of day wraps at midnight: a start at 86399 s and a run of 2 s give second 1, which
    // is then turned into ticks of 65536 timer clocks.
    r.rtc_ticks = uint32_t(fmod(pc.opt.rtc_start_seconds + now_us(pc) / 1e6, 86400) * pit_hz / 65536);
    r.video_mode = pc.video_mode;
    // Decoded after the run, when the log of line control writes is complete and in time order.
    r.frames = decode_line(r.line);
    mpu401_finish(pc);
}

}  // namespace

double now_us(const Pc& pc) {
    // Speed is in instructions per µs: 1000 instructions at 0.5 are 2000 µs.
    return ramping(pc) ? ramp_us_at(pc.opt, double(pc.executed)) : double(pc.executed) / pc.opt.speed;
}
double now_clock(const Pc& pc) {
    return ramping(pc) ? now_us(pc) * pit_hz / 1e6 : double(pc.executed) / pc.instr_per_clock;
}

// Sets next_check to the earliest count at which check_clock has something to do: the time limit,
// a timer edge, a key or the screenshot.
void schedule_check(Pc& pc) {
    uint64_t next = instr_at_us(pc, pc.opt.time_limit_us);
    if (pc.next_edge_clock >= 0) next = std::min(next, instr_at_clock(pc, pc.next_edge_clock));
    if (pc.next_key < pc.opt.keys.size()) next = std::min(next, instr_at_us(pc, pc.opt.keys[pc.next_key].us));
    if (!pc.opt.screenshot.empty() && pc.opt.screenshot_at_us >= 0 && !pc.screenshot_taken)
        next = std::min(next, instr_at_us(pc, pc.opt.screenshot_at_us));
    // A pending request overrides the other events, since it must be taken as soon as IF allows.
    if (irq_pending(pc)) next = pc.executed + 1;
    // An event already due is handled at the next instruction; next_check stays above the current
    // count.
    pc.next_check = std::max(next, pc.executed + 1);
}

void idle_until(Pc& pc, double us) {
    uint64_t wake = instr_at_us(pc, us);
    // An unmasked timer edge ends the wait early, so the caller cannot take it that `us` has been
    // reached.
    if (pc.next_edge_clock >= 0 && !(pc.imr & 1)) wake = std::min(wake, instr_at_clock(pc, pc.next_edge_clock));
    pc.executed = std::max(pc.executed, wake);
    schedule_check(pc);
}

uint32_t reg(Pc& pc, int id) {
    // Reading a 16-bit register fills only the low half, so the upper half has to be zero
    // beforehand.
    uint32_t v = 0;
    uc_reg_read(pc.uc, id, &v);
    return v;
}
void set_reg(Pc& pc, int id, uint32_t value) { uc_reg_write(pc.uc, id, &value); }
uint8_t peek8(Pc& pc, uint32_t a) {
    uint8_t v = 0;
    uc_mem_read(pc.uc, a, &v, 1);
    return v;
}
uint16_t peek16(Pc& pc, uint32_t a) { return uint16_t(peek8(pc, a) | peek8(pc, a + 1) << 8); }
uint32_t peek32(Pc& pc, uint32_t a) { return peek16(pc, a) | uint32_t(peek16(pc, a + 2)) << 16; }
void poke8(Pc& pc, uint32_t a, uint8_t v) { uc_mem_write(pc.uc, a, &v, 1); }
void poke16(Pc& pc, uint32_t a, uint16_t v) {
    poke8(pc, a, uint8_t(v));
    poke8(pc, a + 1, uint8_t(v >> 8));
}
void poke32(Pc& pc, uint32_t a, uint32_t v) {
    poke16(pc, a, uint16_t(v));
    poke16(pc, a + 2, uint16_t(v >> 16));
}
// Segment in the high word and offset in the low one, the form on_interrupt compares with a stub's
// address.
uint32_t vector_of(Pc& pc, int n) { return uint32_t(peek16(pc, uint32_t(n) * 4 + 2)) << 16 | peek16(pc, uint32_t(n) * 4); }

void fail(Pc& pc, const std::string& why) {
    // The first failure wins: later ones, often its consequences, do not replace the message.
    if (pc.stop == Stop::fail) return;
    uint16_t cs = uint16_t(reg(pc, UC_X86_REG_CS));
    char where[48];
    snprintf(where, sizeof where, " (at %04X:%04X, %.0f us)", cs, ip_offset(pc, cs), now_us(pc));
    pc.r->error = why + where;
    pc.stop = Stop::fail;
    uc_emu_stop(pc.uc);
}

void warn_once(Pc& pc, const std::string& what) {
    // Duplicates are found by the whole text, so a message that contained a time would be added
    // again and again.
    for (const std::string& w : pc.r->warnings)
        if (w == what) return;
    pc.r->warnings.push_back(what);
}

void Service::set_flag(uint32_t mask, bool on) {
    if (stacked) {
        // The frame holds IP at SP, CS at SP + 2 and FLAGS at SP + 4. The stub's IRET loads FLAGS
        // from there, so a change to the register itself would be lost.
        uint32_t at = linear(reg(pc, UC_X86_REG_SS), reg(pc, UC_X86_REG_SP) + 4);
        uint16_t f = peek16(pc, at);
        poke16(pc, at, uint16_t(on ? f | mask : f & ~mask));
    } else {
        uint32_t f = reg(pc, UC_X86_REG_EFLAGS);
        set_reg(pc, UC_X86_REG_EFLAGS, on ? f | mask : f & ~mask);
    }
}

PcResult run_pc(const PcOptions& options) {
    PcResult result;
    Pc pc;
    pc.opt = options;
    pc.r = &result;
    pc.instr_per_clock = options.speed * 1e6 / pit_hz;
    auto t0 = std::chrono::steady_clock::now();
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &pc.uc) != UC_ERR_OK) {
        result.error = "cannot start the processor emulation";
        return result;
    }
    // 110000h bytes cover what real-mode addresses can reach: FFFFh:FFFFh is 10FFEFh.
    uc_mem_map(pc.uc, 0, 0x110000, UC_PROT_ALL);
    uc_hook code, out, in, intr;
    // A begin address above the end address makes a hook apply everywhere. The hooks keep a
    // pointer to pc, which therefore has to outlive the engine.
    uc_hook_add(pc.uc, &code, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &pc, 1, 0);
    uc_hook_add(pc.uc, &out, UC_HOOK_INSN, reinterpret_cast<void*>(on_out), &pc, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(pc.uc, &in, UC_HOOK_INSN, reinterpret_cast<void*>(on_in), &pc, 1, 0, UC_X86_INS_IN);
    uc_hook_add(pc.uc, &intr, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &pc, 1, 0);
    bios_reset(pc);
    devices_reset(pc);
    mpu401_reset(pc);
    dos_reset(pc);
    if (load_program(pc) && dos_open_stdin(pc)) {
        build_psp(pc);
        reset_cpu(pc);
        schedule_check(pc);
        run_loop(pc);
        result.exited = pc.stop == Stop::exit;
        collect_state(pc);
        if (!pc.opt.screenshot.empty()) {
            // Without a timed picture, or when the run ended before its time, the final screen is
            // used.
            if (!pc.screenshot_taken) take_screenshot(pc);
            std::string error;
            // A failed write is reported only if the run itself left no error.
            if (!write_png(pc.opt.screenshot, pc.screenshot_frame, &error) && result.error.empty())
                result.error = error;
        }
    }
    dos_close_all(pc);
    uc_close(pc.uc);
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return result;
}

void write_report(FILE* out, const PcResult& r, const PcOptions& o) {
    BitStats b = bit_stats(r.frames);
    long framing = 0;
    for (const DecodedFrame& f : r.frames) framing += f.framing_error;
    fprintf(out, "speed %g\n", o.speed);
    // The ramp's times are in µs in the options and in ms in the report.
    if (o.ramp_us > 0)
        fprintf(out, "speed_ramp %g %g %g %g\n", o.speed, o.ramp_to_speed, o.ramp_us / 1e3, o.ramp_start_us / 1e3);
    fprintf(out, "instructions %llu\n", static_cast<unsigned long long>(r.instructions));
    fprintf(out, "emulated_us %.0f\n", r.emulated_us);
    fprintf(out, "wall_seconds %.3f\n", r.wall_seconds);
    fprintf(out, "instructions_per_second %.0f\n", r.wall_seconds > 0 ? double(r.instructions) / r.wall_seconds : 0.0);
    // -1 marks a run that did not end by the program's own exit.
    fprintf(out, "exit_status %d\n", r.exited ? r.exit_status : -1);
    fprintf(out, "frames %zu\n", r.frames.size());
    fprintf(out, "framing_errors %ld\n", framing);
    fprintf(out, "bits_measured %ld\n", b.bits);
    fprintf(out, "bit_us_min %.3f\n", b.min_us);
    fprintf(out, "bit_us_max %.3f\n", b.max_us);
    fprintf(out, "bit_us_mean %.3f\n", b.mean_us);
    fprintf(out, "unmeasured_frames %ld\n", b.unmeasured_frames);
    fprintf(out, "irq0_delivered %ld\n", r.irq0_delivered);
    fprintf(out, "irq1_delivered %ld\n", r.irq1_delivered);
    fprintf(out, "bios_clock_ticks %ld\n", r.bios_clock_ticks);
    fprintf(out, "interrupt_faults %zu\n", r.interrupt_faults.size());
    // The total above counts all faults; the texts stop after 20 to keep the report short.
    for (size_t i = 0; i < r.interrupt_faults.size() && i < 20; i++)
        fprintf(out, "interrupt_fault %s\n", r.interrupt_faults[i].c_str());
    for (const TimerLoad& t : r.channel0_loads) fprintf(out, "channel0_load %.3f %u\n", t.us, t.count);
    fprintf(out, "vector08 %04X:%04X\n", r.vector08 >> 16, r.vector08 & 0xFFFF);
    fprintf(out, "vector08_is_bios %d\n", r.vector08 == r.bios_vector08);
    fprintf(out, "channel0_reload %u\n", r.channel0_reload);
    fprintf(out, "channel2_reload %u\n", r.channel2_reload);
    fprintf(out, "channel2_gate %d\n", r.channel2_gate);
    fprintf(out, "speaker %d\n", r.speaker);
    fprintf(out, "speaker_sounded %d\n", r.speaker_sounded);
    fprintf(out, "bios_ticks %u\n", r.bios_ticks);
    fprintf(out, "rtc_ticks %u\n", r.rtc_ticks);
    fprintf(out, "rtc_reads %ld\n", r.rtc_reads);
    if (r.rtc_reads) fprintf(out, "rtc_reads_from_to %.0f %.0f\n", r.first_rtc_read_us, r.last_rtc_read_us);
    fprintf(out, "video_mode %u\n", r.video_mode);
    for (uint8_t m : r.video_modes_set) fprintf(out, "video_mode_set %u\n", m);
    for (const Int15Call& c : r.int15) fprintf(out, "int15 %.0f %04X %04X\n", c.us, c.ax, c.bx);
    fprintf(out, "sbcs_glyphs %ld\n", r.sbcs_glyphs);
    fprintf(out, "dbcs_glyphs %ld\n", r.dbcs_glyphs);
    fprintf(out, "transmitter_writes %ld\n", r.transmitter_writes);
    fprintf(out, "timer2_accesses %ld\n", r.timer2_accesses);
    if (o.mpu401_port) fprintf(out, "mpu401_port %03X\n", o.mpu401_port);
    fprintf(out, "mpu401_bytes %zu\n", r.mpu401_bytes.size());
    fprintf(out, "mpu401_lost %ld\n", r.mpu401_lost);
    for (const MpuCommand& c : r.mpu401_commands) fprintf(out, "mpu401_command %.0f %02X\n", c.us, c.command);
    fprintf(out, "mpu401_uart_mode %d\n", r.mpu401_uart_mode);
    fprintf(out, "mpu401_input_bytes %ld\n", r.mpu401_input_bytes);
    fprintf(out, "mpu401_input_dropped %ld\n", r.mpu401_input_dropped);
    fprintf(out, "mpu401_input_lost %ld\n", r.mpu401_input_lost);
    for (const std::string& w : r.warnings) fprintf(out, "warning %s\n", w.c_str());
    if (!r.error.empty()) fprintf(out, "error %s\n", r.error.c_str());
}
