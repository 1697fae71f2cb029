// A host of the shared plug-in that checks the presentation clock on a real sound server: what
// GetPresentationPosition tells against what a PulseAudio null sink played, as parec records the
// sink's monitor.
//
//   kelbry_bench_pulse_clock SECONDS SINK cd|largest BLOCK_US
//   kelbry_bench_pulse_clock drained TRIALS SINK cd|largest BLOCK_US
//   kelbry_bench_pulse_clock end SINK QUIT_MS none|key|signal COMMAND...
//   kelbry_bench_pulse_clock keys SINK COMMAND...
//
// KELBRY_BENCH_SERVER_BUFFER_MS, when set, is handed to libpulse as PULSE_LATENCY_MSEC (the
// server buffer kelbry-play asks for when nothing can pause it); otherwise none is asked for.
// With KELBRY_BENCH_UNATTENDED=1, "end" runs COMMAND with its standard input /dev/null, as an
// unattended player runs (nothing can pause it); KELBRY_BENCH_CAPTURE_MS sets parec's latency
// there (20 ms otherwise): a capture that asks the sink for less than COMMAND's stream does makes
// the sink run faster than it would for that stream alone (kelbry-play unattended asks for 500 ms,
// which a null sink caps at 50 ms).
//
// "drained" plays the marked stream TRIALS times, each time 3 s and a random part of a second long
// from a provider that then says its stream has ended, and prints one line a trial:
// "trial=N drained_after_us=... block_us=... latency_us=...", the time from the moment the sink
// played the last frame to the drained notice (negative when the notice came first). "end" runs
// COMMAND (a player playing a file of the marked stream, s16 stereo at 44 100 Hz, or with
// KELBRY_BENCH_FORMAT=largest f32 8 channels at 192 000 Hz, into SINK) and
// prints "end_to_exit_us=... exit_us=... start_to_first_us=...": from the moment the sink played
// the last frame to the command's exit, from its start to its exit, and from its start to the
// moment the sink played the first frame; with "key" or "signal", "q" is written to its
// standard input or SIGINT sent QUIT_MS after its start, and "quit_to_exit_us=...
// quit_to_silence_us=..." follow: from then to its exit, and to the last frame the sink played.
// "keys" writes a player's keys for pause, resume and a seek to COMMAND's terminal and times
// each change as the sink played it (see Keys below).
//
// SINK is a null sink in the stream's format (16-bit stereo at 44 100 Hz, or with "largest" 32-bit
// float, 8 channels, 192 000 Hz, in SDL's channel order) and the server's default sink, which the
// renderer opens; PULSE_SERVER names the server. BLOCK_US is passed to SetDeviceBlockDuration
// (0: the renderer's own block). The stream plays for SECONDS while the position is read every
// millisecond; each reading is compared with the stream frame the sink played at that moment.
// With KELBRY_BENCH_READINGS=FILE each reading compared goes to FILE too, one a line: seconds since
// the first of them, then its error with its sign in microseconds (for bench/plots.py).
// Prints "clock_samples=... error_median_us=... error_worst_us=... error_bias_us=...
// ahead_worst_us=... block_us=... latency_us=... sink_latency_us=... ends_check_us=...
// delivery_median_us=... stream_buffer_us=... stream_sink_us=... silent_readings=...": the
// errors' median and worst by size, their median with its sign (the reading less what was played:
// negative when the clock is behind), the most it was ahead, the renderer's block and output
// latency, the sink's configured latency, the capture's two checks (below), the server's median
// view of the stream's buffer and sink latency, and the readings that found the sink playing
// silence inside the stream (its buffer ran dry).
//
// When a captured frame was played. The null sink plays on the monotonic clock, one frame after
// the other, silence included, and the monitor hands parec every frame it renders, at once; so
// capture frame k was played at c + k / rate for one constant c. The sink renders when all it
// rendered before has played: the first frame of a render is played at the moment of the render,
// and the rest follow, up to one configured sink latency (pactl's "configured" latency) ahead.
// The render reaches us as a burst of reads a moment later (the server's thread, the socket,
// parec and the pipe), never earlier: c is (the burst's arrival - its first frame / rate) of the
// quickest bursts (the 5th percentile; the median burst comes delivery_median_us later). A check:
// the render's newest frame is played one sink latency after the render, so the least of
// (arrival - frames up to a read's end / rate) plus that latency gives c too (ends_check_us is
// the difference).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../interfaces/IAudioOutputDevice.h"
#include "../interfaces/IAudioRenderEventListener.h"
#include "../interfaces/IAudioRendererTiming.h"
#include "../interfaces/IAudioStreamEnd.h"
#include "BenchStreams.h"

