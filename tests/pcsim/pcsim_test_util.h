// Helpers shared by the emulated PC's tests.
#pragma once
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/pcsim/line_decoder.h"
#include "tools/pcsim/machine.h"

// The writes of a sender that writes the line control register once per bit,
// `bit_us` apart, for each byte, with `gap_us` of mark between frames.
std::vector<LineWrite> frames_to_writes(const std::vector<uint8_t>& bytes, double first_us, double bit_us = 32,
                                        double gap_us = 0);
// What the MPU-401's MIDI OUT sent, as frames of the line that it drives.
std::vector<DecodedFrame> mpu401_frames(const PcResult& r);
std::string fixture(const std::string& name);  // path of an assembled test program
// Options for running a test program; console output kept, not printed.
PcOptions fixture_options(const std::string& name, double speed = 8);
// A one-bit grey 640 x 200 PNG (the emulator's or the host build's screenshot) as
// 200 lines of 80 bytes; empty for any other file.
std::vector<uint8_t> read_png_bitmap(const std::string& path);
// The bytes of decoded frames, and of what the MPU-401 sent, without their times.
std::vector<uint8_t> decoded_bytes(const std::vector<DecodedFrame>& frames);
std::vector<uint8_t> mpu401_sent(const PcResult& r);
