// Time to load a song file into its image and build the track table.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "song/song_file.h"

// Carries the path from main to SongLoad, which the library calls with only its state.
static const char* song_path;

static void SongLoad(benchmark::State& state) {
    SongFile song = {};
    uint32_t size = 0;
    for (auto _ : state) {
        if (song_load(&song, song_path) != 0) {
            state.SkipWithError("the song does not load");
            break;
        }
        benchmark::DoNotOptimize(song.image);
        // Saved before song_free, for the byte rate after the loop.
        size = song.image_size;
        // Inside the timed loop, so the figure covers freeing as well as loading.
        song_free(&song);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(SongLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Removes the library's own options from argv, so that argv[1] below is the song.
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: song_load_bench SONG.mid [benchmark options]\n");
        return 2;
    }
    song_path = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