extern char** environ;

namespace {

using namespace KelbryBench;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t ChunkFrames = 1024;
// parec's capture latency. A sink renders no further ahead than the least latency asked of it,
// its monitor's readers' included: a capture that asks for less than the stream does (a quarter
// of the device block) makes the server render in other pieces than it would for the stream
// alone, and changes what is measured. 20 ms is more than the stream asks for at blocks up to
// 80 ms; the capture's timing does not depend on it (renders are timed by their first frame).
constexpr int CaptureLatencyMs = 20;
// Float marks count in units of 2^-24: exact up to 2^24 frames (87 s at 192 kHz).
constexpr double FloatMarkUnit = 1.0 / 16777216.0;

double NowUs() {
    return double(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                   .count()) /
           1000.0;
}

// Frame `index` of the stream carries `index + 1` in every channel (never the silence of 0), so
// that any captured frame tells which frame of the stream it is: 16-bit samples hold its low 16
// bits in even channels and its high 16 bits in odd ones; float samples hold (index + 1) / 2^24,
// negated in odd channels.
void WriteMark(const BenchFormat& format, std::uint32_t mark, unsigned char* frame) {
    for (unsigned channel = 0; channel < format.channels; ++channel) {
        if (format.index == 3) {
            const float value = float((channel % 2 ? -1.0 : 1.0) * mark * FloatMarkUnit);
            std::memcpy(frame + 4 * channel, &value, 4);
        } else {
            const auto half = std::uint16_t(channel % 2 ? mark >> 16 : mark & 0xffff);
            std::memcpy(frame + 2 * channel, &half, 2);
        }
    }
}

// The mark of a captured frame; 0 for silence or for anything the stream never held.
std::uint32_t ReadMark(const BenchFormat& format, const unsigned char* frame) {
    std::uint32_t mark = 0;
    if (format.index == 3) {
        float first = 0;
        std::memcpy(&first, frame, 4);
        if (!(first > 0 && first < 1)) {
            return 0;
        }
        mark = std::uint32_t(std::lround(first / FloatMarkUnit));
    } else {
        std::uint16_t low = 0, high = 0;
        std::memcpy(&low, frame, 2);
        std::memcpy(&high, frame + 2, 2);
        mark = std::uint32_t(low) | std::uint32_t(high) << 16;
    }
    unsigned char expected[8 * 4]; // the largest frame
    WriteMark(format, mark, expected);
    return std::memcmp(expected, frame, format.FrameBytes()) == 0 ? mark : 0;
}

// Serves the marked stream, one chunk at a time: without end, or `frames` long and then ended.
// The renderer calls it with its data lock held, so one call at a time.
class MarkedProvider : public Kelbry::Player::IAudioDataProvider,
                       public Kelbry::Player::IAudioStreamEnd {
public:
    explicit MarkedProvider(const BenchFormat& format, std::uint32_t frames = 0)
        : format(format), frames(frames) {}

    boost::intrusive_ptr<Kelbry::Proc::IDataAudio> ReadAudio() override {
        const std::uint32_t count =
            frames == 0 ? ChunkFrames : std::min(ChunkFrames, frames - marked.load());
        if (count == 0) {
            return nullptr;
        }
        auto chunk = Kelbry::Proc::DataAudio::Create(format.rate, format.index, format.bits,
                                                     format.channels, count);
        std::uint32_t mark = marked.load();
        for (std::uint32_t frame = 0; frame < count; ++frame) {
            WriteMark(format, ++mark, chunk->Data() + frame * format.FrameBytes());
        }
        marked = mark;
        return chunk;
    }
    bool IsStreamEnded() override { return frames != 0 && marked.load() == frames; }

private:
    const BenchFormat format;
    const std::uint32_t frames;
    std::atomic<std::uint32_t> marked{0}; // marks handed out so far
};

// Notes when the drained notice came.
class DrainedListener : public Kelbry::Player::IAudioRenderEventListener {
public:
    void OnRenderDone() override {}
    void OnDrained() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (atUs == 0) {
            atUs = NowUs();
        }
        told.notify_all();
    }
    // The notice's moment, 0 when none came within `limit`.
    double Wait(milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        told.wait_for(lock, limit, [this] { return atUs != 0; });
        return atUs;
    }

private:
    std::mutex mutex;
    std::condition_variable told;
    double atUs = 0; // guarded by mutex
};

