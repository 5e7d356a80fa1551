// The MIDI output as the logic opens and feeds it, against the recording
// binding.
#include <gtest/gtest.h>

#include <algorithm>

#include "control/control.h"
#include "midi_out/midi_out.h"
#include "tests/harness.h"

namespace {

// The palmtop's serial set-up comes before the output is opened, also when
// the output then cannot be had.
TEST(MidiOutput, ThePalmtopIsPreparedBeforeTheOutputOpens) {
    for (MidiOpenResult result : {midi_open_ok, midi_no_serial_port}) {
        fresh_with_song(simple_song());
        rec.palmtop = true;
        rec.midi_open_result = result;
        const char* song = "song.mid";
        tavrik_start(MidiRequest{midi_serial_line, 0}, &song, 1, nullptr, nullptr);
        auto at = [](const char* name) {
            return std::find(rec.calls.begin(), rec.calls.end(), name) - rec.calls.begin();
        };
        EXPECT_LT(at("palmtop 4A01 0000"), at("midi_open 0 0")) << int(result);
        EXPECT_LT(at("midi_open 0 0"), std::ptrdiff_t(rec.calls.size()));
    }
}

// Every byte goes out first, then into the monitor, which counts it.
TEST(MidiOutput, ABytePassesTheMonitorAfterItIsSent) {
    record_reset();
    reset_monitor_state();
    uint32_t counted_when_sent = 99;
    rec.on_send = [&] { counted_when_sent = monitor_state.tx_byte_count; };
    midi_send(0xF8);
    EXPECT_EQ(record_sent_bytes(), std::vector<uint8_t>{0xF8});
    EXPECT_EQ(counted_when_sent, 0u);
    EXPECT_EQ(monitor_state.tx_byte_count, 1u);
}

}  // namespace
