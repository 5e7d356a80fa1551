// How often the tick thread wakes for a short song in real time: once for
// every interrupt, and sleeping through the idle ones, as the player runs.
// The sleeping thread should wake for the passes that send or end something
// (at most 20 for this song), the other for each of its interrupts (more
// than 100). Both figures move with the machine's load, so they are measured
// here and not asserted by the tests.
//
//   build/bench/idle_sleeps [RUNS]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "tests/support/idle_play.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    if (runs < 1) {
        fprintf(stderr, "usage: idle_sleeps [RUNS]\n");
        return 2;
    }
    std::string song = idle_sleep_song();
    std::vector<uint64_t> woken[2];
    uint64_t interrupts = 0;
    bool same = true;
    for (int r = 0; r < runs; ++r) {
        IdlePlay every = play_idle_sleep_song(song, true), sleeping = play_idle_sleep_song(song, false);
        if (!every.played || !sleeping.played) {
            fprintf(stderr, "idle_sleeps: the song did not play\n");
            return 1;
        }
        same = same && every.passes == sleeping.passes;
        woken[0].push_back(every.sleeps);
        woken[1].push_back(sleeping.sleeps);
        interrupts = sleeping.interrupts;
    }
    for (auto& w : woken) std::sort(w.begin(), w.end());
    auto median = [](const std::vector<uint64_t>& w) { return static_cast<unsigned long long>(w[w.size() / 2]); };
    printf("%llu interrupts; wake-ups over %d runs (min / median / max):\n", static_cast<unsigned long long>(interrupts),
           runs);
    printf("  waking for every interrupt:    %llu / %llu / %llu (aim: more than 100)\n",
           static_cast<unsigned long long>(woken[0].front()), median(woken[0]),
           static_cast<unsigned long long>(woken[0].back()));
    printf("  sleeping through idle ones:    %llu / %llu / %llu (aim: at most 20)\n",
           static_cast<unsigned long long>(woken[1].front()), median(woken[1]),
           static_cast<unsigned long long>(woken[1].back()));
    printf("  bytes on the same passes both ways: %s\n", same ? "yes" : "NO");
    bool met = same && woken[0][woken[0].size() / 2] > 100 && woken[1][woken[1].size() / 2] <= 20;
    return met ? 0 : 1;
}
