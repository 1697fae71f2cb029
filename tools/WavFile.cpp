#include "WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace Kelbry::Play {

namespace {

constexpr std::uint16_t WaveFormatPcm = 1;
constexpr std::uint16_t WaveFormatFloat = 3;
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;
// The tail of KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT; the first two bytes are the format tag.
constexpr unsigned char SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class ByteWriter {
public:
    void Tag(const char (&fourcc)[5]) { bytes.insert(bytes.end(), fourcc, fourcc + 4); }
    void U16(std::uint32_t value) { Little(value, 2); }
    void U32(std::uint64_t value) { Little(value, 4); }
    void Raw(const unsigned char* data, std::size_t n) {
        bytes.insert(bytes.end(), data, data + n);
    }
    std::vector<unsigned char> bytes;

private:
    void Little(std::uint64_t value, int n) {
        for (int i = 0; i < n; ++i) {
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string Errno() {
    return std::strerror(errno);
}

// Reads up to `block.size()` bytes at `offset`; returns how many (fewer at the end of the file).
std::size_t ReadAt(std::FILE* file, std::uint64_t offset, std::uint64_t size,
                   std::vector<unsigned char>& block) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), size - offset));
    if (fseeko(file, off_t(offset), SEEK_SET) != 0 || std::fread(block.data(), 1, n, file) != n) {
        throw PlayError("cannot read the rendered audio: " + Errno());
    }
    return n;
}

constexpr std::size_t CopyBytes = 1 << 16;

} // namespace

std::vector<unsigned char> WavHeader(const StreamFormat& format, std::uint64_t dataBytes) {
    const SampleFormatRow& row = format.Row();
    const bool extensible = format.channels > 2 || row.bitsPerSample > 16;
    const std::uint16_t tag = row.isFloat ? WaveFormatFloat : WaveFormatPcm;
    const std::uint32_t fmtBytes = extensible ? 40 : 16;
    const std::uint32_t factBytes = row.isFloat ? 12 : 0;
    const std::uint64_t padded = dataBytes + (dataBytes & 1);
    const std::uint64_t riffBytes = 4 + (8 + fmtBytes) + factBytes + 8 + padded;
    if (riffBytes > 0xFFFFFFFFu) {
        throw PlayError("the audio is too long for a WAV file (" + std::to_string(dataBytes) +
                        " bytes; at most 4 GiB)");
    }

    ByteWriter out;
    out.Tag("RIFF");
    out.U32(riffBytes);
    out.Tag("WAVE");
    out.Tag("fmt ");
    out.U32(fmtBytes);
    out.U16(extensible ? WaveFormatExtensible : tag);
    out.U16(format.channels);
    out.U32(format.sampleRate);
    out.U32(std::uint64_t(format.sampleRate) * format.BytesPerFrame());
    out.U16(format.BytesPerFrame());
    out.U16(std::uint32_t(row.bitsPerSample));
    if (extensible) {
        out.U16(22);                               // size of the extension
        out.U16(std::uint32_t(row.bitsPerSample)); // valid bits per sample
        out.U32(0);                                // channel mask: no speaker positions assigned
        out.U16(tag);
        out.Raw(SubFormatTail, sizeof SubFormatTail);
    }
    if (row.isFloat) {
        out.Tag("fact");
        out.U32(4);
        out.U32(dataBytes / format.BytesPerFrame());
    }
    out.Tag("data");
    out.U32(dataBytes);
    return std::move(out.bytes);
}

// Copies `bytes` from offset `from` of `source` to the current end of `target` inside the
// kernel, without passing them through this process: a render of the largest streams is
// hundreds of megabytes. Returns how many it copied; the caller copies the rest itself (another
// file system, or no such call on this system).
static std::uint64_t CopyInKernel(std::FILE* source, std::uint64_t from, std::FILE* target,
                                  std::uint64_t bytes) {
    std::uint64_t copied = 0;
#if defined(__linux__)
    if (std::fflush(target) != 0) {
        return 0;
    }
    loff_t in = loff_t(from);
    loff_t out = loff_t(ftello(target));
    while (copied < bytes) {
        const ssize_t n =
            copy_file_range(fileno(source), &in, fileno(target), &out,
                            std::size_t(std::min<std::uint64_t>(bytes - copied, 1u << 30)), 0);
        if (n <= 0) {
            break;
        }
        copied += std::uint64_t(n);
    }
    // The stream's own position follows what was written behind its back.
    if (fseeko(target, out, SEEK_SET) != 0) {
        throw PlayError("cannot write the WAV file: " + Errno());
    }
#else
    (void)source;
    (void)from;
    (void)target;
    (void)bytes;
#endif
    return copied;
}

