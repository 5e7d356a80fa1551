// The palmtop PC's extra BIOS calls; on any other machine they do nothing.
#pragma once
#include <stdint.h>

bool palmtop_present();
void palmtop_prepare_serial();
uint16_t palmtop_setting(uint16_t value);
