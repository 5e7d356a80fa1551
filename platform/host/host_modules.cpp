/*
 * Each module has a library record and a table of calls. The loaded check fills the table, so it
 * must return true before a call goes through it.
 */
#include "platform/host/host_modules.h"

#ifndef TAVRIK_MODULES_LINKED
// With TAVRIK_DLOPEN=1 this is 0 and the modules are opened at run time.
#define TAVRIK_MODULES_LINKED !TAVRIK_DLOPEN
#endif
#if TAVRIK_MODULES_LINKED
#define MODULE_LOADED(record, CALLS, table) HOST_LIBRARY_FILLED(record, CALLS, HOST_LIBRARY_TAKE_LINKED, table, false)
#else
#define MODULE_LOADED(record, CALLS, table) HOST_LIBRARY_FILLED(record, CALLS, HOST_LIBRARY_TAKE_OPENED, table, true)
#endif

AlsaModuleCalls alsa_calls;
PngModuleCalls png_calls;

namespace {
HostLibrary alsa_module = {TAVRIK_ALSA_MODULE, own_module};
HostLibrary png_module = {TAVRIK_PNG_MODULE, own_module};
}  // namespace

bool alsa_module_loaded() { return MODULE_LOADED(alsa_module, ALSA_MODULE_CALLS, alsa_calls); }
// Null unless the load failed, which state -1 marks.
const char* alsa_module_failure() { return alsa_module.state == -1 ? alsa_module.failure : nullptr; }

bool png_module_loaded() { return MODULE_LOADED(png_module, PNG_MODULE_CALLS, png_calls); }
const char* png_module_failure() { return png_module.state == -1 ? png_module.failure : nullptr; }
