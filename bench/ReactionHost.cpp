// A host of the shared plug-in for the figures that need SDL's disk driver at its real-time pace.
//
//   kelbry_bench_host reactions TRIALS DIR [largest]
//       Per trial: opens a stream, starts it, seeks while it plays, stops it, each call at a
//       random point of the device's block cycle, and times each call's effect from the disk
//       driver's capture in DIR (WriteStamps says how a byte of the capture gets its time).
//       Prints one line per trial: "trial=N start_us=... stop_us=... seek_us=... block_us=...",
//       the last being the device's measured block period.
//   kelbry_bench_host clock SECONDS DIR [largest]
//       Plays for SECONDS and reads the presentation position every millisecond. Each reading is
//       compared with what the capture says is being heard then: the newest block written, as
//       far into it as the time since its write (at most one block). Prints "clock_samples=...
//       error_median_us=... error_worst_us=... step_worst_us=... step_excess_worst_us=...
//       block_us=... latency_us=...": the errors are absolute, a step is the advance from one
//       reading to the next, its excess the advance beyond the time between the two readings.
//   kelbry_bench_host play SECONDS DIR [largest]
//       Plays the stream (or the largest one, 32-bit float, 8 channels, 192 000 Hz) for SECONDS
//       from chunks made in advance and prints the process's CPU time per wall second:
//       "playing_cpu=... playing_blocks_per_s=...". What the plug-in and SDL's driver cost alone.
//   kelbry_bench_host starve SECONDS DIR
//       Plays, then lets the provider return nothing, then makes it hang in ReadAudio (so that
//       the callback waits for a half still being filled), SECONDS each, and prints the process's
//       CPU time per wall second for each, with the blocks the device wrote per second:
//       "playing_cpu=... starved_cpu=... hung_cpu=... playing_blocks_per_s=... ...".
//   kelbry_bench_host lost SECONDS DIR
//       Plays, then loses the device (the capture reaches the process's file size limit) and
//       keeps it lost (every device opened again writes to /dev/full), SECONDS each, and prints
//       the process's CPU time per wall second for each: "playing_cpu=... lost_cpu=...". The
//       renderer tries to open a device every 500 ms meanwhile.
//
// The stream is 16-bit stereo at 44 100 Hz (with "largest", 32-bit float, 8 channels, 192 000 Hz)
// in chunks of 1024 frames. Before a seek every byte is 0x11, after it 0x22; the format's silence
// is 0x00, so each byte of the capture tells where it came from.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../interfaces/IAudioOutputDevice.h"
#include "../interfaces/IAudioRendererTiming.h"
#include "BenchStreams.h"

namespace {

using namespace KelbryBench;
using Kelbry::Player::IAudioRenderer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr BenchFormat Stream = CdFormat;
constexpr std::uint32_t ChunkFrames = 1024;
// Block the plug-in opens SDL with at 44 100 Hz: 1024 frames. Other rates ask the renderer.
constexpr std::uint32_t BlockBytes = 1024 * 4;
constexpr unsigned char BeforeSeek = 0x11;
constexpr unsigned char AfterSeek = 0x22;
// The longest a hung ReadAudio waits: a bound, so that nothing can hang the benchmark.
constexpr milliseconds LongestHang{30000};

double Microseconds(Clock::duration d) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1000.0;
}

// Serves chunks of one byte value made in advance, nothing, or hangs until told otherwise.
class ScriptedProvider : public Kelbry::Player::IAudioDataProvider {
public:
    enum class Mode { Serve, Nothing, Hang };

    explicit ScriptedProvider(const BenchFormat& format = Stream)
        : before(MakeChunks(format, ChunkFrames * format.FrameBytes(), 8 * ChunkFrames * 4,
                            [](std::size_t) { return BeforeSeek; })),
          after(MakeChunks(format, ChunkFrames * format.FrameBytes(), 8 * ChunkFrames * 4,
                           [](std::size_t) { return AfterSeek; })) {}

    boost::intrusive_ptr<Kelbry::Proc::IDataAudio> ReadAudio() override {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, LongestHang, [this] { return mode != Mode::Hang; });
        if (mode != Mode::Serve) {
            return nullptr;
        }
        const auto& chunks = seeked ? after : before;
        next = (next + 1) % chunks.size();
        return chunks[next];
    }

    void SetMode(Mode newMode) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            mode = newMode;
        }
        changed.notify_all();
    }
    // Moves the "decoder" to the data after the seek.
    void Seek() {
        std::lock_guard<std::mutex> lock(mutex);
        seeked = true;
    }

