// The sound library on SDL 2.0: hands out sound buffers that each open an SDL audio device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../../../engine/RefCountImpl.h"
#include "../../../interfaces/ISoundBufferOutput.h"
#include "../../../interfaces/ISoundBufferTiming.h"
#include "../../../interfaces/ISoundLib.h"
#include "../../../interfaces/ISoundLibDevices.h"
#include "../../../interfaces/PluginApi.h"

namespace Kelbry::Player {

// Holds no SDL state and does not bring SDL up: whoever uses it has announced an audio device to
// the engine's SDLManager first. Keeps the block duration, the chosen device's name and the
// reason of the last failed buffer. Safe to call from any thread.
class KELBRY_PLUGIN_API SoundLibSDL20 : public ISoundLib,
                                        public ISoundLibTiming,
                                        public ISoundLibDevices,
                                        public ISoundLibOutput {
public:
    int AddRef() const override;
    int GetRefCount() const override;
    int Release() const override;

    // Ignores both arguments; returns 0.
    int SetCooperativeLevel(void* handle, unsigned level) override;
    // Null for a null `desc` or format, a format the buffer would not play as given (see
    // SoundBufferSDL20::IsPlayableFormat), or a device SDL will not open: where the driver
    // allows one device only, while another buffer holds it. Opens the chosen device, or none
    // for host output.
    boost::intrusive_ptr<ISoundBuffer> CreateSoundBuffer(const SoundBufferDesc* desc) override;

    bool SetBlockDuration(std::int64_t microseconds) override;
    std::int64_t GetBlockDuration() override { return blockDuration.load(); }

    // SDL's output devices; SDL's audio subsystem must be up.
    std::vector<std::string> ListDevices() override;
    bool SelectDevice(const std::string& name, std::string* why) override;
    std::string SelectedDevice() const override;
    std::string LastCreateFailure() const override;

    void SetHostOutput(bool enabled) override { hostOutput.store(enabled); }
    bool GetHostOutput() const override { return hostOutput.load(); }

private:
    void SetFailure(std::string why);

    RefCountImpl refCount;
    std::atomic<std::int64_t> blockDuration{0};
    std::atomic<bool> hostOutput{false};
    mutable std::mutex mutex;
    std::string selected;    // guarded by mutex; "" for the default device
    std::string lastFailure; // guarded by mutex
};

} // namespace Kelbry::Player
