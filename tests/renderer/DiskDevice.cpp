/*
 * Names a raw file after the running test and process, and directs SDL's disk driver to it through
 * environment variables. The object must therefore exist before SDL opens its audio device. Read()
 * and Size() open the file afresh on each call.
 */
#include "DiskDevice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace KelbryTest {

DiskDevice::DiskDevice(int delayMs) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    for (char& c : name) {
        // Parameterized tests have slashes in their names, which would otherwise act as
        // directories in the path.
        if (c == '/') {
            c = '_';
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp ? tmp : "/tmp") + "/kelbry-" + name + "-" + std::to_string(getpid()) +
           ".raw";
    std::remove(path.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    if (delayMs >= 0) {
        setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
    } else {
        // Clears a delay inherited from the environment or an earlier object.
        unsetenv("SDL_DISKAUDIODELAY");
    }
}

DiskDevice::~DiskDevice() {
    std::remove(path.c_str());
}

std::vector<unsigned char> DiskDevice::Read() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t DiskDevice::Size() const {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened at the end, so the position is the size; a missing file counts as 0.
    return in ? std::uint64_t(in.tellg()) : 0;
}

} // namespace KelbryTest
