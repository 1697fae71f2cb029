// Preloaded into a host (LD_PRELOAD) to record its memory just before it creates the plug-in's
// output device: the host's own baseline, before any of the plug-in's stream exists. Defines the
// plug-in's exported factory, records once, and calls through to the real one.
//
// KELBRY_RSS_PROBE_OUT names the file that receives "rss_kib=N hwm_kib=N", the resident set and
// its high-water mark at the first call, and at the host's exit "exit_hwm_kib=N", the high-water
// mark of its whole run (a host that leaves by _Exit, as kelbry-play does, is caught there too),
// all from /proc/self/status. (A parent's getrusage would not do: the peak it reports includes the
// parent's own memory, copied by the fork before the exec.)
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/intrusive_ptr.hpp>

#include "../interfaces/IAudioOutputDevice.h"

namespace {

// The factory's exported name; fixed, since hosts link against it.
constexpr const char* FactorySymbol = "_ZN6Kelbry6Player23CreateAudioOutputDeviceEv";

using Factory = boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> (*)();

long StatusKib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return -1;
    }
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

bool recorded = false;

void RecordBaseline() {
    const char* path = std::getenv("KELBRY_RSS_PROBE_OUT");
    if (recorded || !path) {
        return;
    }
    recorded = true;
    if (std::FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "rss_kib=%ld hwm_kib=%ld\n", StatusKib("VmRSS"), StatusKib("VmHWM"));
        std::fclose(out);
    }
}

bool peakRecorded = false;

void RecordPeak() {
    const char* path = std::getenv("KELBRY_RSS_PROBE_OUT");
    if (!recorded || peakRecorded || !path) {
        return;
    }
    peakRecorded = true;
    if (std::FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "exit_hwm_kib=%ld\n", StatusKib("VmHWM"));
        std::fclose(out);
    }
}

// Runs when the host exits normally, after its own static destructors.
__attribute__((destructor)) void RecordPeakAtExit() {
    RecordPeak();
}

} // namespace

// A host that leaves without running destructors: recorded, then the real _Exit.
extern "C" [[noreturn]] void _Exit(int status) noexcept {
    RecordPeak();
    using ExitFunction = void (*)(int);
    const auto real = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "_Exit"));
    if (real) {
        real(status);
    }
    std::abort();
}

KELBRY_PLUGIN_API boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice>
Kelbry::Player::CreateAudioOutputDevice() {
    RecordBaseline();
    static const auto real = reinterpret_cast<Factory>(dlsym(RTLD_NEXT, FactorySymbol));
    if (!real) {
        std::fprintf(stderr, "kelbry_rss_probe: %s not found: %s\n", FactorySymbol, dlerror());
        std::abort();
    }
    return real();
}
