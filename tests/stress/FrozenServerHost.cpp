// A host that loads the plug-in by path with dlopen, as a media player does, for the frozen-server
// tests: it plays into the private PulseAudio daemon, freezes it (SIGSTOP), releases everything
// and then either unloads the plug-in and continues the daemon, or exits while the daemon is still
// stopped. Usage: frozen_server_host PLUGIN_PATH DAEMON_PID unload|exit. Exit status 0 when each
// step returned in time; a crash or a hang is the failure the tests look for.
#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../../interfaces/IAudioOutputDevice.h"
#include "TestStream.h"
#include "ThreadCount.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "frozen_server_host: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return Fail("usage: frozen_server_host PLUGIN_PATH DAEMON_PID unload|exit");
    }
    const pid_t daemon = static_cast<pid_t>(std::atoi(argv[2]));
    const std::string mode = argv[3];
    // A sanitizer starts a thread of its own with the process's first: counted before, too.
    std::thread([] {}).join();
    const int threadsBefore = KelbryTest::ThreadCount();
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        return Fail(dlerror());
    }
    using Factory = boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> (*)();
    auto create =
        reinterpret_cast<Factory>(dlsym(plugin, "_ZN6Kelbry6Player23CreateAudioOutputDeviceEv"));
    if (create == nullptr) {
        return Fail("no CreateAudioOutputDevice");
    }
    {
        KelbryTest::StreamProvider provider(KelbryTest::Format{44100, 1, 2}, 44100 * 30, {1024});
        KelbryTest::RecordingListener listener;
        boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> device = create();
        boost::intrusive_ptr<Kelbry::Player::IAudioRenderer> renderer = device->GetRenderer();
        if (!renderer->Initialize(&provider, &listener)) {
            return Fail("Initialize failed");
        }
        renderer->Start();
        const auto playing = Clock::now() + 10s;
        while (renderer->GetCurrentPosition() < 500000 && Clock::now() < playing) {
            std::this_thread::sleep_for(10ms);
        }
        if (renderer->GetCurrentPosition() < 500000) {
            return Fail("nothing played");
        }
        kill(daemon, SIGSTOP);
        std::this_thread::sleep_for(200ms);
        const auto released = Clock::now();
        renderer.reset();
        device.reset();
        if (Clock::now() - released > 1s) {
            kill(daemon, SIGCONT);
            return Fail("the last release took more than a second");
        }
    }
    if (mode == "exit") {
        // The device's close still waits for the stopped server: the process ends regardless.
        std::printf("exiting with the server stopped\n");
        return 0;
    }
    dlclose(plugin);
    kill(daemon, SIGCONT);
    // The close goes on once the server answers; its thread runs the plug-in's code, which must
    // still be there, and then ends.
    const auto ending = Clock::now() + 10s;
    while (KelbryTest::ThreadCount() > threadsBefore && Clock::now() < ending) {
        std::this_thread::sleep_for(10ms);
    }
    if (KelbryTest::ThreadCount() > threadsBefore) {
        return Fail("threads were left once the server went on");
    }
    std::printf("unloaded; every thread ended once the server went on\n");
    return 0;
}
