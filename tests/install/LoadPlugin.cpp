// Loads a plug-in by path as a media player does, with dlopen and every symbol bound at once, and
// checks that the engine library it needs came from the plug-in's own folder: a run path that
// pointed anywhere else (the build tree, LD_LIBRARY_PATH) would load a copy the host never
// installed. Usage: kelbry_load_plugin PLUGIN_PATH; exit 0 when loaded from there.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

namespace {

// The folder part of `path`, "." when it has none.
std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    free(resolved);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelbry_load_plugin PLUGIN_PATH\n");
        return 2;
    }
    const std::string plugin = argv[1];
    void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen(%s) failed: %s\n", plugin.c_str(), dlerror());
        return 1;
    }
    // Kelbry::Player::CreateAudioOutputDevice(), the one entry point a host looks up.
    if (dlsym(handle, "_ZN6Kelbry6Player23CreateAudioOutputDeviceEv") == nullptr) {
        std::fprintf(stderr, "%s has no CreateAudioOutputDevice: %s\n", plugin.c_str(), dlerror());
        return 1;
    }
    void* engine = dlopen("libKelbryEngine.so.0", RTLD_NOW | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (engine == nullptr || dlinfo(engine, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        std::fprintf(stderr, "the engine library is not loaded beside %s\n", plugin.c_str());
        return 1;
    }
    const std::string expected = RealPath(FolderOf(plugin));
    const std::string found = RealPath(FolderOf(map->l_name));
    if (found != expected) {
        std::fprintf(stderr, "the engine library came from %s, not from %s\n", map->l_name,
                     expected.c_str());
        return 1;
    }
    std::printf("loaded %s with the engine library beside it\n", plugin.c_str());
    dlclose(engine);
    dlclose(handle);
    return 0;
}
