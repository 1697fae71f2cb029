#include "TestAudioFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace Kelbry::PlayTest {

namespace {

constexpr double Pi = 3.14159265358979323846;

// A small deterministic generator: the same file on every run.
class Noise {
public:
    std::uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
        state = state * 1664525u + 1013904223u;
        return state >> 8; // the low bits of an LCG repeat quickly
    }
    // In [-0.9, 0.9]: clear of full scale, so nothing clips anywhere.
    double NextUnit() { return (double(Next() & 0xFFFFFF) / double(0xFFFFFF) * 2 - 1) * 0.9; }

private:
    std::uint32_t state = 12345;
};

struct SubtypeRow {
    int subtype;
    int storedBytes; // per sample as written with sf_write_raw; 0: written as shorts
    int formatIndex; // what the player delivers
};

constexpr SubtypeRow SubtypeRows[] = {
    {SF_FORMAT_PCM_U8, 1, 0}, {SF_FORMAT_PCM_S8, 1, 0}, {SF_FORMAT_PCM_16, 2, 1},
    {SF_FORMAT_PCM_24, 3, 2}, {SF_FORMAT_PCM_32, 4, 2}, {SF_FORMAT_FLOAT, 4, 3},
    {SF_FORMAT_DOUBLE, 8, 3},
};

void PutLittle(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // Lowest byte first, whatever the host's byte order: 0x1234 in 2 bytes becomes 0x34, 0x12.
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// One sample in the file's stored encoding (little-endian, as sf_write_raw takes it for files
// whose endianness libsndfile is told to make little) and what the player delivers for it.
void MakeSample(int subtype, Noise& noise, std::vector<unsigned char>& stored,
                std::vector<unsigned char>& delivered) {
    switch (subtype) {
    case SF_FORMAT_PCM_U8: {
        const auto v = static_cast<unsigned char>(noise.Next());
        stored.push_back(v);
        delivered.push_back(v);
        break;
    }
    case SF_FORMAT_PCM_S8: {
        const auto v = static_cast<unsigned char>(noise.Next());
        stored.push_back(v);
        // Flipping the top bit adds 128: -128 (0x80) becomes 0x00, and 0 becomes 0x80, the
        // unsigned silence.
        delivered.push_back(v ^ 0x80); // signed to unsigned by offset
        break;
    }
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_32: {
        const int bytes = subtype == SF_FORMAT_PCM_16 ? 2 : 4;
        // One draw has only 24 bits; the other, shifted by 16, also fills bits 24 to 31. For
        // 16-bit samples PutLittle() keeps just the low two bytes.
        const std::uint32_t v = noise.Next() ^ (noise.Next() << 16);
        PutLittle(stored, v, bytes);
        PutLittle(delivered, v, bytes);
        break;
    }
    case SF_FORMAT_PCM_24: {
        const std::uint32_t v = noise.Next() & 0xFFFFFF;
        PutLittle(stored, v, 3);
        // 0x123456 is delivered as 0x12345600, in bytes 00 56 34 12.
        PutLittle(delivered, std::uint64_t(v) << 8, 4); // the top 24 bits of a 32-bit sample
        break;
    }
    case SF_FORMAT_FLOAT: {
        const float v = float(noise.NextUnit());
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        PutLittle(stored, bits, 4);
        PutLittle(delivered, bits, 4);
        break;
    }
    case SF_FORMAT_DOUBLE: {
        const double v = noise.NextUnit();
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        PutLittle(stored, bits, 8);
        // The file keeps the full double, while the player delivers floats, so the expected bytes
        // come from the narrowed value.
        const float narrowed = float(v);
        std::uint32_t narrowedBits;
        std::memcpy(&narrowedBits, &narrowed, 4);
        PutLittle(delivered, narrowedBits, 4);
        break;
    }
    default:
        ADD_FAILURE() << "no test signal for subtype " << subtype;
    }
}

} // namespace