ByteRange FindSoundRange(std::FILE* file, std::uint64_t size, std::size_t frameBytes,
                         unsigned char silenceByte) {
    std::vector<unsigned char> block(CopyBytes);
    const auto isSound = [silenceByte](unsigned char b) { return b != silenceByte; };
    // The first byte of sound, scanning forward.
    std::uint64_t first = size;
    for (std::uint64_t offset = 0; first == size && offset < size; offset += block.size()) {
        const std::size_t n = ReadAt(file, offset, size, block);
        const auto hit = std::find_if(block.begin(), block.begin() + std::ptrdiff_t(n), isSound);
        if (hit != block.begin() + std::ptrdiff_t(n)) {
            first = offset + std::uint64_t(hit - block.begin());
        }
    }
    if (first == size) {
        return ByteRange{0, 0};
    }
    // The last byte of sound, scanning backward in whole blocks from the end.
    std::uint64_t last = first;
    for (std::uint64_t end = size; end > first;) {
        const std::uint64_t offset = end > CopyBytes ? end - CopyBytes : 0;
        const std::size_t n = ReadAt(file, offset, size, block);
        const auto stop = block.begin() + std::ptrdiff_t(std::min<std::uint64_t>(n, end - offset));
        const auto hit = std::find_if(std::make_reverse_iterator(stop),
                                      std::make_reverse_iterator(block.begin()), isSound);
        if (hit.base() != block.begin()) {
            last = offset + std::uint64_t(hit.base() - block.begin()) - 1;
            break;
        }
        end = offset;
    }
    // Whole frames: the one the first sound byte is in, to the one the last is in.
    const std::uint64_t begin = first / frameBytes * frameBytes;
    const std::uint64_t end = std::min<std::uint64_t>(size, (last / frameBytes + 1) * frameBytes);
    return ByteRange{begin, end};
}

std::uint64_t WriteTrimmedWav(const std::string& rawPath, const std::string& wavPath,
                              const StreamFormat& format) {
    FilePtr raw(std::fopen(rawPath.c_str(), "rb"));
    if (!raw) {
        throw PlayError("cannot read the rendered audio in " + rawPath + ": " + Errno());
    }
    if (fseeko(raw.get(), 0, SEEK_END) != 0) {
        throw PlayError("cannot read the rendered audio in " + rawPath + ": " + Errno());
    }
    const std::uint64_t rawBytes = std::uint64_t(ftello(raw.get()));
    const ByteRange range =
        FindSoundRange(raw.get(), rawBytes, format.BytesPerFrame(), format.Row().silenceByte);
    // Whole frames only: a file that ends in the middle of a frame leaves a partial one.
    const std::uint64_t dataBytes =
        (range.end - range.begin) / format.BytesPerFrame() * format.BytesPerFrame();

    FilePtr wav(std::fopen(wavPath.c_str(), "wb"));
    if (!wav) {
        throw PlayError("cannot write " + wavPath + ": " + Errno());
    }
    const std::vector<unsigned char> header = WavHeader(format, dataBytes);
    bool ok = std::fwrite(header.data(), 1, header.size(), wav.get()) == header.size();
    std::vector<unsigned char> block;
    std::uint64_t offset = ok ? CopyInKernel(raw.get(), range.begin, wav.get(), dataBytes) : 0;
    for (; ok && offset < dataBytes;) {
        block.resize(std::size_t(std::min<std::uint64_t>(CopyBytes, dataBytes - offset)));
        ReadAt(raw.get(), range.begin + offset, rawBytes, block);
        ok = std::fwrite(block.data(), 1, block.size(), wav.get()) == block.size();
        offset += block.size();
    }
    if (ok && (dataBytes & 1)) {
        ok = std::fputc(0, wav.get()) != EOF;
    }
    if (!ok || std::fflush(wav.get()) != 0) {
        throw PlayError("cannot write " + wavPath + ": " + Errno());
    }
    return dataBytes / format.BytesPerFrame();
}

} // namespace Kelbry::Play
