// Starting and stopping SDL's audio subsystem with a bound on the wait.
#include "SubsystemUseSDL20.h"

#include <SDL.h>

#include "../../../engine/SDLManager.h"
#include "BoundedCall.h"

namespace Kelbry::Player {

SubsystemUseSDL20::SubsystemUseSDL20(std::chrono::milliseconds bound)
    : state(std::make_shared<State>()) {
    RunWithin(bound, [state = state] {
        SDLManager::Get()->OnAudioDeviceCreate();
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->stage == State::Stage::Abandoned) {
            lock.unlock();
            SDLManager::Get()->OnAudioDeviceDestroy();
        } else {
            state->stage = State::Stage::Started;
            state->changed.notify_all();
            lock.unlock();
        }
        // SDL keeps a thread's error message until the thread tells it to let go.
        SDL_TLSCleanup();
    });
}

SubsystemUseSDL20::~SubsystemUseSDL20() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stage == State::Stage::Starting) {
            state->stage = State::Stage::Abandoned;
            return;
        }
    }
    RunWithin(StopWaitBound, [] {
        SDLManager::Get()->OnAudioDeviceDestroy();
        SDL_TLSCleanup();
    });
}

bool SubsystemUseSDL20::WaitStarted(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, bound,
                                   [&] { return state->stage == State::Stage::Started; });
}

} // namespace Kelbry::Player
