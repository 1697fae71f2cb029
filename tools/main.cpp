// kelbry-play: plays an audio file, or a built-in demo, through the Kelbry SDL audio output
// plug-in, the way a media player's engine drives it.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DemoSound.h"
#include "FfmpegDecoder.h"
#include "PlayOptions.h"
#include "PlaySession.h"

using namespace Kelbry::Play;

int main(int argc, char** argv) {
    try {
        const PlayOptions options =
            ParsePlayOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(PlayUsage().c_str(), stdout);
            return 0;
        }
        std::unique_ptr<FfmpegDecoder> decoder =
            options.file.empty() ? FfmpegDecoder::OpenMemory(MakeDemoWav(), "the demo")
                                 : FfmpegDecoder::OpenFile(options.file);
        PlaySession session(options, std::move(decoder));
        return session.Run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kelbry-play: %s (%s)\n", e.what(), UsageHint);
    } catch (const PlayError& e) {
        std::fprintf(stderr, "kelbry-play: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelbry-play: unexpected error: %s\n", e.what());
    }
    return 1;
}