// parec recording the sink's monitor into memory, each read stamped on arrival.
class MonitorCapture {
public:
    struct Arrival {
        double atUs;
        std::uint64_t endBytes; // capture size once this read is in
    };

    // `expectedBytes` is reserved up front, so that the reader never stops to move the capture.
    MonitorCapture(const std::string& sink, const BenchFormat& format, std::size_t expectedBytes,
                   int latencyMs = CaptureLatencyMs) {
        bytes.reserve(expectedBytes);
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("kelbry_bench_pulse_clock: pipe");
            std::exit(1);
        }
        const std::string device = "--device=" + sink + ".monitor";
        const std::string sampleFormat =
            std::string("--format=") + (format.index == 3 ? "float32le" : "s16le");
        const std::string rate = "--rate=" + std::to_string(format.rate);
        const std::string channels = "--channels=" + std::to_string(format.channels);
        const std::string map = "--channel-map=" + ChannelMap(format);
        const std::string latency = "--latency-msec=" + std::to_string(latencyMs);
        const char* argv[] = {"parec",      "--raw",          device.c_str(), sampleFormat.c_str(),
                              rate.c_str(), channels.c_str(), map.c_str(),    latency.c_str(),
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            std::fprintf(stderr, "kelbry_bench_pulse_clock: cannot run parec\n");
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Room for a whole render, so that parec never waits for us in the middle of one and a
        // render arrives as one burst (a larger render than the pipe's default 64 KiB comes in
        // two reads).
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        readEnd = fds[0];
        reader = std::thread([this] { Read(); });
    }
    ~MonitorCapture() { Stop(); }
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;

    // Waits until the monitor delivers (it runs whether or not anything plays); false after 5 s.
    bool WaitForData() const {
        const Clock::time_point deadline = Clock::now() + milliseconds(5000);
        while (captured.load() < 4096 && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return captured.load() >= 4096;
    }

    // Ends parec; the capture is complete once this returns.
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (reader.joinable()) {
            reader.join();
            close(readEnd);
        }
    }

    // Read once Stop has returned.
    std::vector<unsigned char> bytes;
    std::vector<Arrival> arrivals;

private:
    // SDL hands PulseAudio its channels in PulseAudio's WAVEEX order; the sink and the capture use
    // the same, so that nothing is remixed on the way (a remix of the last two of 8 channels
    // changes their lowest bits).
    static std::string ChannelMap(const BenchFormat& format) {
        static const char* names[] = {
            "front-left", "front-right", "front-center",         "lfe",
            "rear-left",  "rear-right",  "front-left-of-center", "front-right-of-center"};
        std::string map;
        for (unsigned c = 0; c < format.channels && c < 8; ++c) {
            map += (c ? "," : "") + std::string(names[c]);
        }
        return map;
    }

    void Read() {
        std::vector<unsigned char> piece(1 << 20);
        for (;;) {
            const ssize_t n = read(readEnd, piece.data(), piece.size());
            if (n <= 0) {
                return;
            }
            const double atUs = NowUs();
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + n);
            arrivals.push_back({atUs, bytes.size()});
            captured.store(bytes.size());
        }
    }

    pid_t pid = -1;
    int readEnd = -1;
    std::atomic<std::uint64_t> captured{0}; // bytes so far, for WaitForData
    std::thread reader;                     // the only writer of bytes and arrivals until Stop
};

// Runs `command`; its standard output.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            text.append(buffer, n);
        }
        pclose(pipe);
    }
    return text;
}

