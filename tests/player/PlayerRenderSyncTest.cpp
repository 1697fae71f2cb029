// A render's file is on disk before it takes the target's name: the player fsyncs the partial
// file, then renames it over the target (or links it to a free name, for the no-device
// fallback), so that a crash or a power cut right after a successful render never leaves an
// empty or short file where the old one was. The calls are traced by an LD_PRELOAD library.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct SyncCase {
    const char* name;
    bool targetExists;
    bool fallback; // no device: the render goes to a free name, by a link
};

void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

class RenderSync : public testing::TestWithParam<SyncCase> {};

TEST_P(RenderSync, ThePartialFileIsSyncedBeforeItTakesTheTargetsName) {
    const SyncCase& c = GetParam();
    TempDir dir;
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 4000});
    if (c.targetExists) {
        std::ofstream(dir.Path("out.wav")) << "the old render\n";
    }
    const std::string trace = dir.Path("trace");
    const ScopedEnv preload("LD_PRELOAD", KELBRY_SYNC_TRACE_SHIM);
    const ScopedEnv traceFile("KELBRY_SYNC_TRACE", trace.c_str());
    const ScopedEnv driver("SDL_AUDIODRIVER", c.fallback ? "no-such-driver" : nullptr);
    std::vector<std::string> args{"--fast", "--quiet"};
    if (!c.fallback) {
        args.insert(args.end(), {"--out", "out.wav"});
    }
    args.push_back("in.wav");
    const auto result = RunPlayer(args, "", dir.Root());
    ASSERT_EQ(result.status, 0) << result.err;

    std::ifstream in(trace);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    const std::string naming = c.fallback ? "link " : "rename ";
    const std::string target = c.fallback ? "kelbry-play-out.wav" : "out.wav";
    std::size_t named = calls.size();
    std::string partial;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        if (call.rfind(naming, 0) == 0 && BaseName(call.substr(call.rfind(' ') + 1)) == target) {
            named = i;
            partial = BaseName(call.substr(naming.size(), call.rfind(' ') - naming.size()));
        }
    }
    ASSERT_LT(named, calls.size()) << "no " << naming << "to " << target << ":\n"
                                   << testing::PrintToString(calls);
    bool synced = false;
    for (std::size_t i = 0; i < named; ++i) {
        synced =
            synced || ((calls[i].rfind("fsync ", 0) == 0 || calls[i].rfind("fdatasync ", 0) == 0) &&
                       BaseName(calls[i]) == partial);
    }
    EXPECT_TRUE(synced) << partial << " was not synced before it was named " << target << ":\n"
                        << testing::PrintToString(calls);
}

INSTANTIATE_TEST_SUITE_P(Renders, RenderSync,
                         testing::Values(SyncCase{"NewTarget", false, false},
                                         SyncCase{"OverAnExistingFile", true, false},
                                         SyncCase{"NoDeviceFallback", false, true}),
                         [](const testing::TestParamInfo<SyncCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace Kelbry::PlayTest
