// The built-in sound module: FluidSynth with Debian's GS SoundFonts, fed the
// bytes of the MIDI line as a module on the serial line would receive them.
#pragma once
#include <stdint.h>

// FluidSynth's gain, as its -g option takes it; set before the module opens.
enum : int { synth_max_gain = 10 };
constexpr double synth_default_gain = 0.2;
void synth_set_gain(double gain);

// The module for rendering by the caller (synth_render). False, with nothing
// left open, when no SoundFont is installed.
bool synth_open();
// The module playing on the default audio device by itself. False, with
// nothing left open, when there is no SoundFont or no audio device.
bool synth_open_audio_device();
// On the audio device: waits while the last notes and the reverb die away
// (half a second), as a module goes on sounding after the player ends. Call
// it before synth_close after playback; nothing to wait for otherwise.
void synth_ring_out();
void synth_close();
bool synth_is_open();

// One byte off the MIDI line, applied at once. Not for signal handlers: the
// synth takes a lock.
void synth_line_byte(uint8_t byte);
// The next `count` frames of the module's output, as floats of full scale 1.
void synth_render(float* left, float* right, uint32_t count);