ExpectedStream WriteTestFile(const std::string& path, const FileDesc& desc) {
    const int subtype = desc.sfFormat & SF_FORMAT_SUBMASK;
    const bool rawWritable = (desc.sfFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
    const SubtypeRow* row = nullptr;
    for (const SubtypeRow& candidate : SubtypeRows) {
        if (candidate.subtype == subtype) {
            row = &candidate;
        }
    }
    ExpectedStream expected{};
    if (!row) {
        ADD_FAILURE() << "no test row for subtype " << subtype;
        return expected;
    }
    expected.formatIndex = row->formatIndex;
    expected.channels = desc.channels;
    expected.sampleRate = desc.sampleRate;
    // Counts delivered bytes, not stored ones: a stereo 24-bit frame takes 6 bytes in the file but
    // 8 here, since each sample is widened to 32 bits.
    expected.bytesPerFrame = desc.channels * (row->formatIndex == 0   ? 1
                                              : row->formatIndex == 1 ? 2
                                                                      : 4);

    Noise noise;
    std::vector<unsigned char> stored;
    for (std::int64_t i = 0; i < desc.frames * desc.channels; ++i) {
        MakeSample(subtype, noise, stored, expected.bytes);
    }
    // A rendered WAV keeps the frames from the first sound to the last; a file that began or
    // ended with a silent frame would come back shorter.
    const auto silentFrame = [&](std::size_t at) {
        return std::all_of(expected.bytes.begin() + std::ptrdiff_t(at),
                           expected.bytes.begin() + std::ptrdiff_t(at + expected.bytesPerFrame),
                           [&](unsigned char b) { return b == expected.SilenceByte(); });
    };
    // The check for empty comes first: with no frames, size minus bytesPerFrame would wrap around
    // to a huge offset.
    if (!expected.bytes.empty() &&
        (silentFrame(0) || silentFrame(expected.bytes.size() - expected.bytesPerFrame))) {
        ADD_FAILURE() << "the test signal starts or ends with a silent frame";
    }

    SF_INFO info{};
    info.samplerate = desc.sampleRate;
    info.channels = desc.channels;
    // Raw writes are in the file's byte order: make it little-endian where the container lets us.
    const int major = desc.sfFormat & SF_FORMAT_TYPEMASK;
    info.format = desc.sfFormat | (major == SF_FORMAT_WAV ? SF_ENDIAN_LITTLE : 0);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        ADD_FAILURE() << "cannot write " << path << ": " << sf_strerror(nullptr);
        return expected;
    }
    // Counted in bytes on both paths below, so that one comparison with stored.size() serves them.
    sf_count_t written = 0;
    if (rawWritable && major == SF_FORMAT_WAV) {
        written = sf_write_raw(file, stored.data(), sf_count_t(stored.size()));
    } else {
        // Big-endian containers and FLAC: hand libsndfile 16-bit samples (or 8-bit ones in the
        // top byte), which it stores exactly.
        std::vector<short> shorts;
        const int bytes = row->storedBytes;
        for (std::size_t i = 0; i < stored.size(); i += std::size_t(bytes)) {
            // A signed 8-bit -1 is stored as 0xFF and becomes 0xFF00, whose top byte is the sample
            // again. The 16-bit bytes 0x34, 0x12 join to 0x1234.
            const std::uint32_t v = bytes == 1 ? std::uint32_t(stored[i]) << 8
                                               : std::uint32_t(stored[i]) | (stored[i + 1] << 8);
            shorts.push_back(static_cast<short>(v));
        }
        if (bytes > 2) {
            ADD_FAILURE() << "only 8- and 16-bit samples can be written this way";
        }
        // sf_write_short counts samples; times the stored size, 100 samples of 16 bits make 200
        // bytes.
        written =
            sf_write_short(file, shorts.data(), sf_count_t(shorts.size())) * sf_count_t(bytes);
    }
    if (written != sf_count_t(stored.size())) {
        ADD_FAILURE() << "short write to " << path << ": " << sf_strerror(file);
    }
    // Closing completes the file, so this must come before the caller opens it.
    sf_close(file);
    return expected;
}

