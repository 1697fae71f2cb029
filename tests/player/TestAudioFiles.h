// Audio files for the player's tests, written with libsndfile, and what the player must make of
// them: the bytes it should hand to the plug-in, worked out from the stored bytes without going
// through libsndfile's conversions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

namespace Kelbry::PlayTest {

// A file to write: libsndfile format (major | subtype), channels, rate and length.
struct FileDesc {
    int sfFormat;
    int channels;
    int sampleRate;
    std::int64_t frames;
};

// What the player should deliver for a file: in the plug-in's format index (0 u8, 1 s16, 2 s32,
// 3 f32), little-endian and interleaved.
struct ExpectedStream {
    int formatIndex;
    int channels;
    int sampleRate;
    int bytesPerFrame;
    std::vector<unsigned char> bytes;

    std::int64_t Frames() const { return std::int64_t(bytes.size()) / bytesPerFrame; }
    unsigned char SilenceByte() const { return formatIndex == 0 ? 0x80 : 0x00; }
};

// Writes `path` with a deterministic noise-like signal (no silent stretch, frames practically
// unique, the first and the last frame not silent) and returns what the player should deliver
// for it. Fails the running test on error.
ExpectedStream WriteTestFile(const std::string& path, const FileDesc& desc);

// Writes `path` with libsndfile's own encoder for `desc.sfFormat` (lossy ones included): a sine
// at half scale on each channel, of `hertz[c]` on channel c. False, with nothing written, when
// the installed libsndfile cannot write that format. Fails the running test on other errors.
bool WriteToneFile(const std::string& path, const FileDesc& desc, const std::vector<double>& hertz);

// The frequency of the tone in `samples` (one channel, any scale) from its rising zero
// crossings, interpolated between samples; 0 when it has fewer than two.
double ToneFrequency(const std::vector<double>& samples, std::uint32_t rate);
// Channel `channel` of interleaved little-endian samples in plug-in format `formatIndex` (0 u8,
// 1 s16, 2 s32, 3 f32) with `channels` channels, scaled to -1 to 1.
std::vector<double> ChannelSamples(const std::vector<unsigned char>& bytes, int formatIndex,
                                   int channels, int channel);

// Runs ffmpeg with `args` (after its own quiet, no-questions options). False, with ffmpeg's
// messages added to the running test's failure, when it fails.
bool RunFfmpeg(const std::vector<std::string>& args);
// The samples ffmpeg decodes from `path`, as raw interleaved `rawFormat` ("s16le", "f32le" ...).
std::vector<unsigned char> FfmpegDecode(const std::string& path, const std::string& rawFormat);
std::vector<unsigned char> ReadFileBytes(const std::string& path);
// Writes `bytes`, little-endian interleaved samples of libsndfile subtype `subtype` (PCM_U8,
// PCM_16, PCM_32 or FLOAT), as they are into a WAV file. Fails the running test on error.
void WriteWavBytes(const std::string& path, int subtype, int channels, int sampleRate,
                   const std::vector<unsigned char>& bytes);

// The data bytes of a WAV file, and its format, as libsndfile reads them.
struct WavData {
    SF_INFO info{};
    std::vector<unsigned char> bytes;
};
WavData ReadWavData(const std::string& path);

// The plug-in format index libsndfile's subtype of a rendered WAV stands for, or -1.
int FormatIndexOfSubtype(int subtype);

// The names in `folder`, hidden ones included.
std::set<std::string> FilesIn(const std::string& folder);

// A FIFO at `path` and the thread that writes into it: `send` runs once a reader has opened it,
// and returns when it has sent what it had or `done` is true. The destructor sets `done`, lets a
// writer whose reader never came through its open(), and joins it.
class InputFifo {
public:
    using Send = std::function<void(int fd, const std::atomic<bool>& done)>;
    InputFifo(const std::string& path, Send send);
    ~InputFifo();
    InputFifo(const InputFifo&) = delete;
    InputFifo& operator=(const InputFifo&) = delete;
    const std::string path;

private:
    const Send send;
    std::atomic<bool> done{false};
    std::thread writer;
};

// A fresh directory for one test's files, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path + "/" + name; }
    const std::string& Root() const { return path; }

private:
    std::string path;
};

} // namespace Kelbry::PlayTest