private:
    const std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>> before;
    const std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>> after;
    std::mutex mutex;
    std::condition_variable changed;
    Mode mode = Mode::Serve; // guarded by mutex
    bool seeked = false;     // guarded by mutex
    std::size_t next = 0;    // guarded by mutex
};

// Times the blocks of the capture file. SDL's disk driver writes each block through stdio right
// after the callback has produced it; stdio holds every other block back and writes it with the
// next one, so a burst of writes always ends with the newest block. Each burst is stamped with
// the time its first write was seen and the file's size once it is over, which places the
// newest block; the blocks in between are placed by interpolation, at the driver's own pace.
class WriteStamps {
public:
    explicit WriteStamps(const std::string& path, std::uint32_t blockBytes = BlockBytes)
        : blockBytes(blockBytes), watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          stopEvent(eventfd(0, EFD_CLOEXEC)), path(path) {
        if (watch < 0 || stopEvent < 0 || inotify_add_watch(watch, path.c_str(), IN_MODIFY) < 0) {
            std::perror("kelbry_bench_host: cannot watch the capture file");
            std::exit(1);
        }
        thread = std::thread([this] { Run(); });
    }
    ~WriteStamps() {
        Stop();
        close(watch);
        close(stopEvent);
    }
    WriteStamps(const WriteStamps&) = delete;
    WriteStamps& operator=(const WriteStamps&) = delete;

    void Stop() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            if (write(stopEvent, &one, sizeof one) != sizeof one) {
                std::perror("kelbry_bench_host: eventfd");
            }
            thread.join();
        }
    }

    // When the block holding byte `offset` was handed to SDL; false outside the stamped span.
    bool TimeOf(std::uint64_t offset, Clock::time_point* time) const {
        const double block = double(offset / blockBytes);
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            const double before = NewestBlock(i - 1);
            const double after = NewestBlock(i);
            if (block >= before && block <= after) {
                const double share = after > before ? (block - before) / (after - before) : 0;
                *time = stamps[i - 1].first + std::chrono::duration_cast<Clock::duration>(
                                                  (stamps[i].first - stamps[i - 1].first) * share);
                return true;
            }
        }
        return false;
    }
    // Whether the block holding byte `offset` came before the newest block of the first burst:
    // written before the first stamp, with no time of its own.
    bool BeforeFirstStamp(std::uint64_t offset) const {
        return !stamps.empty() && double(offset / blockBytes) < NewestBlock(0);
    }
    // Wall time per block at the driver's pace, over the whole capture.
    Clock::duration BlockPeriod() const {
        if (stamps.size() < 2 || NewestBlock(stamps.size() - 1) <= NewestBlock(0)) {
            return Clock::duration::zero();
        }
        const double blocks = NewestBlock(stamps.size() - 1) - NewestBlock(0);
        return std::chrono::duration_cast<Clock::duration>(
            (stamps.back().first - stamps.front().first) / blocks);
    }

private:
    // A burst's writes come within microseconds; blocks come every 23 ms.
    static constexpr int QuietMs = 3;

    double NewestBlock(std::size_t stamp) const {
        return double(stamps[stamp].second / blockBytes) - 1;
    }

    void Drain() {
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }

    void Run() {
        pollfd fds[2] = {{watch, POLLIN, 0}, {stopEvent, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            const Clock::time_point seen = Clock::now();
            // The burst is over once the file has been quiet for a while.
            do {
                Drain();
            } while (poll(fds, 1, QuietMs) > 0);
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && info.st_size >= off_t(blockBytes) &&
                (stamps.empty() || std::uint64_t(info.st_size) > stamps.back().second)) {
                stamps.emplace_back(seen, std::uint64_t(info.st_size));
            }
        }
    }

    const std::uint32_t blockBytes;
    const int watch;
    const int stopEvent;
    const std::string path;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> stamps; // written by the thread
    std::thread thread;
};

// One device on the disk driver, at its default pace, writing to `capture`.
struct Session {
    explicit Session(const std::string& capture) {
        std::ofstream(capture, std::ios::trunc); // exists before the watch is set
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
        device = Kelbry::Player::CreateAudioOutputDevice();
        renderer = device->GetRenderer();
    }
    ~Session() {
        renderer.reset();
        device.reset();
    }

    boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
};

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The first whole block at or after byte `from` for which `wanted` holds.
template <class Test>
bool FindBlock(const std::vector<unsigned char>& capture, std::uint64_t from, Test wanted,
               std::uint64_t* offset, std::uint32_t blockBytes) {
    for (std::uint64_t block = from / blockBytes * blockBytes; block + blockBytes <= capture.size();
         block += blockBytes) {
        if (wanted(&capture[block], blockBytes)) {
            *offset = block;
            return true;
        }
    }
    return false;
}

