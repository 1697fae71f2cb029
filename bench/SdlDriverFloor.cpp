// The least an SDL player can cost: SDL's audio device fed by a callback that only copies from a
// second of audio made in advance. Run on the same driver as the players, its CPU time is the
// floor under theirs.
//   kelbry_sdl_floor SECONDS [largest | largest-s16]
// Plays SECONDS of 16-bit stereo at 44 100 Hz (or 8 channels at 192 000 Hz, in 32-bit float or
// 16-bit), in blocks of 1024 frames, then closes the device and exits.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Source {
    std::vector<unsigned char> second;
    std::size_t offset = 0;
};

void Copy(void* user, Uint8* stream, int length) {
    auto* source = static_cast<Source*>(user);
    for (std::size_t done = 0; done < std::size_t(length);) {
        const std::size_t n =
            std::min(std::size_t(length) - done, source->second.size() - source->offset);
        std::memcpy(stream + done, source->second.data() + source->offset, n);
        done += n;
        source->offset = (source->offset + n) % source->second.size();
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string variant = argc == 3 ? argv[2] : "";
    const bool largest = variant == "largest" || variant == "largest-s16";
    if (argc < 2 || argc > 3 || (argc == 3 && !largest)) {
        std::fprintf(stderr, "usage: kelbry_sdl_floor SECONDS [largest | largest-s16]\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "kelbry_sdl_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want{};
    want.freq = largest ? 192000 : 44100;
    want.format = variant == "largest" ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = largest ? 8 : 2;
    want.samples = 1024;
    want.callback = Copy;
    Source source;
    source.second.resize(std::size_t(want.freq) * want.channels * SDL_AUDIO_BITSIZE(want.format) /
                         8);
    for (std::size_t i = 0; i < source.second.size(); ++i) {
        source.second[i] = static_cast<unsigned char>(1 + i % 251);
    }
    want.userdata = &source;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        std::fprintf(stderr, "kelbry_sdl_floor: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);
    SDL_Delay(Uint32(seconds) * 1000);
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return 0;
}
