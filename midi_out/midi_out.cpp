#include "midi_out/midi_out.h"

#include "palmtop/palmtop.h"
#include "platform/platform.h"

uint16_t serial_base;
uint16_t tx_timing;

static const uint8_t stop_bits_lcr[3] = {0x00, 0x00, 0x04};
static const uint8_t parity_lcr[3] = {0x00, 0x08, 0x18};

uint16_t serial_open(int16_t port_index, uint32_t baud, uint8_t data_bits, uint8_t stop_bits,
                     uint8_t parity) {
    palmtop_prepare_serial();
    uint16_t base = (port_index < 0 || port_index >= 4) ? 0 : plat_serial_port_base(uint16_t(port_index));
    if (base == 0) return 0;
    uint16_t divisor = uint16_t(115200u / baud);
    plat_port_out(base + 3, 0x80);  // divisor latch access
    plat_port_out(base + 1, uint8_t(divisor >> 8));
    plat_port_out(base + 0, uint8_t(divisor));
    plat_port_out(base + 3, uint8_t(stop_bits_lcr[stop_bits] + data_bits + parity_lcr[parity] - 5));
    plat_port_out(base + 4, 0x03);  // DTR and RTS
    return base;
}
