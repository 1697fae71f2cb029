// The FLAC writer behind MakeFlacWriter: libsndfile's encoder, fed the stream's samples.
#include <vector>

#include <sndfile.h>

#include "output/RenderFileWriter.h"

namespace Kelbry::Play {

namespace {

class FlacWriter final : public RenderFileWriter {
public:
    FlacWriter(int fd, const std::string& name, const StreamFormat& format)
        : name(name), format(format) {
        SF_INFO info{};
        info.samplerate = int(format.sampleRate);
        info.channels = int(format.channels);
        // FLAC holds integers of 8 to 24 bits: signed 32-bit samples keep their top 24 bits
        // (all of them for the 24-bit sources the player widens to 32).
        int subtype = SF_FORMAT_PCM_16;
        switch (format.sampleFormat) {
        case Proc::SampleFormatU8:
            subtype = SF_FORMAT_PCM_S8;
            break;
        case Proc::SampleFormatS16:
            subtype = SF_FORMAT_PCM_16;
            break;
        case Proc::SampleFormatS32:
            subtype = SF_FORMAT_PCM_24;
            break;
        default:
            throw PlayError("cannot write " + name +
                            ": FLAC holds integer samples, and this stream is 32-bit float; "
                            "write a .wav file instead");
        }
        info.format = SF_FORMAT_FLAC | subtype;
        file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (!file) {
            throw PlayError("cannot write " + name + ": " + sf_strerror(nullptr));
        }
    }

    ~FlacWriter() override {
        if (file) {
            sf_close(file);
        }
    }

    void Write(const unsigned char* frames, std::uint64_t count) override {
        const std::size_t samples = std::size_t(count) * format.channels;
        sf_count_t written = 0;
        switch (format.sampleFormat) {
        case Proc::SampleFormatU8:
            // Unsigned 8-bit centres on 128; libsndfile takes the top byte of a short.
            shorts.resize(samples);
            for (std::size_t i = 0; i < samples; ++i) {
                shorts[i] = short((int(frames[i]) - 128) * 256);
            }
            written = sf_writef_short(file, shorts.data(), sf_count_t(count));
            break;
        case Proc::SampleFormatS16:
            written =
                sf_writef_short(file, reinterpret_cast<const short*>(frames), sf_count_t(count));
            break;
        default:
            written = sf_writef_int(file, reinterpret_cast<const int*>(frames), sf_count_t(count));
            break;
        }
        if (written != sf_count_t(count)) {
            throw PlayError("cannot write " + name + ": " + sf_strerror(file));
        }
        frameCount += count;
    }

    // The encoder writes each block as it completes; the header's totals come at the end, and
    // readers take a stream without them.
    void Checkpoint() override {}
    bool CanShorten() const override { return false; }
    void Shorten(std::uint64_t) override {}

    void Finish() override {
        sf_write_sync(file);
        const int error = sf_error(file);
        const std::string reason = sf_strerror(file);
        const int closed = sf_close(file);
        file = nullptr;
        if (error != SF_ERR_NO_ERROR || closed != 0) {
            throw PlayError("cannot write " + name + ": " + reason);
        }
    }

    std::uint64_t Frames() const override { return frameCount; }

private:
    const std::string name;
    const StreamFormat format;
    SNDFILE* file = nullptr;
    std::vector<short> shorts;
    std::uint64_t frameCount = 0;
};

} // namespace

std::unique_ptr<RenderFileWriter> MakeFlacWriter(int fd, const std::string& name,
                                                 const StreamFormat& format) {
    return std::make_unique<FlacWriter>(fd, name, format);
}

} // namespace Kelbry::Play
