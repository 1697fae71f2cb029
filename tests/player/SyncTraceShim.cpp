// Loaded into kelbry-play with LD_PRELOAD by the render tests: a line for each fsync, fdatasync,
// rename and link the player makes goes to the file KELBRY_SYNC_TRACE names ("fsync PATH",
// "rename FROM TO"), and then the call is made as it would have been. Its calls are exported
// whatever the build hides by default.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void Trace(const std::string& line) {
    const char* path = std::getenv("KELBRY_SYNC_TRACE");
    if (!path) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : "?";
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    Trace("fsync " + PathOf(fd));
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    Trace("fdatasync " + PathOf(fd));
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    Trace(std::string("rename ") + from + " " + to);
    return real(from, to);
}

extern "C" __attribute__((visibility("default"))) int link(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("link");
    Trace(std::string("link ") + from + " " + to);
    return real(from, to);
}
