#include "tools/pcsim/line_decoder.h"

#include <algorithm>

namespace {

struct Line {
    const std::vector<LineWrite>& writes;

    // Index of the last write at or before `us`, or -1 (the line at rest).
    long last_write_at(double us) const {
        auto it = std::upper_bound(writes.begin(), writes.end(), us,
                                   [](double t, const LineWrite& w) { return t < w.us; });
        return long(it - writes.begin()) - 1;
    }
    bool space_at(double us) const {
        long i = last_write_at(us);
        return i >= 0 && writes[size_t(i)].space;
    }
    // The first write from index `from` on that changes the level away from
    // `space`; writes.size() when there is none.
    size_t next_change(size_t from, bool space) const {
        while (from < writes.size() && writes[from].space == space) from++;
        return from;
    }
};

void measure_bits(const Line& line, size_t start_write, double bit_us, DecodedFrame* frame) {
    // Once per bit: the ten writes of the frame lie within its ten bit times,
    // one in each.
    double end = frame->start_us + 9.5 * bit_us;
    size_t last = start_write;
    while (last + 1 < line.writes.size() && line.writes[last + 1].us < end) last++;
    frame->bits_measured = 0;
    if (last - start_write != 9) return;
    for (int k = 0; k < 9; k++) frame->bit_us[k] = line.writes[start_write + k + 1].us - line.writes[start_write + k].us;
    frame->bits_measured = 9;
}

}  // namespace

std::vector<DecodedFrame> decode_line(const std::vector<LineWrite>& writes, double bit_us) {
    Line line{writes};
    std::vector<DecodedFrame> frames;
    bool space = false;  // the level after writes[i - 1]
    size_t i = 0;
    while (true) {
        // Hunt for a mark-to-space edge.
        if (space) i = line.next_change(i, true), space = false;
        i = line.next_change(i, false);
        if (i >= writes.size()) break;
        space = true;
        DecodedFrame f{};
        f.start_us = writes[i].us;
        size_t start_write = i;
        if (!line.space_at(f.start_us + 0.5 * bit_us)) {
            i++;  // a glitch shorter than half a bit: not a start bit
            continue;
        }
        for (int bit = 0; bit < 8; bit++) {
            if (!line.space_at(f.start_us + (1.5 + bit) * bit_us)) f.byte |= uint8_t(1u << bit);
        }
        double stop_us = f.start_us + 9.5 * bit_us;
        f.framing_error = line.space_at(stop_us);
        measure_bits(line, start_write, bit_us, &f);
        frames.push_back(f);
        // Go on from the level at the stop bit's sample.
        long at = line.last_write_at(stop_us);
        i = size_t(at + 1);
        space = f.framing_error;
    }
    return frames;
}

BitStats bit_stats(const std::vector<DecodedFrame>& frames) {
    BitStats s;
    double sum = 0;
    for (const DecodedFrame& f : frames) {
        if (f.bits_measured == 0) {
            s.unmeasured_frames++;
            continue;
        }
        for (int k = 0; k < f.bits_measured; k++) {
            double b = f.bit_us[k];
            if (s.bits == 0 || b < s.min_us) s.min_us = b;
            if (s.bits == 0 || b > s.max_us) s.max_us = b;
            sum += b;
            s.bits++;
        }
    }
    if (s.bits) s.mean_us = sum / double(s.bits);
    return s;
}