// The number after `key` in `text`, from `from` on; -1 without one.
double NumberAfter(const std::string& text, const std::string& key, std::size_t from = 0) {
    const std::size_t at = text.find(key, from);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

// What the server says of the sink and of our stream, read while it plays: the sink's configured
// latency, and the stream's buffer and sink latency (PulseAudio's own account of what stands
// between SDL's writes and the sink's clock).
struct ServerView {
    double sinkConfiguredUs = -1;
    double streamBufferUs = -1;
    double streamSinkUs = -1;
};

ServerView ReadServerView(const std::string& sink) {
    ServerView view;
    const std::string sinks = Output("pactl list sinks 2>/dev/null");
    const std::size_t named = sinks.find("Name: " + sink + "\n");
    if (named != std::string::npos) {
        view.sinkConfiguredUs = NumberAfter(sinks, "usec, configured ", named);
    }
    const std::string inputs = Output("pactl list sink-inputs 2>/dev/null");
    view.streamBufferUs = NumberAfter(inputs, "Buffer Latency: ");
    view.streamSinkUs = NumberAfter(inputs, "Sink Latency: ");
    return view;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Capture frame k was played at offsetUs + k / rate (see the top of the file).
struct PlayClock {
    double offsetUs;
    double endsCheckUs; // the estimate from the pieces' ends and the sink latency, less offsetUs
    double deliveryMedianUs; // a burst's typical delay from its render to its arrival
};

// From the reads inside [fromBytes, toBytes): while the sink renders for the stream (before the
// stream connects and after it has gone it renders as far ahead as the capture asked for).
PlayClock FitPlayClock(const std::vector<MonitorCapture::Arrival>& arrivals,
                       const BenchFormat& format, double sinkLatencyUs, std::uint64_t fromBytes,
                       std::uint64_t toBytes) {
    const double frameUs = 1e6 / format.rate;
    const auto framesUs = [&](std::uint64_t bytes) {
        return double(bytes / format.FrameBytes()) * frameUs;
    };
    // Renders come one sink latency apart; the reads of one render, within microseconds.
    const double burstGapUs = sinkLatencyUs / 2;
    double byEnds = INFINITY;
    std::vector<double> byStarts;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const auto& a = arrivals[i];
        if (arrivals[i - 1].endBytes < fromBytes || a.endBytes > toBytes) {
            continue;
        }
        byEnds = std::min(byEnds, a.atUs - framesUs(a.endBytes));
        if (a.atUs - arrivals[i - 1].atUs > burstGapUs) {
            byStarts.push_back(a.atUs - framesUs(arrivals[i - 1].endBytes));
        }
    }
    if (byStarts.empty()) {
        return {0, INFINITY, INFINITY};
    }
    // The quickest bursts, not the single quickest: a render read in two parts far apart (our
    // reader held up) would put its second part's start too early.
    std::sort(byStarts.begin(), byStarts.end());
    const double offset = byStarts[byStarts.size() / 20];
    return {offset, byEnds + sinkLatencyUs - offset, Median(byStarts) - offset};
}

// The capture's offsets of the stream's first and last frames; both 0 without any.
std::pair<std::uint64_t, std::uint64_t> MarkedSpan(const std::vector<unsigned char>& capture,
                                                   const BenchFormat& format) {
    std::pair<std::uint64_t, std::uint64_t> span{0, 0};
    bool found = false;
    for (std::uint64_t at = 0; at + format.FrameBytes() <= capture.size();
         at += format.FrameBytes()) {
        if (ReadMark(format, &capture[at]) != 0) {
            span.first = found ? span.first : at;
            span.second = at;
            found = true;
        }
    }
    return span;
}

// A renderer of the shared plug-in on the default device, asked for blocks of `blockUs` (0: its
// own) and initialised for `provider`; false when it has no presentation clock, the block was
// refused, or Initialize failed.
struct OpenedRenderer {
    boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<Kelbry::Player::IAudioRenderer> renderer;
    Kelbry::Player::IAudioRendererTiming* timing = nullptr;
};

bool OpenRenderer(Kelbry::Player::IAudioDataProvider* provider,
                  Kelbry::Player::IAudioRenderDoneListner* listener, long long blockUs,
                  OpenedRenderer* out) {
    out->device = Kelbry::Player::CreateAudioOutputDevice();
    out->renderer = out->device->GetRenderer();
    out->timing = dynamic_cast<Kelbry::Player::IAudioRendererTiming*>(out->renderer.get());
    return out->timing && (blockUs == 0 || out->timing->SetDeviceBlockDuration(blockUs)) &&
           out->renderer->Initialize(provider, listener);
}

struct Reading {
    double atUs;
    long long positionUs;
};

struct Stream {
    long long blockUs = 0;
    long long latencyUs = 0;
    std::vector<Reading> readings;
    std::vector<ServerView> views;
};

// Plays the marked stream for `seconds`, reading the presentation position every millisecond;
// the server's view is read once a second meanwhile, from a thread of its own.
bool Play(int seconds, const std::string& sink, const BenchFormat& format, long long blockUs,
          Stream* out) {
    MarkedProvider provider(format);
    IgnoringListener listener;
    OpenedRenderer opened;
    Kelbry::Player::IAudioRendererTiming* timing = nullptr;
    if (!OpenRenderer(&provider, &listener, blockUs, &opened)) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: no presentation clock, the block was "
                             "refused, or Initialize failed\n");
        return false;
    }
    timing = opened.timing;
    Kelbry::Player::IAudioRenderer* renderer = opened.renderer.get();
    out->blockUs = timing->GetDeviceBlockDuration();
    out->latencyUs = timing->GetOutputLatency();
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false; // guarded by mutex
    std::thread viewer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop.wait_for(lock, milliseconds(1000), [&] { return stopping; })) {
            lock.unlock();
            const ServerView view = ReadServerView(sink);
            lock.lock();
            out->views.push_back(view);
        }
    });
    renderer->Start();
    const Clock::time_point end = Clock::now() + milliseconds(1000 * seconds);
    out->readings.reserve(std::size_t(seconds) * 1100);
    while (Clock::now() < end) {
        const long long position = timing->GetPresentationPosition();
        out->readings.push_back({NowUs(), position});
        std::this_thread::sleep_for(milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    viewer.join();
    return true;
}

// Each reading against the stream frame the sink played at its moment; prints the line.
int Report(const Stream& stream, const MonitorCapture& capture, const BenchFormat& format) {
    std::vector<double> configured;
    std::vector<double> buffers;
    std::vector<double> sinkLatencies;
    for (const ServerView& view : stream.views) {
        if (view.sinkConfiguredUs > 0) {
            configured.push_back(view.sinkConfiguredUs);
        }
        buffers.push_back(view.streamBufferUs);
        sinkLatencies.push_back(view.streamSinkUs);
    }
    if (configured.empty() || capture.arrivals.empty()) {
        std::fprintf(stderr,
                     "kelbry_bench_pulse_clock: no sink latency from pactl, or no capture\n");
        return 1;
    }
    const double sinkLatencyUs = Median(configured);
    // From a second into the stream to its end.
    const auto [firstMark, lastMark] = MarkedSpan(capture.bytes, format);
    const PlayClock played = FitPlayClock(capture.arrivals, format, sinkLatencyUs,
                                          firstMark + format.BytesPerSecond(), lastMark);
    const std::uint64_t frames = capture.bytes.size() / format.FrameBytes();
    const double frameUs = 1e6 / format.rate;
    std::vector<double> errors;
    std::vector<double> signedErrors;
    std::size_t silent = 0;
    bool heard = false;
    const char* seriesPath = std::getenv("KELBRY_BENCH_READINGS");
    FILE* series = seriesPath ? std::fopen(seriesPath, "w") : nullptr;
    if (seriesPath && !series) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: cannot write %s\n", seriesPath);
        return 1;
    }
    double firstUs = -1;
    for (const Reading& reading : stream.readings) {
        const double k = std::floor((reading.atUs - played.offsetUs) / frameUs);
        if (k < 0 || k >= double(frames)) {
            continue; // outside the capture
        }
        const std::uint32_t mark =
            ReadMark(format, &capture.bytes[std::size_t(k) * format.FrameBytes()]);
        if (mark == 0) {
            // Silence: before the stream's first frame is played, or inside it when the server's
            // buffer ran dry.
            silent += heard ? 1 : 0;
            continue;
        }
        heard = true;
        const double error = double(reading.positionUs) - double(mark - 1) * frameUs;
        signedErrors.push_back(error);
        errors.push_back(std::abs(error));
        if (series) {
            firstUs = firstUs < 0 ? reading.atUs : firstUs;
            std::fprintf(series, "%.4f %.0f\n", (reading.atUs - firstUs) / 1e6, error);
        }
    }
    if (series && std::fclose(series) != 0) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: cannot write %s\n", seriesPath);
        return 1;
    }
    if (errors.empty()) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: no reading while the stream played\n");
        return 1;
    }
    std::printf("clock_samples=%zu error_median_us=%.0f error_worst_us=%.0f error_bias_us=%.0f "
                "ahead_worst_us=%.0f "
                "block_us=%lld latency_us=%lld sink_latency_us=%.0f ends_check_us=%.0f "
                "delivery_median_us=%.0f stream_buffer_us=%.0f stream_sink_us=%.0f "
                "silent_readings=%zu\n",
                errors.size(), Median(errors), *std::max_element(errors.begin(), errors.end()),
                Median(signedErrors), *std::max_element(signedErrors.begin(), signedErrors.end()),
                stream.blockUs, stream.latencyUs, sinkLatencyUs, played.endsCheckUs,
                played.deliveryMedianUs, Median(buffers), Median(sinkLatencies), silent);
    return 0;
}

