/*
 * Gives each capture a file name of its own and points SDL's disk driver at it through environment
 * variables, then reads the file back by that path.
 */
#include "DiskAudioCapture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include <gtest/gtest.h>

namespace Kelbry::Player::Test {
namespace {

std::string UniqueCapturePath() {
    // The counter separates captures within one process, the pid those of test processes running
    // side by side.
    static std::atomic<unsigned> counter{0};
    std::string name = "kelbry-audio";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name += std::string("-") + test->test_suite_name() + "-" + test->name();
    }
    // Names of parameterized tests contain '/', which would be taken as a folder in the path:
    // "Pulse/Plays" becomes "Pulse_Plays".
    for (char& c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        c = plain ? c : '_';
    }
    name += "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".raw";
    return (std::filesystem::temp_directory_path() / name).string();
}

} // namespace

DiskAudioCapture::DiskAudioCapture(unsigned delayMs) : path(UniqueCapturePath()) {
    environment.Set("SDL_AUDIODRIVER", "disk");
    environment.Set("SDL_DISKAUDIOFILE", path);
    environment.Set("SDL_DISKAUDIODELAY", std::to_string(delayMs));
}

DiskAudioCapture::~DiskAudioCapture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::uintmax_t DiskAudioCapture::Size() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // On failure file_size returns the largest uintmax_t, which would pass for a huge file.
    return error ? 0 : size;
}

std::vector<unsigned char> DiskAudioCapture::Read() const {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>());
}

} // namespace Kelbry::Player::Test
