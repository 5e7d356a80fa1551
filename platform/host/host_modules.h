// tavrik's own modules: the code that needs libasound (the ALSA outputs and
// their list, the monitor's ALSA inputs) and the code that needs libpng (the
// screenshots), each a shared object of its own that the program loads the
// first time a mode uses it, so that the other modes start without those
// libraries. Built with
// TAVRIK_DLOPEN=0 that code is linked into the program instead, as it is into
// the tests that build it in (TAVRIK_MODULES_LINKED=1).
//
// A mode calls through the tables once the module has loaded:
//   if (alsa_module_loaded()) alsa_calls.host_alsa_close();
#pragma once
#include "platform/host/host_alsa.h"
#include "platform/host/host_library.h"
#include "platform/host/host_png.h"

#define ALSA_MODULE_CALLS(X)                                                                                  \
    X(host_alsa_open) X(host_alsa_send) X(host_alsa_close) X(host_alsa_describe) X(host_alsa_error_text)     \
    X(host_alsa_quiet) X(host_alsa_list) X(host_rawmidi_open) X(host_rawmidi_send) X(host_rawmidi_drain)     \
    X(host_rawmidi_close) X(host_alsa_input_open) X(host_rawmidi_input_open) X(host_alsa_input_descriptors)  \
    X(host_alsa_input_read) X(host_alsa_input_describe) X(host_alsa_input_close)
struct AlsaModuleCalls {
    ALSA_MODULE_CALLS(HOST_LIBRARY_SLOT)
};
extern AlsaModuleCalls alsa_calls;
// Loads tavrik-alsa.so the first time; false when it cannot, with the reason
// in alsa_module_failure().
bool alsa_module_loaded();
const char* alsa_module_failure();

#define PNG_MODULE_CALLS(X) X(host_png_write)
struct PngModuleCalls {
    PNG_MODULE_CALLS(HOST_LIBRARY_SLOT)
};
extern PngModuleCalls png_calls;
bool png_module_loaded();
const char* png_module_failure();
