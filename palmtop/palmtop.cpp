#include "palmtop/palmtop.h"

#include "platform/platform.h"

// Asked on every call: the answer is not remembered.
bool palmtop_present() { return plat_palmtop_check(); }

void palmtop_prepare_serial() {
    if (!palmtop_present()) return;
    plat_palmtop_call(0x4A00, 0);
    plat_palmtop_call(0x4900, 0);
    plat_palmtop_call(0x4A01, 0);
}

uint16_t palmtop_setting(uint16_t value) {
    uint16_t previous = 0;
    if (palmtop_present()) {
        previous = plat_palmtop_setting_word();
        // AH = 46h, AL = low byte of the setting word just read, BX = new value.
        plat_palmtop_call(uint16_t(0x4600 | (previous & 0xFF)), value);
    }
    return previous;
}
