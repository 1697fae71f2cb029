// The renderer fuzzer on a real device: the scripted host against the renderer playing into SDL's
// disk driver, for what only a device shows (its callback's waits, its open and close, its
// thread). Each input opens a device and sleeps through timer periods: a few inputs a second.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../../engine/SDLManager.h"
#include "HostScript.h"

namespace {

constexpr auto MaxSleepPerInput = std::chrono::milliseconds(150);

class DiskDeviceTime final : public KelbryFuzz::DeviceTime {
public:
    void Play(std::uint8_t amount) override { wanted = std::chrono::milliseconds(amount % 120); }
    // The playback thread wakes every 100 ms, or at a seek; the device plays in real time.
    void Settle() override {
        const auto slept = std::min(wanted, MaxSleepPerInput - sleptTotal);
        std::this_thread::sleep_for(slept);
        sleptTotal += slept;
    }

private:
    std::chrono::milliseconds wanted{0};
    std::chrono::milliseconds sleptTotal{0};
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The disk driver, as fast as the data comes, into nowhere.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    // SDL's audio stays up between inputs: this announcement is never withdrawn.
    Kelbry::Player::SDLManager::Get()->OnAudioDeviceCreate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiskDeviceTime time;
    KelbryFuzz::RunScript(data, size, time);
    return 0;
}
