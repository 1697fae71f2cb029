/*
 * Finds the FFmpeg module on disk, opens it with dlopen and hands out the table its entry point
 * returns. FfmpegModule builds the candidate paths from the running executable's folder, passes
 * them to LoadFfmpegModule and keeps the outcome, table or error, in statics guarded by one mutex.
 * LoadFfmpegModule itself remembers nothing, so a direct call goes through the search again.
 */
#include "decode/DecoderModule.h"

#include <climits>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <unistd.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

namespace {

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    // readlink writes no terminating null, so the length it returned sets the string's end.
    const std::string executable(path, std::size_t(length));
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? "." : executable.substr(0, slash);
}

} // namespace

std::vector<std::string> DecoderModulePaths() {
    const std::string dir = ExecutableDir();
    return {dir + "/" KELBRY_PLAY_MODULE_DIR "/" + FfmpegModuleFile, dir + "/" + FfmpegModuleFile};
}

const FfmpegModuleEntry& LoadFfmpegModule(const std::vector<std::string>& paths) {
    const std::string what = "FFmpeg's decoder module, which plays every file but plain WAV,";
    for (const std::string& path : paths) {
        // Only a path that fails this check passes the search on; a file that is there but does
        // not load or match throws, and later paths go untried.
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        // Never closed: decoders made by it may live until the exit.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = dlerror();
            throw PlayError(what + " cannot be loaded: " + (error ? error : path));
        }
        using EntryPoint = const FfmpegModuleEntry* (*)();
        const auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(module, FfmpegModuleSymbol));
        const FfmpegModuleEntry* entry = entryPoint ? entryPoint() : nullptr;
        // A missing symbol, a null table and another version all end here, before a caller can use
        // the table.
        if (!entry || entry->version != FfmpegModuleEntry::CurrentVersion) {
            throw PlayError(what + " at " + path + " is not the one this player was built with");
        }
        return *entry;
    }
    std::string tried;
    for (const std::string& path : paths) {
        // Two paths a and b read "a nor at b", completing "neither at" below.
        tried += (tried.empty() ? "" : " nor at ") + path;
    }
    throw PlayError(what + " is missing: it is neither at " + tried);
}

const FfmpegModuleEntry& FfmpegModule() {
    static std::mutex loading;
    static const FfmpegModuleEntry* loaded = nullptr;
    static std::optional<PlayError> failed;
    const std::lock_guard<std::mutex> lock(loading);
    if (loaded) {
        return *loaded;
    }
    if (failed) {
        throw *failed;
    }
    try {
        loaded = &LoadFfmpegModule(DecoderModulePaths());
    } catch (const PlayError& e) {
        // Only a PlayError is remembered; after any other exception both statics stay unset and
        // the next call tries again.
        failed = e;
        throw;
    }
    return *loaded;
}

} // namespace Kelbry::Play
