// The render mode: the song played in virtual time through the built-in
// sound module into a sound file.
#pragma once
#include <stdint.h>

#include "platform/host/host_sound_file.h"

// After the tear-down the module runs on this long, so that its reverb dies away.
enum : uint32_t { render_tail_frames = sound_rate };

// The output frame at which a pass stamped with this virtual time plays.
uint64_t render_frame_at(uint64_t timer_counts);

struct VirtualRun;
// tavrik -o FILE SONG: 0, or 1 with the reason on standard error. The file's
// extension has been checked (sound_format_for).
int render_main(const char* path, const VirtualRun& run);