// When the sink played the end of the capture's last marked frame (and, with `firstAtUs`, the
// start of its first); false without any marked frame in the capture or renders to time it by.
bool LastFramePlayed(const MonitorCapture& capture, const BenchFormat& format, double sinkLatencyUs,
                     double* atUs, double* firstAtUs = nullptr) {
    const auto [firstMark, lastMark] = MarkedSpan(capture.bytes, format);
    if (lastMark <= firstMark) {
        return false;
    }
    // The renders of the stream's last seconds, when the sink renders for it.
    const std::uint64_t from = lastMark > firstMark + 2 * format.BytesPerSecond()
                                   ? lastMark - format.BytesPerSecond()
                                   : firstMark;
    const PlayClock played = FitPlayClock(
        capture.arrivals, format, sinkLatencyUs > 0 ? sinkLatencyUs : 20000, from, lastMark);
    if (!std::isfinite(played.endsCheckUs)) {
        return false;
    }
    *atUs = played.offsetUs + double(lastMark / format.FrameBytes() + 1) * 1e6 / format.rate;
    if (firstAtUs != nullptr) {
        *firstAtUs = played.offsetUs + double(firstMark / format.FrameBytes()) * 1e6 / format.rate;
    }
    return true;
}

// The drained notice against the sink's last frame, TRIALS times.
int Drained(int trials, const std::string& sink, const BenchFormat& format, long long blockUs) {
    std::mt19937 random(std::random_device{}());
    for (int trial = 0; trial < trials; ++trial) {
        MonitorCapture capture(sink, format, std::size_t(6) * format.BytesPerSecond());
        if (!capture.WaitForData()) {
            std::fprintf(stderr, "kelbry_bench_pulse_clock: parec records nothing\n");
            return 1;
        }
        const std::uint32_t frames =
            3 * format.rate + std::uniform_int_distribution<std::uint32_t>(0, format.rate)(random);
        MarkedProvider provider(format, frames);
        DrainedListener listener;
        long long block = 0;
        long long latency = 0;
        double noticeUs = 0;
        double sinkLatencyUs = 0;
        {
            OpenedRenderer opened;
            if (!OpenRenderer(&provider, &listener, blockUs, &opened)) {
                std::fprintf(stderr, "kelbry_bench_pulse_clock: Initialize failed\n");
                return 1;
            }
            Kelbry::Player::IAudioRendererTiming* timing = opened.timing;
            Kelbry::Player::IAudioRenderer* renderer = opened.renderer.get();
            block = timing->GetDeviceBlockDuration();
            latency = timing->GetOutputLatency();
            renderer->Start();
            std::this_thread::sleep_for(milliseconds(1500));
            sinkLatencyUs = ReadServerView(sink).sinkConfiguredUs;
            noticeUs = listener.Wait(milliseconds(10000));
            // Playing on, in silence, for a moment: what the sink played stays in the capture.
            std::this_thread::sleep_for(milliseconds(300));
        }
        std::this_thread::sleep_for(milliseconds(200));
        capture.Stop();
        double lastUs = 0;
        if (noticeUs == 0 || !LastFramePlayed(capture, format, sinkLatencyUs, &lastUs)) {
            std::fprintf(stderr, "kelbry_bench_pulse_clock: no notice, or no stream captured\n");
            return 1;
        }
        std::printf("trial=%d drained_after_us=%.0f block_us=%lld latency_us=%lld\n", trial,
                    noticeUs - lastUs, block, latency);
        std::fflush(stdout);
    }
    return 0;
}