bool WriteToneFile(const std::string& path, const FileDesc& desc,
                   const std::vector<double>& hertz) {
    SF_INFO info{};
    info.samplerate = desc.sampleRate;
    info.channels = desc.channels;
    info.format = desc.sfFormat;
    // Checked before sf_open creates anything. False is kept for an unsupported format, which a
    // caller may skip; the other errors return true because they have already failed the test.
    if (!sf_format_check(&info)) {
        return false;
    }
    if (hertz.size() != std::size_t(desc.channels)) {
        ADD_FAILURE() << "one tone a channel: " << hertz.size() << " for " << desc.channels;
        return true;
    }
    std::vector<float> samples;
    samples.reserve(std::size_t(desc.frames * desc.channels));
    for (std::int64_t i = 0; i < desc.frames; ++i) {
        // The channel loop is the inner one, which interleaves the samples. A 1000 Hz tone at
        // 48000 Hz repeats every 48 frames.
        for (const double tone : hertz) {
            samples.push_back(float(0.5 * std::sin(2 * Pi * tone * double(i) / desc.sampleRate)));
        }
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        ADD_FAILURE() << "cannot write " << path << ": " << sf_strerror(nullptr);
        return true;
    }
    // sf_writef_float counts frames, not single samples, both in its argument and in its result.
    if (sf_writef_float(file, samples.data(), desc.frames) != desc.frames) {
        ADD_FAILURE() << "short write to " << path << ": " << sf_strerror(file);
    }
    sf_close(file);
    return true;
}

bool RunFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> words{"ffmpeg",    "-nostdin", "-hide_banner",
                                   "-loglevel", "error",    "-y"};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of `words`, which must not grow or change from here
    // until the child has called execvp.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int err[2];
    if (pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard error goes into the pipe; the child's standard output stays that of the
        // test.
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(err[1]);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and the nonzero status makes the parent report a failure.
        _exit(127);
    }
    // While the parent holds a write end, read() would never see the end of the pipe. The pipe is
    // drained before waitpid, or a child with many messages could block on a full pipe while the
    // parent waits for it.
    close(err[1]);
    std::string messages;
    char bytes[4096];
    for (ssize_t n; (n = read(err[0], bytes, sizeof bytes)) != 0;) {
        if (n > 0) {
            messages.append(bytes, std::size_t(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(err[0]);
    int status = 0;
    // A failed fork must be caught first, because waitpid(-1) would wait for any child of the test
    // process.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& word : words) {
            line += word + " ";
        }
        ADD_FAILURE() << "failed: " << line << "\n" << messages;
        return false;
    }
    return true;
}

void WriteWavBytes(const std::string& path, int subtype, int channels, int sampleRate,
                   const std::vector<unsigned char>& bytes) {
    SF_INFO info{};
    info.format = SF_FORMAT_WAV | subtype | SF_ENDIAN_LITTLE;
    info.channels = channels;
    info.samplerate = sampleRate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE leaves only this function, which must return void for it; the caller carries on.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_write_raw(file, bytes.data(), sf_count_t(bytes.size())), sf_count_t(bytes.size()));
    sf_close(file);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so each byte is kept. A file that cannot be
    // opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double ToneFrequency(const std::vector<double>& samples, std::uint32_t rate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) {
                first = at;
            } else {
                ++crossings;
            }
            last = at;
        }
    }
    return crossings > 0 ? crossings * double(rate) / (last - first) : 0.0;
}

