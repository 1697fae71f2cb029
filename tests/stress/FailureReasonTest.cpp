// What a host reads when a stream cannot be set up, and the choice of device on drivers that offer
// one device only: every failed Initialize leaves a reason that names SDL's message or the format
// and the bound it broke, an unknown device name is refused with a reason and changes nothing, and
// a successful set-up clears the reason.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../../interfaces/IAudioOutputDeviceSelection.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "ScopedEnvironment.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Kelbry::Player::Test::ScopedEnvironment;

namespace {

const Format Stereo{44100, 1, 2};

IAudioOutputDeviceSelection* Selection(const ProofHost& host) {
    return dynamic_cast<IAudioOutputDeviceSelection*>(host.renderer.get());
}

struct Refusal {
    const char* name;
    const char* driver; // SDL_AUDIODRIVER, "" for the disk capture's own
    const char* file;   // SDL_DISKAUDIOFILE, "" for the capture's
    Format format;
    std::uint64_t frames;
    // Each must appear in the reason.
    std::vector<std::string> says;
};

void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

class InitializeFailure : public ::testing::TestWithParam<Refusal> {};

TEST_P(InitializeFailure, TheHostReadsWhyAndASuccessfulSetUpClearsIt) {
    const Refusal& c = GetParam();
    Watchdog watchdog(30s, c.name);
    DiskDevice disk(0);
    std::string reason;
    {
        std::optional<ScopedEnvironment> broken(std::in_place);
        if (*c.driver) {
            broken->Set("SDL_AUDIODRIVER", c.driver);
        }
        if (*c.file) {
            broken->Set("SDL_DISKAUDIOFILE", c.file);
        }
        ProofHost host(c.format, c.frames, {1024});
        IAudioOutputDeviceSelection* selection = Selection(host);
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->LastFailure(), "");
        EXPECT_FALSE(host.renderer->Initialize(&host.provider, &host.listener));
        reason = selection->LastFailure();
        for (const std::string& part : c.says) {
            EXPECT_NE(reason.find(part), std::string::npos)
                << "'" << part << "' not in: " << reason;
        }
        // SDL's own message after a refused subsystem tells nothing.
        EXPECT_EQ(reason.find("not initialized"), std::string::npos) << reason;
    }
    ProofHost fresh(Stereo, 4410, {1024});
    ASSERT_TRUE(fresh.renderer->Initialize(&fresh.provider, &fresh.listener)) << reason;
    EXPECT_EQ(Selection(fresh)->LastFailure(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, InitializeFailure,
    ::testing::Values(
        Refusal{"UnknownDriver",
                "kelbry-no-such-driver",
                "",
                Stereo,
                4410,
                {"audio subsystem is not running", "kelbry-no-such-driver"}},
        Refusal{"DiskFileInAMissingFolder",
                "",
                "/nonexistent-kelbry-folder/out.raw",
                Stereo,
                4410,
                {"SDL_OpenAudioDevice(default device) failed on the disk driver: ",
                 "/nonexistent-kelbry-folder/out.raw"}},
        Refusal{"NineChannels",
                "",
                "",
                Format{44100, 1, 9},
                4410,
                {"s16 (index 1, 16 bits), 9 channels, 44100 Hz",
                 "the channel count 9 is outside 1 to 8"}},
        Refusal{"RateBelowTheFloor",
                "",
                "",
                Format{500, 3, 1},
                500,
                {"f32 (index 3, 32 bits), 1 channel, 500 Hz",
                 "the sample rate 500 is outside 1000 to 768000"}},
        Refusal{"NoFirstChunk", "", "", Stereo, 0, {"the provider returned no first chunk"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(InitializeFailure, WithoutAListenerTheReasonSaysSo) {
    DiskDevice disk(0);
    ProofHost host(Stereo, 4410, {1024});
    EXPECT_FALSE(host.renderer->Initialize(&host.provider, nullptr));
    EXPECT_EQ(Selection(host)->LastFailure(), "Initialize refused: no listener");
}

// The disk driver offers its default device alone, under SDL's one name for it.
TEST(DeviceChoice, OneDeviceDriverListsItsDefaultAndRefusesOtherNames) {
    Watchdog watchdog(30s, "device choice on the disk driver");
    DiskDevice disk(0);
    ProofHost host(Stereo, 44100, {1024});
    IAudioOutputDeviceSelection* selection = Selection(host);
    ASSERT_NE(selection, nullptr);
    const std::vector<std::string> names = selection->ListOutputDevices();
    ASSERT_EQ(names.size(), 1u);

    EXPECT_FALSE(selection->SelectOutputDevice("Kelbry Missing Speakers"));
    const std::string why = selection->LastFailure();
    EXPECT_NE(why.find("no output device named \"Kelbry Missing Speakers\" on SDL's disk driver"),
              std::string::npos)
        << why;
    EXPECT_EQ(selection->SelectedOutputDevice(), "");

    ASSERT_TRUE(selection->SelectOutputDevice(names[0]));
    EXPECT_EQ(selection->SelectedOutputDevice(), names[0]);
    EXPECT_EQ(selection->LastFailure(), "");
    // The choice holds for every later stream of the renderer.
    ProofHost first(Stereo, 22050, {700}, host.device);
    ProofHost second(Stereo, 22050, {500}, host.device);
    for (ProofHost* next : {&first, &second}) {
        ASSERT_TRUE(next->renderer->Initialize(&next->provider, &next->listener))
            << selection->LastFailure();
        next->renderer->Start();
        ASSERT_TRUE(next->WaitForEnd());
        EXPECT_EQ(selection->SelectedOutputDevice(), names[0]);
    }
    ASSERT_TRUE(selection->SelectOutputDevice(""));
    EXPECT_EQ(selection->SelectedOutputDevice(), "");
    // The last reference goes before any listener does: the renderer may still tell them.
    host.Release();
    first.Release();
    second.Release();
}

} // namespace