bool HasByte(const unsigned char* block, std::uint32_t blockBytes, unsigned char value) {
    return std::find(block, block + blockBytes, value) != block + blockBytes;
}

bool IsSilent(const unsigned char* block, std::uint32_t blockBytes) {
    return std::all_of(block, block + blockBytes, [](unsigned char b) { return b == 0; });
}

// Microseconds from `call` to the write of the first block at or after the capture's size at
// `call` for which `wanted` holds; negative when there is none.
template <class Test>
double Reaction(const WriteStamps& stamps, const std::vector<unsigned char>& capture,
                Clock::time_point call, Test wanted, std::uint32_t blockBytes) {
    // Blocks written before the call cannot show its effect; nor can those of the first burst
    // that come before its newest block, which was stamped before any call.
    std::uint64_t from = 0;
    while (from + blockBytes <= capture.size()) {
        Clock::time_point written;
        if (!stamps.BeforeFirstStamp(from) && (!stamps.TimeOf(from, &written) || written > call)) {
            break;
        }
        from += blockBytes;
    }
    std::uint64_t offset = 0;
    Clock::time_point written;
    if (!FindBlock(capture, from, wanted, &offset, blockBytes) ||
        !stamps.TimeOf(offset, &written)) {
        return -1;
    }
    return Microseconds(written - call);
}

// Bytes of the device block the renderer opened its stream with.
std::uint32_t DeviceBlockBytes(IAudioRenderer& renderer, const BenchFormat& format) {
    auto* timing = dynamic_cast<Kelbry::Player::IAudioRendererTiming*>(&renderer);
    if (!timing) {
        return BlockBytes;
    }
    const double frames = double(timing->GetDeviceBlockDuration()) * format.rate / 1e6;
    return std::uint32_t(frames + 0.5) * format.FrameBytes();
}

