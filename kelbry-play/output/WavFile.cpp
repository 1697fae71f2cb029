#include "output/WavFile.h"

namespace Kelbry::Play {

namespace {

constexpr std::uint16_t WaveFormatPcm = 1;
constexpr std::uint16_t WaveFormatFloat = 3;
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;
// The tail of KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT; the first two bytes are the format tag.
constexpr unsigned char SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The size of a ds64 chunk without a table, and of the JUNK chunk that holds its place.
constexpr std::uint32_t Ds64Bytes = 28;
// A size field that says "see the ds64 chunk".
constexpr std::uint32_t SizeInDs64 = 0xFFFFFFFFu;

class ByteWriter {
public:
    void Tag(const char (&fourcc)[5]) { bytes.insert(bytes.end(), fourcc, fourcc + 4); }
    void U16(std::uint32_t value) { Little(value, 2); }
    void U32(std::uint64_t value) { Little(value, 4); }
    void U64(std::uint64_t value) { Little(value, 8); }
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

} // namespace

std::vector<unsigned char> WavHeader(const StreamFormat& format, std::uint64_t dataBytes) {
    const SampleFormatRow& row = format.Row();
    const bool extensible = format.channels > 2 || row.bitsPerSample > 16;
    const std::uint16_t tag = row.isFloat ? WaveFormatFloat : WaveFormatPcm;
    const std::uint32_t fmtBytes = extensible ? 40 : 16;
    const std::uint32_t factBytes = row.isFloat ? 12 : 0;
    const std::uint64_t padded = dataBytes + (dataBytes & 1);
    const std::uint64_t riffBytes = 4 + (8 + Ds64Bytes) + (8 + fmtBytes) + factBytes + 8 + padded;
    const std::uint64_t frames = dataBytes / format.BytesPerFrame();
    const bool rf64 = riffBytes > 0xFFFFFFFFu;

    ByteWriter out;
    out.Tag(rf64 ? "RF64" : "RIFF");
    out.U32(rf64 ? SizeInDs64 : riffBytes);
    out.Tag("WAVE");
    if (rf64) {
        out.Tag("ds64");
        out.U32(Ds64Bytes);
        out.U64(riffBytes);
        out.U64(dataBytes);
        out.U64(frames);
        out.U32(0); // no table of other chunk sizes
    } else {
        out.Tag("JUNK");
        out.U32(Ds64Bytes);
        out.bytes.resize(out.bytes.size() + Ds64Bytes, 0);
    }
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
        out.U32(format.channelMask);               // 0: no speaker positions assigned
        out.U16(tag);
        out.Raw(SubFormatTail, sizeof SubFormatTail);
    }
    if (row.isFloat) {
        out.Tag("fact");
        out.U32(4);
        out.U32(rf64 || frames > 0xFFFFFFFFu ? SizeInDs64 : frames);
    }
    out.Tag("data");
    out.U32(rf64 ? SizeInDs64 : dataBytes);
    return std::move(out.bytes);
}

} // namespace Kelbry::Play
