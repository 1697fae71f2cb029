// A host that catches the plug-in's DeviceAudioError by its type, built from the installed headers
// alone. It makes the failure itself: its own definition of the plug-in's exported sound library
// factory, which the dynamic linker binds the plug-in's call to, has no sound library to give
// (the sound layer's interface is not installed: only the factory's name is needed here).
// Exit status 0 when CreateAudioOutputDevice threw DeviceAudioError with its description.
#include <cstdio>
#include <string>

#include <boost/exception/get_error_info.hpp>

#include <Player/Renderers/AudioRendererSDL/DeviceAudioError.h>
#include <interfaces/IAudioOutputDevice.h>

namespace Kelbry::Player {
class ISoundLib;
// The reference count's hooks for the incomplete type, which the returned pointer's destructor
// names; the pointer is null, so they are never called.
void intrusive_ptr_add_ref(ISoundLib*) {}
void intrusive_ptr_release(ISoundLib*) {}
boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return {};
}
} // namespace Kelbry::Player

int main() {
    using namespace Kelbry;
    try {
        Player::CreateAudioOutputDevice();
        std::fprintf(stderr, "CreateAudioOutputDevice() did not throw\n");
    } catch (const Player::DeviceAudioError& error) {
        const std::string* description = boost::get_error_info<ErrorDescription>(error);
        if (description == nullptr) {
            std::fprintf(stderr, "DeviceAudioError without a description\n");
            return 1;
        }
        std::printf("caught DeviceAudioError: %s\n", description->c_str());
        return 0;
    } catch (...) {
        std::fprintf(stderr, "CreateAudioOutputDevice() threw something else\n");
    }
    return 1;
}