int Reactions(int trials, const std::string& dir, const BenchFormat& format) {
    // Each call lands at a random point of the device's block cycle.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> phaseUs(0, 25000);
    auto settle = [&](int ms) {
        std::this_thread::sleep_for(milliseconds(ms) + std::chrono::microseconds(phaseUs(random)));
    };
    for (int trial = 0; trial < trials; ++trial) {
        const std::string capture = dir + "/reaction-" + std::to_string(trial) + ".raw";
        ScriptedProvider provider(format);
        IgnoringListener listener;
        Clock::time_point startCall, seekCall, stopCall;
        double blockUs = 0;
        std::vector<unsigned char> bytes;
        {
            Session session(capture);
            if (!session.renderer->Initialize(&provider, &listener)) {
                std::fprintf(stderr, "kelbry_bench_host: Initialize failed\n");
                return 1;
            }
            const std::uint32_t blockBytes = DeviceBlockBytes(*session.renderer, format);
            WriteStamps stamps(capture, blockBytes);
            settle(300);
            startCall = Clock::now();
            session.renderer->Start();
            settle(700);
            seekCall = Clock::now();
            provider.Seek();
            session.renderer->SetStartingPosition(10000000);
            settle(700);
            stopCall = Clock::now();
            session.renderer->Stop();
            settle(300);
            session.renderer.reset();
            session.device.reset(); // closes the device: the capture is complete
            stamps.Stop();
            bytes = ReadFile(capture);
            blockUs = Microseconds(stamps.BlockPeriod());
            const auto before = [](const unsigned char* b, std::uint32_t n) {
                return HasByte(b, n, BeforeSeek);
            };
            const auto after = [](const unsigned char* b, std::uint32_t n) {
                return HasByte(b, n, AfterSeek);
            };
            const double startUs = Reaction(stamps, bytes, startCall, before, blockBytes);
            const double seekUs = Reaction(stamps, bytes, seekCall, after, blockBytes);
            const double stopUs = Reaction(stamps, bytes, stopCall, IsSilent, blockBytes);
            std::printf("trial=%d start_us=%.0f stop_us=%.0f seek_us=%.0f block_us=%.0f\n", trial,
                        startUs, stopUs, seekUs, blockUs);
            std::fflush(stdout);
        }
        std::remove(capture.c_str());
    }
    return 0;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uint64_t FileBytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

struct Window {
    double cpuShare;        // CPU seconds per wall second
    double blocksPerSecond; // blocks the device wrote: about 43 when the callback never waits
};

// The process's CPU use over `length`, and the pace of the capture meanwhile.
Window Measure(milliseconds length, const std::string& capture,
               std::uint32_t blockBytes = BlockBytes) {
    const double cpuBefore = CpuSeconds();
    const std::uint64_t bytesBefore = FileBytes(capture);
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(length);
    const double wall = Microseconds(Clock::now() - wallBefore) / 1e6;
    return {(CpuSeconds() - cpuBefore) / wall,
            double(FileBytes(capture) - bytesBefore) / blockBytes / wall};
}

// Starts the stream and lets it settle for a second, so that what is measured next is steady
// playback and not the start.
bool StartPlaying(Session& session, ScriptedProvider& provider, IgnoringListener& listener) {
    if (!session.renderer->Initialize(&provider, &listener)) {
        std::fprintf(stderr, "kelbry_bench_host: Initialize failed\n");
        return false;
    }
    session.renderer->Start();
    std::this_thread::sleep_for(milliseconds(1000));
    return true;
}

int Starve(int seconds, const std::string& dir) {
    const std::string capture = dir + "/starve.raw";
    ScriptedProvider provider;
    IgnoringListener listener;
    const milliseconds window(1000 * seconds);
    Window playing{}, starved{}, hung{};
    {
        Session session(capture);
        if (!StartPlaying(session, provider, listener)) {
            return 1;
        }
        playing = Measure(window, capture);
        provider.SetMode(ScriptedProvider::Mode::Nothing);
        // The ring's second of audio plays out first.
        std::this_thread::sleep_for(milliseconds(1200));
        starved = Measure(window, capture);
        provider.SetMode(ScriptedProvider::Mode::Hang);
        // The next fill hangs in ReadAudio with its half locked; the callback reaches that half
        // within a second and from then on waits for it, block after block.
        std::this_thread::sleep_for(milliseconds(1200));
        hung = Measure(window, capture);
        provider.SetMode(ScriptedProvider::Mode::Nothing);
    }
    std::remove(capture.c_str());
    std::printf("playing_cpu=%.5f starved_cpu=%.5f hung_cpu=%.5f playing_blocks_per_s=%.1f "
                "starved_blocks_per_s=%.1f hung_blocks_per_s=%.1f\n",
                playing.cpuShare, starved.cpuShare, hung.cpuShare, playing.blocksPerSecond,
                starved.blocksPerSecond, hung.blocksPerSecond);
    return 0;
}

int Lost(int seconds, const std::string& dir) {
    const std::string capture = dir + "/lost.raw";
    ScriptedProvider provider;
    IgnoringListener listener;
    const milliseconds window(1000 * seconds);
    Window playing{}, lost{};
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    {
        Session session(capture);
        if (!StartPlaying(session, provider, listener)) {
            return 1;
        }
        playing = Measure(window, capture);
        // Read at every open: the devices opened after the loss fail at their first write. Set
        // while no open is under way, the device being fine.
        setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = FileBytes(capture) + BlockBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        const Clock::time_point deadline = Clock::now() + milliseconds(10000);
        while (session.renderer->IsPlaying() && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (session.renderer->IsPlaying()) {
            std::fprintf(stderr, "kelbry_bench_host: the device was not lost\n");
            return 1;
        }
        lost = Measure(window, capture);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::remove(capture.c_str());
    std::printf("playing_cpu=%.5f lost_cpu=%.5f\n", playing.cpuShare, lost.cpuShare);
    return 0;
}

// The plug-in alone playing `format` for `seconds` from chunks made in advance, SDL's disk
// driver writing every byte: what the plug-in and the driver cost without a player around them.
int Play(int seconds, const std::string& dir, const BenchFormat& format) {
    const std::string capture = dir + "/play.raw";
    ScriptedProvider provider(format);
    IgnoringListener listener;
    Window playing{};
    {
        Session session(capture);
        if (!StartPlaying(session, provider, listener)) {
            return 1;
        }
        playing = Measure(milliseconds(1000 * seconds), capture, ChunkFrames * format.FrameBytes());
    }
    std::remove(capture.c_str());
    std::printf("playing_cpu=%.5f playing_blocks_per_s=%.1f\n", playing.cpuShare,
                playing.blocksPerSecond);
    return 0;
}

// The presentation position read every millisecond against what the capture says is heard.
int ClockFigure(int seconds, const std::string& dir, const BenchFormat& format) {
    const std::string capture = dir + "/clock.raw";
    ScriptedProvider provider(format);
    IgnoringListener listener;
    std::vector<std::pair<Clock::time_point, long long>> readings;
    std::vector<unsigned char> bytes;
    std::uint32_t blockBytes = 0;
    long long latencyUs = 0;
    long long blockUs = 0;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> written; // offset of each block
    {
        Session session(capture);
        auto* timing = dynamic_cast<Kelbry::Player::IAudioRendererTiming*>(session.renderer.get());
        if (!timing || !session.renderer->Initialize(&provider, &listener)) {
            std::fprintf(stderr,
                         "kelbry_bench_host: no presentation clock, or Initialize failed\n");
            return 1;
        }
        blockBytes = DeviceBlockBytes(*session.renderer, format);
        latencyUs = timing->GetOutputLatency();
        blockUs = timing->GetDeviceBlockDuration();
        WriteStamps stamps(capture, blockBytes);
        std::this_thread::sleep_for(milliseconds(300));
        session.renderer->Start();
        const Clock::time_point end = Clock::now() + milliseconds(1000 * seconds);
        readings.reserve(std::size_t(seconds) * 1100);
        while (Clock::now() < end) {
            const long long position = timing->GetPresentationPosition();
            readings.emplace_back(Clock::now(), position);
            std::this_thread::sleep_for(milliseconds(1));
        }
        // The watch ends with the readings: closing the device flushes the block stdio still
        // holds, and a stamp of that flush would place the block at the close, long after the
        // callback that produced it, as if the clock had run ahead of the writes.
        stamps.Stop();
        session.renderer.reset();
        session.device.reset();
        bytes = ReadFile(capture);
        for (std::uint64_t offset = 0; offset + blockBytes <= bytes.size(); offset += blockBytes) {
            Clock::time_point at;
            if (stamps.TimeOf(offset, &at)) {
                written.emplace_back(offset, at);
            }
        }
    }
    std::remove(capture.c_str());
    // The stream starts with the first block of audio: every block before it is silence.
    std::uint64_t first = 0;
    if (!FindBlock(
            bytes, 0, [](const unsigned char* b, std::uint32_t n) { return !IsSilent(b, n); },
            &first, blockBytes)) {
        std::fprintf(stderr, "kelbry_bench_host: no audio in the capture\n");
        return 1;
    }
    std::vector<double> errors;
    double stepWorst = 0;
    double excessWorst = 0;
    std::size_t block = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const auto [at, position] = readings[i];
        if (i > 0 && position > 0 && readings[i - 1].second > 0) {
            const double step = double(position - readings[i - 1].second);
            stepWorst = std::max(stepWorst, step);
            excessWorst = std::max(excessWorst, step - Microseconds(at - readings[i - 1].first));
        }
        // The newest block written by now.
        while (block + 1 < written.size() && written[block + 1].second <= at) {
            ++block;
        }
        if (written.empty() || written[block].second > at || written[block].first < first ||
            block + 1 >= written.size()) {
            continue; // before the audio, or after the last block stamped
        }
        const double blockStart =
            double(written[block].first - first) * 1e6 / format.BytesPerSecond();
        const double into = std::min(Microseconds(at - written[block].second), double(blockUs));
        errors.push_back(std::abs(double(position) - (blockStart + into)));
    }
    if (errors.empty()) {
        std::fprintf(stderr, "kelbry_bench_host: no reading during the audio\n");
        return 1;
    }
    std::sort(errors.begin(), errors.end());
    std::printf("clock_samples=%zu error_median_us=%.0f error_worst_us=%.0f step_worst_us=%.0f "
                "step_excess_worst_us=%.0f block_us=%lld latency_us=%lld\n",
                errors.size(), errors[errors.size() / 2], errors.back(), stepWorst, excessWorst,
                blockUs, latencyUs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool largest = argc == 5 && std::string(argv[4]) == "largest";
    if (!(argc == 4 || (argc == 5 && mode != "starve" && mode != "lost" && largest)) ||
        (mode != "reactions" && mode != "starve" && mode != "lost" && mode != "play" &&
         mode != "clock")) {
        std::fprintf(stderr, "usage: kelbry_bench_host reactions TRIALS DIR [largest] | "
                             "clock SECONDS DIR [largest] | starve SECONDS DIR | "
                             "lost SECONDS DIR | play SECONDS DIR [largest]\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const BenchFormat& format = largest ? LargestFormat : CdFormat;
    if (mode == "reactions") {
        return Reactions(count, argv[3], format);
    }
    if (mode == "clock") {
        return ClockFigure(count, argv[3], format);
    }
    if (mode == "starve") {
        return Starve(count, argv[3]);
    }
    if (mode == "lost") {
        return Lost(count, argv[3]);
    }
    return Play(count, argv[3], format);
}
