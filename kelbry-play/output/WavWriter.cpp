// The WAV writer behind MakeWavWriter.
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "output/RenderFileWriter.h"
#include "output/WavFile.h"

namespace Kelbry::Play {

namespace {

// The header's length is fixed for a format, so the data starts at headerBytes throughout, and
// dataBytes alone says where the next frames go. Every write names its offset, so rewriting the
// header does not move the place where data is appended.
class WavWriter final : public RenderFileWriter {
public:
    WavWriter(int fd, const std::string& name, const StreamFormat& format)
        : fd(fd), name(name), format(format), headerBytes(WavHeader(format, 0).size()) {
        WriteAt(WavHeader(format, 0), 0);
    }

    void Write(const unsigned char* frames, std::uint64_t count) override {
        const std::uint64_t bytes = count * format.BytesPerFrame();
        WriteAt(frames, bytes, headerBytes + dataBytes);
        // Counted only once all the bytes are written: when WriteAt throws, Frames and any later
        // header leave the partial block out.
        dataBytes += bytes;
    }

    void Checkpoint() override { WriteAt(WavHeader(format, dataBytes), 0); }

    bool CanShorten() const override { return true; }

    void Shorten(std::uint64_t frames) override {
        const std::uint64_t bytes = frames * format.BytesPerFrame();
        // This only ever cuts: a count at or above what is there leaves the file as it is.
        if (bytes >= dataBytes) {
            return;
        }
        // The header first: should the process die in between, it never claims bytes that are
        // about to go.
        dataBytes = bytes;
        Checkpoint();
        if (ftruncate(fd, off_t(headerBytes + dataBytes)) != 0) {
            Fail();
        }
    }

    void Finish() override {
        // RIFF chunks are padded to an even length. The pad byte is not added to dataBytes: 3
        // bytes of data stay 3 in the data chunk's size, while WavHeader counts 4 towards the RIFF
        // size.
        if (dataBytes & 1) {
            const unsigned char pad = 0;
            WriteAt(&pad, 1, headerBytes + dataBytes);
        }
        Checkpoint();
    }

    std::uint64_t Frames() const override { return dataBytes / format.BytesPerFrame(); }

private:
    void WriteAt(const std::vector<unsigned char>& bytes, std::uint64_t offset) {
        WriteAt(bytes.data(), bytes.size(), offset);
    }

    void WriteAt(const unsigned char* data, std::uint64_t bytes, std::uint64_t offset) {
        while (bytes > 0) {
            // One call is given at most 1 GiB and may write less than asked, so the loop moves on
            // by what was really written.
            const ssize_t n = pwrite(fd, data, std::size_t(std::min<std::uint64_t>(bytes, 1 << 30)),
                                     off_t(offset));
            // A signal came before anything was written; the same piece is tried again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                Fail();
            }
            data += n;
            bytes -= std::uint64_t(n);
            offset += std::uint64_t(n);
        }
    }

    [[noreturn]] void Fail() const {
        // A pwrite that returns 0 need not set errno, so EIO is reported when errno is 0.
        throw PlayError("cannot write " + name + ": " + std::strerror(errno ? errno : EIO));
    }

    const int fd;
    const std::string name;
    const StreamFormat format;
    const std::uint64_t headerBytes;
    std::uint64_t dataBytes = 0;
};

} // namespace

std::unique_ptr<RenderFileWriter> MakeWavWriter(int fd, const std::string& name,
                                                const StreamFormat& format) {
    return std::make_unique<WavWriter>(fd, name, format);
}

} // namespace Kelbry::Play
