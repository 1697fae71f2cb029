#include "decode/WavLayout.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <strings.h>

namespace Kelbry::Play {

namespace {

constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatFloat = 3;
constexpr std::uint16_t FormatExtensible = 0xFFFE;
// The 12 bytes after the format code in a WAVE_FORMAT_EXTENSIBLE subformat GUID.
constexpr unsigned char SubformatBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                             0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A LIST INFO chunk larger than this is not a music file's tags.
constexpr std::uint32_t MaxInfoBytes = 1 << 20;
// How much of the data FFmpeg looks through for a compressed stream in PCM's clothes: 32 packets
// of 4096 bytes.
constexpr std::size_t ProbedDataBytes = 32 * 4096;

std::uint16_t Le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p) {
    return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
}
bool Is(const unsigned char* p, const char* fourcc) {
    return std::memcmp(p, fourcc, 4) == 0;
}

// Reads exactly `bytes` bytes, or says it could not.
bool ReadExactly(const ByteSource& source, std::uint64_t offset, void* out, std::size_t bytes) {
    return source.ReadAt(offset, out, bytes) == static_cast<long long>(bytes);
}

// A row per stored sample the reader takes: its format code, bits, and how it plays.
struct StoredRow {
    std::uint16_t formatCode;
    unsigned bits;
    WavLayout::Stored stored;
    Proc::AudioSampleFormatIndex played;
};

constexpr StoredRow StoredRows[] = {
    {FormatPcm, 8, WavLayout::Stored::U8, Proc::SampleFormatU8},
    {FormatPcm, 16, WavLayout::Stored::S16, Proc::SampleFormatS16},
    {FormatPcm, 24, WavLayout::Stored::S24, Proc::SampleFormatS32},
    {FormatPcm, 32, WavLayout::Stored::S32, Proc::SampleFormatS32},
    {FormatFloat, 32, WavLayout::Stored::F32, Proc::SampleFormatF32},
    {FormatFloat, 64, WavLayout::Stored::F64, Proc::SampleFormatF32},
};

// The fmt chunk's body into `layout`; false for one the reader does not take.
bool ReadFormat(const unsigned char* fmt, std::uint32_t bytes, WavLayout& layout) {
    if (bytes < 16) {
        return false;
    }
    std::uint16_t code = Le16(fmt);
    const unsigned channels = Le16(fmt + 2);
    const std::uint32_t rate = Le32(fmt + 4);
    const unsigned blockAlign = Le16(fmt + 12);
    const unsigned bits = Le16(fmt + 14);
    std::uint32_t mask = 0;
    if (code == FormatExtensible) {
        // cbSize 22: the extension and nothing after it (FFmpeg would take more as codec data).
        if (bytes != 40 || Le16(fmt + 16) != 22) {
            return false;
        }
        const unsigned validBits = Le16(fmt + 18);
        if (validBits != 0 && validBits != bits) {
            return false;
        }
        if (std::memcmp(fmt + 28, SubformatBase, sizeof SubformatBase) != 0 ||
            Le16(fmt + 26) != 0) {
            return false;
        }
        code = Le16(fmt + 24);
        // FFmpeg takes the mask when it names as many speakers as there are channels.
        const std::uint32_t stated = Le32(fmt + 20);
        if (std::bitset<32>(stated).count() == channels) {
            mask = stated & 0x3FFFF;
        }
    } else if (bytes != 16 && !(bytes == 18 && Le16(fmt + 16) == 0)) {
        return false;
    }
    const StoredRow* row = nullptr;
    for (const StoredRow& candidate : StoredRows) {
        if (candidate.formatCode == code && candidate.bits == bits) {
            row = &candidate;
        }
    }
    if (!row || channels < MinChannels || channels > MaxChannels || rate < MinSampleRate ||
        rate > MaxSampleRate || blockAlign != channels * bits / 8) {
        return false;
    }
    layout.stored = row->stored;
    layout.storedBytesPerFrame = blockAlign;
    layout.format.sampleRate = rate;
    layout.format.channels = channels;
    layout.format.channelMask = mask;
    layout.format.sampleFormat = row->played;
    return true;
}

// The INFO names FFmpeg gives the tags the player shows.
struct InfoName {
    const char* fourcc;
    const char* name;
};
constexpr InfoName InfoNames[] = {
    {"INAM", "title"}, {"IART", "artist"}, {"IPRD", "album"},
    {"IPRT", "track"}, {"ITRK", "track"},  {"ICRD", "date"},
};

// The subchunks of a LIST INFO chunk's body (after "INFO") into `tags`; false for one laid out
// otherwise than plainly, which FFmpeg reads by guesses of its own.
bool ReadInfo(const std::vector<unsigned char>& body,
              std::vector<std::pair<std::string, std::string>>& tags,
              std::array<bool, std::size(InfoNames)>& seen) {
    std::size_t at = 4;
    while (at + 8 <= body.size()) {
        const unsigned char* head = body.data() + at;
        const std::uint32_t bytes = Le32(head + 4);
        const std::uint64_t padded = std::uint64_t(bytes) + (bytes & 1);
        if (Le32(head) == 0 || at + 8 + padded > body.size()) {
            return false;
        }
        for (std::size_t i = 0; i < std::size(InfoNames); ++i) {
            if (strncasecmp(reinterpret_cast<const char*>(head), InfoNames[i].fourcc, 4) != 0) {
                continue;
            }
            seen[i] = true;
            // The value ends at its first NUL, or at the subchunk's end, pad byte included.
            const char* value = reinterpret_cast<const char*>(head + 8);
            const std::size_t length = strnlen(value, std::size_t(padded));
            const std::string name = InfoNames[i].name;
            tags.erase(std::remove_if(tags.begin(), tags.end(),
                                      [&name](const auto& tag) { return tag.first == name; }),
                       tags.end());
            tags.emplace_back(name, std::string(value, length));
        }
        at += 8 + std::size_t(padded);
    }
    return true;
}

// Whether the start of the data holds a sync word of DTS or of IEC 61937 (compressed audio sent
// as PCM), in either byte order; FFmpeg then plays it as that stream.
bool MayHideAStream(const ByteSource& source, const WavLayout& layout) {
    static constexpr unsigned char Syncs[][4] = {
        {0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80}, // DTS
        {0x1F, 0xFF, 0xE8, 0x00}, {0xFF, 0x1F, 0x00, 0xE8}, // DTS, 14 bits in 16
        {0x72, 0xF8, 0x1F, 0x4E}, {0xF8, 0x72, 0x4E, 0x1F}, // IEC 61937's Pa and Pb
    };
    std::vector<unsigned char> start(std::min<std::uint64_t>(layout.dataBytes, ProbedDataBytes));
    if (!ReadExactly(source, layout.dataOffset, start.data(), start.size())) {
        return true;
    }
    for (std::size_t i = 0; i + 4 <= start.size(); ++i) {
        for (const auto& sync : Syncs) {
            if (start[i] == sync[0] && std::memcmp(&start[i], sync, 4) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::optional<WavLayout> ReadWavLayout(const ByteSource& source) {
    const std::uint64_t fileBytes = source.Size();
    unsigned char head[48];
    if (fileBytes < 44 || !ReadExactly(source, 0, head, 12) || !Is(head + 8, "WAVE")) {
        return std::nullopt;
    }
    const bool rf64 = Is(head, "RF64");
    if (!rf64 && !Is(head, "RIFF")) {
        return std::nullopt;
    }
    std::uint64_t at = 12;
    std::uint64_t rf64DataBytes = 0;
    if (rf64) {
        if (!ReadExactly(source, 12, head, 8 + 24) || !Is(head, "ds64")) {
            return std::nullopt;
        }
        const std::uint32_t bytes = Le32(head + 4);
        rf64DataBytes = Le64(head + 16);
        if (bytes < 24 || (bytes & 1) != 0 || rf64DataBytes > (std::uint64_t(1) << 62)) {
            return std::nullopt;
        }
        at = 12 + 8 + std::uint64_t(bytes);
    }

    WavLayout layout;
    bool haveFormat = false;
    bool haveData = false;
    std::array<bool, std::size(InfoNames)> seen{};
    // ACT files begin as a WAVE file does; FFmpeg's probe prefers them by these bytes.
    unsigned char act[4];
    if (ReadExactly(source, 256, act, 4) && Le16(act) == 0x84 && Le16(act + 2) == 0x01) {
        return std::nullopt;
    }
    while (at + 8 <= fileBytes) {
        if (!ReadExactly(source, at, head, 8)) {
            return std::nullopt;
        }
        const std::uint64_t bodyAt = at + 8;
        std::uint64_t bytes = Le32(head + 4);
        if (Is(head, "data")) {
            if (haveData || (!rf64 && (bytes == 0 || bytes == 0xFFFFFFFF))) {
                return std::nullopt;
            }
            bytes = rf64 ? rf64DataBytes : bytes;
            haveData = true;
            layout.dataOffset = bodyAt;
            layout.dataBytes = bytes;
        }
        // Every chunk lies whole within the file: what FFmpeg makes of one cut short varies.
        if (bytes > fileBytes - bodyAt) {
            return std::nullopt;
        }
        if (Is(head, "fmt ")) {
            unsigned char fmt[40];
            if (haveFormat || bytes > sizeof fmt || !ReadExactly(source, bodyAt, fmt, bytes) ||
                !ReadFormat(fmt, std::uint32_t(bytes), layout)) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (Is(head, "LIST") || Is(head, "list")) {
            if (bytes < 4 || bytes > MaxInfoBytes) {
                return std::nullopt;
            }
            std::vector<unsigned char> body(bytes);
            if (!ReadExactly(source, bodyAt, body.data(), body.size())) {
                return std::nullopt;
            }
            if (Is(body.data(), "INFO") && !ReadInfo(body, layout.tags, seen)) {
                return std::nullopt;
            }
        } else if (Is(head, "id3 ") || Is(head, "ID3 ") || Is(head, "bext") || Is(head, "SMV0") ||
                   Is(head, "XMA2") || Is(head, "ds64")) {
            // Tags and streams of other kinds, read by FFmpeg alone.
            return std::nullopt;
        }
        const std::uint64_t next = bodyAt + bytes;
        at = next + (next & 1);
    }
    // IPRT and ITRK both name the track; which one FFmpeg keeps depends on its dictionary.
    if (!haveFormat || !haveData || (seen[3] && seen[4]) ||
        layout.dataBytes % layout.storedBytesPerFrame != 0 || MayHideAStream(source, layout)) {
        return std::nullopt;
    }
    return layout;
}

} // namespace Kelbry::Play