// Runs `command` with its standard input a pipe that stays open until the caller closes its end
// (script(1) ends at its input's end), or with `nullInput` /dev/null; the pipe's end (nothing
// reads it with `nullInput`), or -1 when the command cannot be run.
int Spawn(char** command, pid_t* pid, bool nullInput = false) {
    int input[2];
    if (pipe(input) != 0) {
        std::perror("kelbry_bench_pulse_clock: pipe");
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nullInput) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    }
    posix_spawn_file_actions_addclose(&actions, input[0]);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    const bool spawned = posix_spawnp(pid, command[0], &actions, nullptr, command, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (!spawned) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: cannot run %s\n", command[0]);
        close(input[1]);
        return -1;
    }
    return input[1];
}

// COMMAND's exit against the sink's last frame; with `how` "key" or "signal", a "q" on its
// standard input or a SIGINT `quitMs` after its start. Its standard input is a pipe that stays
// open until it exits (script(1) ends at its input's end), or with KELBRY_BENCH_UNATTENDED=1
// /dev/null, so that nothing can pause the player.
int End(const std::string& sink, int quitMs, const std::string& how, char** command,
        const BenchFormat& format) {
    const char* alone = std::getenv("KELBRY_BENCH_UNATTENDED");
    const bool unattended = alone != nullptr && std::string(alone) == "1";
    const char* captureMs = std::getenv("KELBRY_BENCH_CAPTURE_MS");
    const int latencyMs =
        captureMs != nullptr && std::atoi(captureMs) > 0 ? std::atoi(captureMs) : CaptureLatencyMs;
    MonitorCapture capture(sink, format, std::size_t(60) * format.BytesPerSecond(), latencyMs);
    if (!capture.WaitForData()) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: parec records nothing\n");
        return 1;
    }
    const double startUs = NowUs();
    pid_t pid = -1;
    const int input = Spawn(command, &pid, unattended);
    if (input < 0) {
        return 1;
    }
    std::this_thread::sleep_for(milliseconds(std::min(quitMs, 1000)));
    const double sinkLatencyUs = ReadServerView(sink).sinkConfiguredUs;
    double quitUs = 0;
    if (how != "none") {
        std::this_thread::sleep_until(Clock::now() + milliseconds(quitMs) -
                                      std::chrono::microseconds(long(NowUs() - startUs)));
        quitUs = NowUs();
        if (how == "key") {
            if (write(input, "q", 1) != 1) {
                std::perror("kelbry_bench_pulse_clock: write");
            }
        } else {
            kill(pid, SIGINT);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double exitUs = NowUs();
    close(input);
    std::this_thread::sleep_for(milliseconds(300));
    capture.Stop();
    double lastUs = 0;
    double firstUs = 0;
    if (!LastFramePlayed(capture, format, sinkLatencyUs, &lastUs, &firstUs)) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: no stream captured\n");
        return 1;
    }
    const std::uint64_t last = MarkedSpan(capture.bytes, format).second;
    std::printf("end_to_exit_us=%.0f exit_us=%.0f start_to_first_us=%.0f status=%d last_frame=%u",
                exitUs - lastUs, exitUs - startUs, firstUs - startUs, status,
                ReadMark(format, &capture.bytes[last]));
    if (quitUs != 0) {
        std::printf(" quit_to_exit_us=%.0f quit_to_silence_us=%.0f", exitUs - quitUs,
                    lastUs - quitUs);
    }
    std::printf("\n");
    return 0;
}

