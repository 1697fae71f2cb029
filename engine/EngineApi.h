// Included by hosts: symbol export for the engine library: everything else in it stays hidden.
#pragma once

#if defined(_WIN32)
#define KELBRY_ENGINE_API
#else
#define KELBRY_ENGINE_API __attribute__((visibility("default")))
#endif
