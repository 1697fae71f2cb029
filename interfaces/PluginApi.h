// Included by hosts: symbol export for the audio output plug-in: only what carries this macro is
// visible to hosts.
#pragma once

#if defined(_WIN32)
#define KELBRY_PLUGIN_API
#else
#define KELBRY_PLUGIN_API __attribute__((visibility("default")))
#endif