// A run of captured frames whose marks follow one another: the stream played without a break.
struct Run {
    std::uint64_t firstFrame; // capture frames
    std::uint64_t lastFrame;
    std::uint32_t firstMark;
    std::uint32_t lastMark;
};

// The capture's runs of consecutive marks, split by silence and by any jump of the marks.
std::vector<Run> MarkedRuns(const std::vector<unsigned char>& capture, const BenchFormat& format) {
    std::vector<Run> runs;
    bool open = false;
    const std::uint64_t frames = capture.size() / format.FrameBytes();
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        const std::uint32_t mark = ReadMark(format, &capture[frame * format.FrameBytes()]);
        if (mark == 0) {
            open = false;
        } else if (open && mark == runs.back().lastMark + 1) {
            runs.back().lastFrame = frame;
            runs.back().lastMark = mark;
        } else {
            runs.push_back({frame, frame, mark, mark});
            open = true;
        }
    }
    return runs;
}

// Keys on COMMAND's terminal (its standard input; under script(1) they reach the player as a
// user's keys do) against what the sink played: a space 1.5 s after its start (pause), another
// at 2.5 s (resume), a right arrow at 3.5 s (a seek forward) and "q" at 4.5 s, each up to 0.1 s
// later at random. Prints
// "pause_us=... resume_us=... seek_us=... seek_frames=... runs=...": from each key to the moment
// the sink played the change (the end of the first run of frames, the start of the second and of
// the third), how far the seek moved the stream, and how many runs the capture held.
int Keys(const std::string& sink, char** command) {
    const BenchFormat& format = CdFormat;
    MonitorCapture capture(sink, format, std::size_t(60) * format.BytesPerSecond());
    if (!capture.WaitForData()) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: parec records nothing\n");
        return 1;
    }
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int input = Spawn(command, &pid);
    if (input < 0) {
        return 1;
    }
    std::this_thread::sleep_for(milliseconds(1000));
    const double sinkLatencyUs = ReadServerView(sink).sinkConfiguredUs;
    struct Key {
        int atMs;
        const char* bytes;
    };
    const Key keys[] = {{1500, " "}, {2500, " "}, {3500, "\x1b[C"}, {4500, "q"}};
    // Each key up to 100 ms later, at random: keys a whole second apart would all fall at the
    // same moment of the sink's period.
    std::mt19937 random(std::random_device{}());
    double keyUs[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_until(
            start +
            milliseconds(keys[i].atMs + std::uniform_int_distribution<int>(0, 100)(random)));
        keyUs[i] = NowUs();
        const std::size_t length = std::strlen(keys[i].bytes);
        if (write(input, keys[i].bytes, length) != ssize_t(length)) {
            std::perror("kelbry_bench_pulse_clock: write");
        }
    }
    // A player that does not quit on "q" ends at its input's end (script's does), or at the end
    // of its file.
    const Clock::time_point deadline = Clock::now() + milliseconds(3000);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    close(input);
    if (Clock::now() >= deadline) {
        waitpid(pid, &status, 0);
    }
    std::this_thread::sleep_for(milliseconds(300));
    capture.Stop();
    const auto [firstMark, lastMark] = MarkedSpan(capture.bytes, format);
    const std::vector<Run> runs = MarkedRuns(capture.bytes, format);
    const PlayClock played = FitPlayClock(
        capture.arrivals, format, sinkLatencyUs > 0 ? sinkLatencyUs : 20000, firstMark, lastMark);
    if (runs.size() < 3 || !std::isfinite(played.endsCheckUs)) {
        std::fprintf(stderr,
                     "kelbry_bench_pulse_clock: %zu runs of frames in the capture, not the pause, "
                     "the resume and the seek\n",
                     runs.size());
        for (const Run& run : runs) {
            std::fprintf(stderr, "  frames %llu-%llu marks %u-%u\n",
                         (unsigned long long)run.firstFrame, (unsigned long long)run.lastFrame,
                         run.firstMark, run.lastMark);
        }
        return 1;
    }
    const auto playedUs = [&](std::uint64_t frame) {
        return played.offsetUs + double(frame) * 1e6 / format.rate;
    };
    std::printf("pause_us=%.0f resume_us=%.0f seek_us=%.0f seek_frames=%lld runs=%zu status=%d\n",
                playedUs(runs[0].lastFrame + 1) - keyUs[0], playedUs(runs[1].firstFrame) - keyUs[1],
                playedUs(runs[2].firstFrame) - keyUs[2],
                (long long)runs[2].firstMark - (long long)runs[1].lastMark, runs.size(), status);
    return 0;
}

