/*
 * Offers a renderer one short chunk as a whole stream, so that Initialize's result speaks for the
 * device and not for a track's format.
 */
#include "output/DeviceProbe.h"

#include "engine/DataAudio.h"

namespace Kelbry::Play {

namespace {

constexpr std::uint32_t ProbeRate = 44100;
constexpr std::uint8_t ProbeChannels = 2;
constexpr std::uint32_t ProbeFrames = 1024;

} // namespace

bool DeviceProbe::Opens(Player::IAudioRenderer& renderer) {
    // Reset first, so that one probe can be used again.
    handed = false;
    return renderer.Initialize(this, this);
}

boost::intrusive_ptr<Proc::IDataAudio> DeviceProbe::ReadAudio() {
    if (handed) {
        return nullptr;
    }
    handed = true;
    return Proc::DataAudio::Create(ProbeRate, Proc::SampleFormatS16, 16, ProbeChannels,
                                   ProbeFrames);
}

} // namespace Kelbry::Play