std::vector<double> ChannelSamples(const std::vector<unsigned char>& bytes, int formatIndex,
                                   int channels, int channel) {
    const std::size_t sampleBytes = formatIndex == 0 ? 1 : formatIndex == 1 ? 2 : 4;
    const std::size_t frameBytes = sampleBytes * std::size_t(channels);
    std::vector<double> out;
    for (std::size_t at = std::size_t(channel) * sampleBytes; at + sampleBytes <= bytes.size();
         at += frameBytes) {
        const unsigned char* p = &bytes[at];
        switch (formatIndex) {
        case 0:
            out.push_back((p[0] - 128) / 128.0);
            break;
        case 1: {
            std::int16_t s;
            std::memcpy(&s, p, sizeof s);
            out.push_back(s / 32768.0);
            break;
        }
        case 2: {
            std::int32_t s;
            std::memcpy(&s, p, sizeof s);
            out.push_back(s / 2147483648.0);
            break;
        }
        default: {
            float s;
            std::memcpy(&s, p, sizeof s);
            out.push_back(s);
            break;
        }
        }
    }
    return out;
}

std::vector<unsigned char> FfmpegDecode(const std::string& path, const std::string& rawFormat) {
    // For a.wav and s16le this is a.wav.s16le beside the input. A file already there is
    // overwritten, because RunFfmpeg() passes -y, and then removed.
    const std::string raw = path + "." + rawFormat;
    if (!RunFfmpeg({"-i", path, "-f", rawFormat, raw})) {
        return {};
    }
    auto bytes = ReadFileBytes(raw);
    std::filesystem::remove(raw);
    return bytes;
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    // Lists one level only, without "." and "..", and throws when the folder cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

WavData ReadWavData(const std::string& path) {
    WavData data;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &data.info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return data;
    }
    // libsndfile reads whole frames only: 24 KiB per channel is a whole number of frames of
    // 1, 2, 3, 4 or 8 bytes per sample.
    std::vector<unsigned char> block(std::size_t(data.info.channels) * 24 * 1024);
    sf_count_t n;
    while ((n = sf_read_raw(file, block.data(), sf_count_t(block.size()))) > 0) {
        data.bytes.insert(data.bytes.end(), block.begin(), block.begin() + n);
    }
    sf_close(file);
    // sf_read_raw may run on into the pad byte after an odd-sized data chunk.
    const int subtype = data.info.format & SF_FORMAT_SUBMASK;
    const int bytesPerSample = subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8 ? 1
                               : subtype == SF_FORMAT_PCM_16                              ? 2
                               : subtype == SF_FORMAT_PCM_24                              ? 3
                               : subtype == SF_FORMAT_DOUBLE                              ? 8
                                                                                          : 4;
    // 333 frames of 3 channels at 8 bits are 999 bytes; with a pad byte read as the 1000th, the
    // cut goes back to 999. The minimum keeps a short read short instead of filling it with zeros.
    data.bytes.resize(std::min(data.bytes.size(), std::size_t(data.info.frames) *
                                                      std::size_t(data.info.channels) *
                                                      std::size_t(bytesPerSample)));
    return data;
}

// Covers only the subtypes that match a delivered format exactly. SubtypeRows also maps 24-bit and
// double files to an index, as they are converted on the way; here they give -1.
int FormatIndexOfSubtype(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
        return 0;
    case SF_FORMAT_PCM_16:
        return 1;
    case SF_FORMAT_PCM_32:
        return 2;
    case SF_FORMAT_FLOAT:
        return 3;
    default:
        return -1;
    }
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelbry-play-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        ADD_FAILURE() << "cannot create a temporary directory";
    }
    path = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path, ignored);
}

InputFifo::InputFifo(const std::string& path, Send send) : path(path), send(std::move(send)) {
    mkfifo(path.c_str(), 0600);
    // Started last, when the FIFO exists and the members the thread uses are set. Inside, `this->`
    // matters: the plain names are the constructor's parameters, and that `send` has been moved
    // from.
    writer = std::thread([this] {
        const int fd = open(this->path.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        // The thread closes the descriptor itself, so `send` must leave it open. That close gives
        // the reader its end of file.
        this->send(fd, done);
        close(fd);
    });
}

InputFifo::~InputFifo() {
    // Set before the open below, so a writer released by it already finds `done` true when `send`
    // begins.
    done = true;
    // A reader that never came leaves the writer in open(): this open lets it through.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (fd >= 0) {
        close(fd);
    }
}

} // namespace Kelbry::PlayTest