// PULSE_LATENCY_MSEC from KELBRY_BENCH_SERVER_BUFFER_MS, none without it.
void SetServerBuffer() {
    const char* ms = std::getenv("KELBRY_BENCH_SERVER_BUFFER_MS");
    if (ms != nullptr && *ms != '\0') {
        setenv("PULSE_LATENCY_MSEC", ms, 1);
    } else {
        unsetenv("PULSE_LATENCY_MSEC");
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    if (argc >= 4 && std::string(argv[1]) == "keys") {
        return Keys(argv[2], argv + 3);
    }
    if (argc >= 6 && std::string(argv[1]) == "end") {
        const char* kind = std::getenv("KELBRY_BENCH_FORMAT");
        return End(argv[2], std::atoi(argv[3]), argv[4], argv + 5,
                   kind != nullptr && std::string(kind) == "largest" ? LargestFormat : CdFormat);
    }
    if (argc == 6 && std::string(argv[1]) == "drained") {
        SetServerBuffer();
        const std::string kind = argv[4];
        return Drained(std::atoi(argv[2]), argv[3], kind == "largest" ? LargestFormat : CdFormat,
                       std::atoll(argv[5]));
    }
    const std::string variant = argc == 5 ? argv[3] : "";
    if (argc != 5 || (variant != "cd" && variant != "largest")) {
        std::fprintf(stderr, "usage: kelbry_bench_pulse_clock SECONDS SINK cd|largest BLOCK_US\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::string sink = argv[2];
    const BenchFormat& format = variant == "largest" ? LargestFormat : CdFormat;
    // The figure is the renderer's and the server's own buffering, unless a server buffer is
    // asked for as a player does (KELBRY_BENCH_SERVER_BUFFER_MS).
    SetServerBuffer();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    MonitorCapture capture(sink, format, std::size_t(seconds + 10) * format.BytesPerSecond());
    if (!capture.WaitForData()) {
        std::fprintf(stderr, "kelbry_bench_pulse_clock: parec records nothing from %s.monitor\n",
                     sink.c_str());
        return 1;
    }
    Stream stream;
    if (!Play(seconds, sink, format, std::atoll(argv[4]), &stream)) {
        return 1;
    }
    // The device is released with the renderer inside Play; the capture then holds all it played.
    std::this_thread::sleep_for(milliseconds(200));
    capture.Stop();
    return Report(stream, capture, format);
}
