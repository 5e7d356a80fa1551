// The PC's MIDI outputs: the serial port's transmit line, bit-timed by
// software, and an MPU-401 in UART mode. The binding's test program reaches
// the pieces directly.
#pragma once
#include <stdint.h>

// The BIOS serial port table's entry `index` (0 = absent).
uint16_t dos_serial_port_base(uint16_t index);
// The calibration's reading of the bit loop for the trial word `timing` on the
// serial port that the output opened (or that dos_serial_use set).
uint16_t dos_line_reading(uint16_t timing);
void dos_serial_use(uint16_t base);
// The timing word the line was set up with.
uint16_t dos_line_timing();
// The timer's interrupt period from now on, as programmed (its divisor, 0
// for 65536): a message's frames go out as one run, with interrupts held off
// for all of them, only where no timer request can be lost meanwhile.
void dos_midi_timer_period(uint16_t divisor);
