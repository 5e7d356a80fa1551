// MIDIECHO.COM: the MIDI input of an MPU-401 at 330h, read through the PC
// binding and sent on to its output, for the emulated PC's tests.
//
//   MIDIECHO [/MPU] [/TIMER] COUNT
//
// opens the output (the serial line, or with /MPU the same card in UART
// mode), then the input, and sends on each byte read until COUNT have come:
// read in a loop in the foreground, or with /TIMER inside a timer interrupt
// every millisecond, as a pass reads them. Then it reads no more, waits for a
// key, gives everything back and prints "echoed N". Status 0; 1 when a key
// came before the COUNT bytes; 2 when the input and 3 when the output could
// not be opened.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/runtime.h"
#include "platform/platform.h"

namespace {

const uint16_t input_port = 0x330;
const uint16_t millisecond_counts = 1193;

volatile uint16_t echoed;
uint16_t wanted;

void echo_waiting() {
    uint8_t bytes[16];
    uint16_t room = uint16_t(wanted - echoed);
    uint16_t count = plat_midi_input_read(bytes, room < sizeof bytes ? room : uint16_t(sizeof bytes));
    for (uint16_t i = 0; i < count; ++i) plat_midi_send(bytes[i]);
    echoed = uint16_t(echoed + count);
}

void echo_on_interrupt() {
    plat_timer_ack();
    if (echoed < wanted) echo_waiting();
}

uint16_t decimal(const char* text) {
    uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = uint16_t(value * 10 + (*text - '0'));
    return value;
}

void print(const char* text) {
    while (*text) plat_console_put(uint8_t(*text++));
}

}  // namespace

int dos_main(int argc, char** argv) {
    MidiRequest output{midi_serial_line, 0};
    bool in_interrupt = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "/MPU") == 0) output = MidiRequest{midi_mpu401, input_port};
        else if (strcmp(argv[i], "/TIMER") == 0) in_interrupt = true;
        else wanted = decimal(argv[i]);
    }
    if (plat_midi_open(output) != midi_open_ok) return 3;
    if (plat_midi_input_open(input_port) != midi_open_ok) {
        plat_midi_close();
        return 2;
    }
    if (in_interrupt) {
        plat_timer_hook(echo_on_interrupt);
        plat_timer_program(millisecond_counts, millisecond_counts);
    }
    uint16_t key = 0;
    while (echoed < wanted && (key = plat_key_poll()) == 0)
        if (!in_interrupt) echo_waiting();
    if (key == 0) plat_key_wait();
    if (in_interrupt) {
        plat_timer_unhook();
        plat_timer_program(0, 0);
    }
    plat_midi_input_close();
    plat_midi_close();
    char line[32];
    snprintf(line, sizeof line, "echoed %u\r\n", unsigned(echoed));
    print(line);
    return echoed < wanted ? 1 : 0;
}
