// The render mode: the song played in virtual time through the built-in
// sound module into a sound file.
#pragma once
#include <stdint.h>

#include "platform/host/host_sound_file.h"

// After the song's last event the module rings on until its output falls
// below -90 dBFS, at most this long, and only then hears the tear-down.
enum : uint32_t { render_tail_most_frames = 10 * sound_rate };

// --tail=SECONDS: a tail of exactly this many frames instead of the ring-out.
void render_set_tail(uint64_t frames);

// The output frame at which a pass stamped with this virtual time plays.
uint64_t render_frame_at(uint64_t timer_counts);

struct VirtualRun;
// tavrik -o FILE SONG: 0, or 1 with the reason on standard error. The file's
// extension has been checked (sound_format_for).
int render_main(const char* path, const VirtualRun& run);
