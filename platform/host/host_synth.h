// The built-in sound module: FluidSynth with the SoundFonts named, or found
// (Debian's GS SoundFonts where they are installed), fed the bytes of the
// MIDI line as a module on the serial line would receive them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// FluidSynth's gain, as its -g option takes it; set before the module opens.
enum : int { synth_max_gain = 10 };
constexpr double synth_default_gain = 0.2;
void synth_set_gain(double gain);
// Whether a gain was set (-g was given).
bool synth_gain_set();
// A SoundFont to load, over those added before it (-s); set before the
// module opens. Without one, TAVRIK_SOUNDFONT names them, or they are found.
void synth_add_soundfont(const char* path);

// With --verbose: the module, opened on the audio device, names its SoundFonts
// on standard error.
void synth_say_soundfonts(bool say);
// The module for rendering by the caller (synth_render). False, with nothing
// left open, when FluidSynth cannot be loaded or no SoundFont can be.
bool synth_open();
// The module playing on the default audio device by itself. False, with
// nothing left open, as synth_open or when there is no audio device.
bool synth_open_audio_device();
// Why FluidSynth itself could not be loaded ("libfluidsynth.so.3: cannot
// open shared object file: ..."); null when it could, or was not tried.
const char* synth_library_failure();
// Why no SoundFont could be loaded: the file that cannot be read or is none,
// or where the search looked and what to install; null when they loaded.
const char* synth_soundfont_failure();
// The SoundFonts the open module loaded, the later over the earlier, as
// "A + B".
const char* synth_soundfonts();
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
