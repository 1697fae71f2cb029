// Included by hosts: the host's source of decoded audio.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "IDataAudio.h"

namespace Kelbry::Player {

class IAudioDataProvider {
public:
    // The next chunk, or null when none is available now (the renderer writes silence and asks
    // again at its next refill). Called with the renderer's data lock held, on the host's thread
    // inside Initialize and on the playback thread otherwise: return quickly.
    virtual boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() = 0;

protected:
    virtual ~IAudioDataProvider() = default;
};

} // namespace Kelbry::Player
