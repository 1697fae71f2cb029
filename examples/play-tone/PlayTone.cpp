// Plays one second of a 440 Hz tone on the default audio device through the Kelbry audio output
// plug-in, waits until it has played out, and releases the device. Exit status 0 when the tone
// played, 1 with one line on stderr when it could not.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <boost/exception/get_error_info.hpp>

#include <Player/Renderers/AudioRendererSDL/DeviceAudioError.h>
#include <engine/DataAudio.h>
#include <interfaces/IAudioOutputDevice.h>

using namespace Kelbry;

namespace {

constexpr std::uint32_t Rate = 44100;
constexpr std::uint8_t Channels = 2;
constexpr std::uint32_t ToneFrames = Rate; // one second
constexpr std::uint32_t ChunkFrames = 1024;
constexpr double Pi = 3.14159265358979323846;

// Hands the renderer the tone in chunks of ChunkFrames frames, then nothing. The renderer calls
// it with its data lock held (on the host's thread inside Initialize, on its playback thread
// after): it computes the next chunk and never blocks.
class ToneSource : public Player::IAudioDataProvider {
public:
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override {
        if (nextFrame == ToneFrames) {
            return nullptr;
        }
        const std::uint32_t frames = std::min(ChunkFrames, ToneFrames - nextFrame);
        boost::intrusive_ptr<Proc::DataAudio> chunk =
            Proc::DataAudio::Create(Rate, Proc::SampleFormatS16, 16, Channels, frames);
        auto* samples = reinterpret_cast<std::int16_t*>(chunk->Data());
        for (std::uint32_t frame = 0; frame < frames; ++frame, ++nextFrame) {
            const double phase = 2 * Pi * 440.0 * nextFrame / Rate;
            const auto sample = static_cast<std::int16_t>(8000 * std::sin(phase));
            for (std::uint8_t channel = 0; channel < Channels; ++channel) {
                *samples++ = sample;
            }
        }
        return chunk;
    }

private:
    std::uint32_t nextFrame = 0;
};

// Told on the playback thread once everything the source gave has played; wakes main().
class EndSignal : public Player::IAudioRenderDoneListner {
public:
    void OnRenderDone() override {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }

    // False when the end has not come within `limit`.
    bool WaitFor(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return done; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false; // guarded by mutex
};

} // namespace

int main() {
    ToneSource source;
    EndSignal end;
    try {
        // The device holds the renderer; each interface pointer keeps it alive on its own.
        boost::intrusive_ptr<Player::IAudioOutputDevice> device = Player::CreateAudioOutputDevice();
        boost::intrusive_ptr<Player::IAudioRenderer> renderer = device->GetRenderer();
        boost::intrusive_ptr<Player::IAudioRendererControl> control = device->GetControl();
        // Reads the first chunk and opens the audio device in its format.
        if (!renderer->Initialize(&source, &end)) {
            std::fprintf(stderr, "play-tone: the audio device could not be opened\n");
            return 1;
        }
        control->SetVolume(80); // 0 to 100
        renderer->Start();
        // The tone lasts a second; a device that stalls must not keep us waiting for ever.
        if (!end.WaitFor(std::chrono::seconds(10))) {
            std::fprintf(stderr, "play-tone: the tone did not play out within 10 s\n");
            return 1;
        }
        std::printf("play-tone: played to %lld us\n", renderer->GetCurrentPosition());
        renderer->Stop();
        // Dropping the last reference releases the device; source and end outlive it.
    } catch (const Player::DeviceAudioError& error) {
        // What failed travels as an error-info record.
        const std::string* what = boost::get_error_info<ErrorDescription>(error);
        std::fprintf(stderr, "play-tone: no sound output: %s\n",
                     what ? what->c_str() : "no description");
        return 1;
    }
    return 0;
}
