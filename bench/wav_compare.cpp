// Compares a song rendered by `tavrik -o` with the same song rendered by
// another synth front end: loudness over the song, and the ratio of their
// durations, found by following the music through the song.
//   wav_compare TAVRIK.wav OTHER.wav
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/host_render.h"

namespace {

struct Audio {
    size_t frames = 0;
    std::vector<double> energy_prefix;  // [i]: the sum of squares of both channels over frames 0 to i - 1
};

bool load(const char* path, Audio* a) {
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 44 || file.compare(0, 4, "RIFF") != 0) return false;
    // The other front end may write other chunks first: find "data".
    size_t at = 12;
    while (at + 8 <= file.size() && file.compare(at, 4, "data") != 0)
        at += 8 + (uint8_t(file[at + 4]) | uint8_t(file[at + 5]) << 8 | uint8_t(file[at + 6]) << 16 |
                   uint32_t(uint8_t(file[at + 7])) << 24);
    if (at + 8 > file.size()) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + at + 8;
    size_t frames = (file.size() - at - 8) / 4;
    a->frames = frames;
    a->energy_prefix.assign(frames + 1, 0);
    for (size_t i = 0; i < frames; ++i, p += 4) {
        double l = int16_t(p[0] | p[1] << 8) / 32768.0, r = int16_t(p[2] | p[3] << 8) / 32768.0;
        a->energy_prefix[i + 1] = a->energy_prefix[i] + l * l + r * r;
    }
    return true;
}

double rms_dbfs(const Audio& a, size_t frames) {
    if (frames > a.frames) frames = a.frames;
    double ms = frames ? a.energy_prefix[frames] / (2.0 * double(frames)) : 0;
    return 10 * log10(ms + 1e-30);
}

// Log energy in steps of `hop` frames: the shape of the music in time.
const size_t hop = 441;  // 10 ms
std::vector<double> envelope(const Audio& a) {
    std::vector<double> env(a.frames / hop);
    for (size_t i = 0; i < env.size(); ++i) {
        double e = a.energy_prefix[(i + 1) * hop] - a.energy_prefix[i * hop];
        env[i] = log10(e + 1e-9);
    }
    return env;
}

// Normalised correlation of `a` from `from` with `b` from `at`, `length` steps.
double correlation(const std::vector<double>& a, size_t from, const std::vector<double>& b, size_t at, size_t length) {
    double mean_a = 0, mean_b = 0;
    for (size_t i = 0; i < length; ++i) {
        mean_a += a[from + i];
        mean_b += b[at + i];
    }
    mean_a /= double(length);
    mean_b /= double(length);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < length; ++i) {
        double x = a[from + i] - mean_a, y = b[at + i] - mean_b;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / sqrt(aa * bb) : -1;
}

struct Match {
    double at;  // in steps of b, between steps where the peak lies between
    double score;
};

// Where the stretch of `a` from `from` best matches `b`, within `reach`
// steps of `guess`.
Match best_match(const std::vector<double>& a, size_t from, size_t length, const std::vector<double>& b, long guess,
                 long reach) {
    Match best{double(guess), -2};
    std::vector<double> c(size_t(2 * reach + 1), -2);
    for (long d = -reach; d <= reach; ++d) {
        long at = guess + d;
        if (at < 0 || size_t(at) + length > b.size()) continue;
        c[size_t(d + reach)] = correlation(a, from, b, size_t(at), length);
        if (c[size_t(d + reach)] > best.score) best = Match{double(at), c[size_t(d + reach)]};
    }
    size_t k = size_t(long(best.at) - guess + reach);
    if (k > 0 && k + 1 < c.size() && c[k - 1] > -2 && c[k + 1] > -2) {
        double denominator = c[k - 1] - 2 * c[k] + c[k + 1];
        if (denominator < 0) best.at += 0.5 * (c[k - 1] - c[k + 1]) / denominator;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    Audio t, o;
    if (argc != 3 || !load(argv[1], &t) || !load(argv[2], &o)) {
        fprintf(stderr, "usage: wav_compare TAVRIK.wav OTHER.wav (16-bit stereo WAV files)\n");
        return 2;
    }
    size_t song = t.frames > sound_rate ? t.frames - sound_rate : 0;  // rendered with --tail=1
    std::vector<double> et = envelope(t), eo = envelope(o);
    // Follow the music through the song: windows of 4 s every 2 s, each
    // looked for near where the one before was found; then the straight
    // line through the pairs of times gives the ratio of the tempos.
    const size_t window = size_t(4.0 * sound_rate / hop), step = window / 2;
    const long first_reach = long(0.5 * sound_rate / hop), reach = long(0.04 * sound_rate / hop);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, worst = 1;
    int n = 0;
    long lag = 0;
    for (size_t from = step; from + window <= song / hop; from += step) {
        Match m = best_match(et, from, window, eo, long(from) + lag, n == 0 ? first_reach : reach);
        if (m.score < 0.5) continue;  // silence or a passage too plain to place
        lag = long(lrint(m.at)) - long(from);
        double x = double(from), y = m.at;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        if (m.score < worst) worst = m.score;
        ++n;
    }
    double slope = n >= 2 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    double ratio = slope > 0 ? 1 / slope : 0;
    size_t other_song = ratio > 0 ? size_t(double(song) / ratio) : o.frames;
    printf("song %.3f s (file %.3f s, other's file %.3f s)  duration ratio %.5f over %d windows (worst match %.2f)  "
           "RMS over the song: tavrik %.1f dBFS, other %.1f dBFS\n",
           double(song) / sound_rate, double(t.frames) / sound_rate, double(o.frames) / sound_rate, ratio, n,
           n ? worst : 0.0, rms_dbfs(t, song), rms_dbfs(o, other_song));
    return n >= 2 ? 0 : 1;
}
