// A host on the far side of the plug-in's shared library: what the library throws is caught by each
// of its types, with its error-info records readable, and the interfaces it hands out cast into
// one another, while the library keeps its Boost and engine typeinfo to itself. The construction
// failure is made by this program defining the exported sound library factory itself, which the
// dynamic linker then binds the library's own call to.
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "../../Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "../../Player/Renderers/AudioRendererSDL/PlayerDevices.h"
#include "../../Player/Renderers/AudioRendererSDL/PlayerDevicesSDL20.h"
#include "../../interfaces/IAudioOutputDevice.h"
#include "../../interfaces/IAudioOutputDeviceSelection.h"
#include "../../interfaces/IAudioRenderer.h"
#include "../../interfaces/IAudioRendererControl.h"

namespace {
// While set, the factory below has no sound library to give. Main thread only.
bool noSoundLib = false;
} // namespace

namespace Kelbry::Player {
boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return noSoundLib ? nullptr : PVImplSDL20::CreateSoundLib();
}
} // namespace Kelbry::Player

namespace Kelbry::Player {
namespace {

class PluginBoundary : public ::testing::Test {
protected:
    void TearDown() override { noSoundLib = false; }

    // Creates a device with no sound library to be had and hands what is thrown to `check`,
    // having caught it as `Caught`; fails if nothing is thrown, or something else.
    template <class Caught, class Check> void CatchFailedCreate(Check check) {
        noSoundLib = true;
        try {
            CreateAudioOutputDevice();
            ADD_FAILURE() << "CreateAudioOutputDevice() did not throw";
        } catch (const Caught& error) {
            check(error);
        } catch (...) {
            ADD_FAILURE() << "CreateAudioOutputDevice() threw something else";
        }
        noSoundLib = false;
    }
};

TEST_F(PluginBoundary, DeviceAudioErrorIsCaughtByEachOfItsTypesWithItsRecords) {
    CatchFailedCreate<DeviceAudioError>([](const DeviceAudioError& error) {
        const std::string* method = boost::get_error_info<PlayerException::MethodName>(error);
        const std::string* description = boost::get_error_info<ErrorDescription>(error);
        ASSERT_NE(method, nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*method, "AudioRendererSDL::AudioRendererSDL()");
        EXPECT_EQ(*description, "CreateSoundLib FAILED");
        EXPECT_NE(boost::get_error_info<ErrorCallStack>(error), nullptr);
    });
    CatchFailedCreate<PlayerException>([](const PlayerException& error) {
        EXPECT_NE(dynamic_cast<const DeviceAudioError*>(&error), nullptr);
    });
    CatchFailedCreate<Exception>([](const Exception&) {});
    CatchFailedCreate<boost::exception>([](const boost::exception& error) {
        EXPECT_NE(boost::diagnostic_information(error).find("CreateSoundLib FAILED"),
                  std::string::npos);
    });
    CatchFailedCreate<std::exception>([](const std::exception&) {});
}

TEST_F(PluginBoundary, InterfacesFromTheLibraryCastIntoOneAnother) {
    boost::intrusive_ptr<IAudioOutputDevice> device = CreateAudioOutputDevice();
    ASSERT_TRUE(device);
    boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
    boost::intrusive_ptr<IAudioRendererControl> control = device->GetControl();
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(control);
    EXPECT_EQ(dynamic_cast<IAudioRendererControl*>(renderer.get()), control.get());
    // The optional interfaces are reached from either of the renderer's.
    auto* selection = dynamic_cast<IAudioOutputDeviceSelection*>(renderer.get());
    EXPECT_NE(selection, nullptr);
    EXPECT_EQ(dynamic_cast<IAudioOutputDeviceSelection*>(control.get()), selection);
    EXPECT_NE(dynamic_cast<IRefCountable*>(device.get()), nullptr);
    EXPECT_EQ(dynamic_cast<IAudioOutputDevice*>(static_cast<IRefCountable*>(renderer.get())),
              nullptr);
}

} // namespace
} // namespace Kelbry::Player
