#include "decode/FfmpegDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "decode/FfmpegTags.h"
#include "decode/TrackFileCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "chunks are little-endian: FFmpeg's native samples are copied into them as they are"
#endif

namespace Kelbry::Play {

namespace {

using Copy = FfmpegDecoder::Copy;

// FFmpeg's own log would print into the progress line; the decoder reports what matters itself.
void QuietFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// How a decoded sample format plays: the played format and how samples are written into it.
struct DecodedRow {
    AVSampleFormat packed;
    Proc::AudioSampleFormatIndex played;
    Copy copy;
};

constexpr DecodedRow DecodedRows[] = {
    {AV_SAMPLE_FMT_U8, Proc::SampleFormatU8, Copy::Same},
    {AV_SAMPLE_FMT_S16, Proc::SampleFormatS16, Copy::Same},
    {AV_SAMPLE_FMT_S32, Proc::SampleFormatS32, Copy::Same},
    {AV_SAMPLE_FMT_FLT, Proc::SampleFormatF32, Copy::Same},
    {AV_SAMPLE_FMT_DBL, Proc::SampleFormatF32, Copy::DoubleToFloat},
};

// Names for the encodings of a music library; others go by FFmpeg's long name.
struct CodecNameRow {
    AVCodecID id;
    const char* name;
};

constexpr CodecNameRow CodecNames[] = {
    {AV_CODEC_ID_FLAC, "FLAC"},
    {AV_CODEC_ID_ALAC, "ALAC"},
    {AV_CODEC_ID_WAVPACK, "WavPack"},
    {AV_CODEC_ID_AAC, "AAC"},
    {AV_CODEC_ID_MP3, "MP3"},
    {AV_CODEC_ID_VORBIS, "Vorbis"},
    {AV_CODEC_ID_OPUS, "Opus"},
    {AV_CODEC_ID_MP2, "MP2"},
    {AV_CODEC_ID_AC3, "AC-3"},
    {AV_CODEC_ID_EAC3, "E-AC-3"},
    {AV_CODEC_ID_DTS, "DTS"},
    {AV_CODEC_ID_TRUEHD, "TrueHD"},
    {AV_CODEC_ID_APE, "Monkey's Audio"},
};

std::string CodecNameOf(AVCodecID id) {
    for (const CodecNameRow& row : CodecNames) {
        if (row.id == id) {
            return row.name;
        }
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    if (!descriptor) {
        return "unknown codec";
    }
    if (std::strncmp(descriptor->name, "pcm_", 4) == 0 &&
        !(descriptor->props & AV_CODEC_PROP_LOSSY)) {
        return "PCM";
    }
    return descriptor->long_name ? descriptor->long_name : descriptor->name;
}

// True for an encoding that drops information. WavPack, lossless or lossy by file, counts as
// lossless.
bool IsLossy(AVCodecID id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    return descriptor && (descriptor->props & AV_CODEC_PROP_LOSSY) &&
           !(descriptor->props & AV_CODEC_PROP_LOSSLESS);
}

// Writes `count` frames from `first` on of a decoded frame, packed or planar, as interleaved
// samples converted by `convert`.
template <typename In, typename Out, typename Convert>
void Interleave(const AVFrame& frame, bool planar, int channels, int first, int count, Out* out,
                Convert convert) {
    if (!planar) {
        const In* in = reinterpret_cast<const In*>(frame.extended_data[0]) + first * channels;
        for (int i = 0; i < count * channels; ++i) {
            out[i] = convert(in[i]);
        }
        return;
    }
    for (int c = 0; c < channels; ++c) {
        const In* in = reinterpret_cast<const In*>(frame.extended_data[c]) + first;
        for (int i = 0; i < count; ++i) {
            out[i * channels + c] = convert(in[i]);
        }
    }
}

template <typename T> T AsIs(T value) {
    return value;
}

} // namespace

// A file image in memory, read through an AVIOContext of its own.
struct FfmpegDecoder::MemoryImage {
    static constexpr int BufferBytes = 4096;

    std::vector<unsigned char> bytes;
    std::int64_t offset = 0;
    AVIOContext* io = nullptr;

    ~MemoryImage() {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    static int Read(void* self, std::uint8_t* out, int size) {
        MemoryImage& image = *static_cast<MemoryImage*>(self);
        const auto n =
            int(std::min<std::int64_t>(size, std::int64_t(image.bytes.size()) - image.offset));
        if (n <= 0) {
            return AVERROR_EOF;
        }
        std::memcpy(out, image.bytes.data() + image.offset, std::size_t(n));
        image.offset += n;
        return n;
    }
    static std::int64_t Seek(void* self, std::int64_t offset, int whence) {
        MemoryImage& image = *static_cast<MemoryImage*>(self);
        const auto size = std::int64_t(image.bytes.size());
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += image.offset;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        image.offset = std::clamp<std::int64_t>(offset, 0, size);
        return image.offset;
    }
};

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::OpenFile(const std::string& path) {
    CheckTrackFile(path);
    std::unique_ptr<FfmpegDecoder> decoder(
        new FfmpegDecoder(path == "-" ? "standard input" : path));
    // "file:" keeps a name with a colon in it from being taken for a protocol.
    decoder->Open(path == "-" ? "pipe:0" : "file:" + path);
    return decoder;
}

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::OpenMemory(std::vector<unsigned char> image,
                                                         const std::string& name) {
    std::unique_ptr<FfmpegDecoder> decoder(new FfmpegDecoder(name));
    decoder->memory = std::make_unique<MemoryImage>();
    MemoryImage& memory = *decoder->memory;
    memory.bytes = std::move(image);
    auto* buffer = static_cast<unsigned char*>(av_malloc(MemoryImage::BufferBytes));
    memory.io = avio_alloc_context(buffer, MemoryImage::BufferBytes, 0, &memory, &MemoryImage::Read,
                                   nullptr, &MemoryImage::Seek);
    if (!memory.io) {
        av_free(buffer);
        throw PlayError("cannot open " + name + ": out of memory");
    }
    decoder->Open({});
    return decoder;
}

std::string FfmpegDecoder::LibraryVersions() {
    auto text = [](const char* library, unsigned version) {
        return std::string(library) + " " + std::to_string(AV_VERSION_MAJOR(version)) + "." +
               std::to_string(AV_VERSION_MINOR(version)) + "." +
               std::to_string(AV_VERSION_MICRO(version));
    };
    return text("libavformat", avformat_version()) + ", " + text("libavcodec", avcodec_version()) +
           ", " + text("libavutil", avutil_version());
}

FfmpegDecoder::FfmpegDecoder(const std::string& name) : name(name) {
    QuietFfmpegLog();
}

FfmpegDecoder::~FfmpegDecoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&input);
}

void FfmpegDecoder::Open(const std::string& url) {
    input = avformat_alloc_context();
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!input || !packet || !frame) {
        throw PlayError("cannot open " + name + ": out of memory");
    }
    if (memory) {
        input->pb = memory->io;
    }
    // Local files only: a container that refers to other resources never reaches the network.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
    int result = avformat_open_input(&input, memory ? nullptr : url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        throw PlayError("cannot open " + name + ": " +
                        // FFmpeg answers bytes that no demuxer takes with one of these two.
                        (result == AVERROR_INVALIDDATA || result == AVERROR(EINVAL)
                             ? "not a format FFmpeg recognises"
                             : ErrorText(result)));
    }
    // A pipe can stall at any point: FFmpeg's analysis would wait for seconds of it before the
    // first frame plays. What a frame's own header says is enough here.
    if (input->pb && !(input->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
        input->max_analyze_duration = 100000; // microseconds
        input->probesize = 32768;
    }
    result = avformat_find_stream_info(input, nullptr);
    if (result < 0) {
        throw PlayError("cannot read " + name + ": " + ErrorText(result));
    }
    OpenCodec();
    const TagLookup lookup = FfmpegTagLookup(input, streamIndex);
    tags = TagsFromLookup(lookup);
    gainTags = ReplayGainFromLookup(lookup);
    Describe();
}

void FfmpegDecoder::OpenCodec() {
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND) {
        throw PlayError("cannot play " + name + ": it holds no audio track");
    }
    const AVStream* stream = input->streams[std::max(streamIndex, 0)];
    if (streamIndex < 0 || !decoder) {
        throw PlayError("cannot play " + name + ": FFmpeg has no decoder for its " +
                        CodecNameOf(stream->codecpar->codec_id) + " audio");
    }
    // Only the audio track's packets are wanted; the demuxer skips the others.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        input->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0) {
        throw PlayError("cannot play " + name + ": out of memory");
    }
    codec->pkt_timebase = stream->time_base;
    const int result = avcodec_open2(codec, decoder, nullptr);
    if (result < 0) {
        throw PlayError("cannot play " + name + ": the " + CodecNameOf(codec->codec_id) +
                        " decoder does not start: " + ErrorText(result));
    }
    codecName = CodecNameOf(codec->codec_id);
    // PCM stored as the plug-in plays it: FFmpeg's decoder would only copy each packet.
    const AVCodecID id = codec->codec_id;
    rawPcm = (id == AV_CODEC_ID_PCM_U8 || id == AV_CODEC_ID_PCM_S16LE ||
              id == AV_CODEC_ID_PCM_S32LE || id == AV_CODEC_ID_PCM_F32LE) &&
             codec->ch_layout.nb_channels > 0 && codec->sample_rate > 0 &&
             !av_sample_fmt_is_planar(codec->sample_fmt);
}

// The played format comes from the first decoded frame: some decoders only know theirs then.
void FfmpegDecoder::Describe() {
    if (!NextFrame()) {
        throw PlayError("cannot play " + name + ": it holds no audio");
    }
    const int channels = frame->ch_layout.nb_channels;
    if (channels < int(MinChannels)) {
        throw PlayError("cannot play " + name + ": it has " + std::to_string(channels) +
                        " channels");
    }
    if (frame->sample_rate <= 0) {
        throw PlayError("cannot play " + name + ": its sample rate is " +
                        std::to_string(frame->sample_rate) + " Hz");
    }
    decodedFormat = frame->format;
    decoded.sampleFormat = frame->format;
    decoded.sampleRate = std::uint32_t(frame->sample_rate);
    decoded.channels = unsigned(channels);
    // FFmpeg's native channel bits are WAVE_FORMAT_EXTENSIBLE's speaker bits.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
        decoded.channelMask = frame->ch_layout.u.mask;
    }
    const auto sampleFormat = AVSampleFormat(frame->format);
    planar = av_sample_fmt_is_planar(sampleFormat) != 0;
    planePointers.resize(planar ? decoded.channels : 1);
    SeekableAndLength();
    if (!FormatConverter::Playable(decoded)) {
        try {
            ConvertTo(FormatConverter::Nearest(decoded));
        } catch (const PlayError& e) {
            throw PlayError("cannot play " + name + ": " + e.what());
        }
        return;
    }
    const AVSampleFormat packed = av_get_packed_sample_fmt(sampleFormat);
    const DecodedRow* row = nullptr;
    for (const DecodedRow& candidate : DecodedRows) {
        if (candidate.packed == packed) {
            row = &candidate;
        }
    }
    const AVCodecParameters& stored = *input->streams[streamIndex]->codecpar;
    int bits = codec->bits_per_raw_sample;
    if (bits <= 0) {
        bits = stored.bits_per_raw_sample > 0 ? stored.bits_per_raw_sample
                                              : stored.bits_per_coded_sample;
    }
    format.sampleRate = decoded.sampleRate;
    format.channels = decoded.channels;
    format.channelMask = std::uint32_t(decoded.channelMask & 0x3FFFF);
    format.sampleFormat = row->played;
    copy = row->copy;
    // A signed 8-bit lossless stream that FFmpeg widens to 16 bits (FLAC, WavPack) plays as the
    // 8-bit samples it holds: the high byte of each.
    if (packed == AV_SAMPLE_FMT_S16 && bits > 0 && bits <= 8) {
        format.sampleFormat = Proc::SampleFormatU8;
        copy = Copy::HighByte;
    }

    const bool lossy = IsLossy(codec->codec_id);
    const std::string played = format.Row().name;
    if (codec->codec_id == AV_CODEC_ID_PCM_S8 || codec->codec_id == AV_CODEC_ID_PCM_S8_PLANAR) {
        conversionNote = "signed 8-bit PCM (offset by 128) plays as " + played;
    } else if (copy == Copy::DoubleToFloat) {
        conversionNote = "64-bit float plays as " + played;
    } else if (lossy) {
        conversionNote = codecName + " plays as " + played;
    } else if (copy == Copy::HighByte) {
        conversionNote = "8-bit " + codecName + " (offset by 128) plays as " + played;
    } else if (bits > 0 && bits < format.Row().bitsPerSample) {
        conversionNote = std::to_string(bits) + "-bit " + codecName + " plays as " + played;
    }
}

void FfmpegDecoder::SeekableAndLength() {
    const AVStream* stream = input->streams[streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        totalFrames = av_rescale_q(stream->duration, stream->time_base, {1, frame->sample_rate});
    } else if (input->nb_streams == 1 && input->duration != AV_NOPTS_VALUE && input->duration > 0) {
        // The container's length is the track's only when nothing else is in it.
        totalFrames = av_rescale(input->duration, frame->sample_rate, AV_TIME_BASE);
    }
    seekable = input->pb && (input->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

std::int64_t FfmpegDecoder::TotalFrames() const {
    if (totalFrames < 0 || !converter) {
        return totalFrames;
    }
    return av_rescale(totalFrames, format.sampleRate, decoded.sampleRate);
}

std::string FfmpegDecoder::ConvertedFrom() const {
    return converter ? FormatConverter::DescribeDecoded(decoded) : "";
}

void FfmpegDecoder::ConvertTo(const StreamFormat& target) {
    if (target == format && (converter || FormatConverter::Playable(decoded))) {
        return;
    }
    converter = std::make_unique<FormatConverter>(decoded, target);
    format = target;
    conversionNote = name + ": " + FormatConverter::Describe(decoded, target);
    convertedEnd = false;
}

std::size_t FfmpegDecoder::Read(unsigned char* out, std::size_t frames) {
    if (converter) {
        return ReadConverted(out, frames);
    }
    std::size_t got = 0;
    while (got < frames) {
        if (frameOffset >= frame->nb_samples) {
            if (!NextFrame()) {
                AtEnd();
                break;
            }
            continue;
        }
        const int count =
            int(std::min<std::size_t>(frames - got, std::size_t(frame->nb_samples - frameOffset)));
        CopyFrames(out + got * format.BytesPerFrame(), frameOffset, count);
        frameOffset += count;
        nextFrame += count;
        got += std::size_t(count);
    }
    return got;
}

std::size_t FfmpegDecoder::ReadConverted(unsigned char* out, std::size_t frames) {
    const std::size_t frameBytes = format.BytesPerFrame();
    std::size_t got = converter->Take(out, frames);
    while (got < frames && !convertedEnd) {
        if (frameOffset < frame->nb_samples) {
            PushFrame();
        } else if (!NextFrame()) {
            // What the resampler holds back comes out once the input has ended.
            converter->Flush();
            convertedEnd = true;
            AtEnd();
        }
        got += converter->Take(out + got * frameBytes, frames - got);
    }
    return got;
}

void FfmpegDecoder::PushFrame() {
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(decoded.sampleFormat));
    const std::size_t skip =
        std::size_t(frameOffset) * std::size_t(bytes) * (planar ? 1 : decoded.channels);
    for (std::size_t p = 0; p < planePointers.size(); ++p) {
        planePointers[p] = frame->extended_data[p] + skip;
    }
    const int count = frame->nb_samples - frameOffset;
    converter->Push(planePointers.data(), count);
    frameOffset += count;
    nextFrame += count;
}

void FfmpegDecoder::CopyFrames(unsigned char* out, int first, int count) const {
    const int channels = int(format.channels);
    if (copy == Copy::Same && !planar) {
        const std::size_t bytesPerFrame = format.BytesPerFrame();
        std::memcpy(out, frame->extended_data[0] + std::size_t(first) * bytesPerFrame,
                    std::size_t(count) * bytesPerFrame);
        return;
    }
    switch (copy) {
    case Copy::Same:
        switch (format.BytesPerSample()) {
        case 1:
            Interleave<std::uint8_t>(*frame, planar, channels, first, count, out,
                                     AsIs<std::uint8_t>);
            break;
        case 2:
            Interleave<std::int16_t>(*frame, planar, channels, first, count,
                                     reinterpret_cast<std::int16_t*>(out), AsIs<std::int16_t>);
            break;
        default:
            Interleave<std::uint32_t>(*frame, planar, channels, first, count,
                                      reinterpret_cast<std::uint32_t*>(out), AsIs<std::uint32_t>);
            break;
        }
        break;
    case Copy::HighByte:
        // The high byte is the signed 8-bit sample; flipping its top bit offsets it by 128.
        Interleave<std::int16_t>(*frame, planar, channels, first, count, out, [](std::int16_t s) {
            return static_cast<unsigned char>((s >> 8) ^ 0x80);
        });
        break;
    case Copy::DoubleToFloat:
        Interleave<double>(*frame, planar, channels, first, count, reinterpret_cast<float*>(out),
                           [](double s) { return float(s); });
        break;
    }
}

bool FfmpegDecoder::NextFrame() {
    frameOffset = 0;
    while (!streamEnded) {
        if (!ReceiveFrame()) {
            continue;
        }
        if (decodedFormat >= 0) {
            CheckFrameFormat();
        }
        if (dropUntil < 0) {
            return true;
        }
        // After a seek: the demuxer lands at or before the frame asked for; what comes before it
        // is decoded (a decoder may need it to settle) and dropped.
        const std::int64_t pts = frame->best_effort_timestamp;
        const std::int64_t start = pts == AV_NOPTS_VALUE ? dropUntil : FrameIndexOf(pts);
        if (start + frame->nb_samples <= dropUntil) {
            continue;
        }
        frameOffset = int(std::max<std::int64_t>(dropUntil - start, 0));
        nextFrame = start + frameOffset;
        dropUntil = -1;
        return true;
    }
    return false;
}

// One step of the decoder: true when `frame` holds new samples; false when the decoder needed a
// packet (and was given one), skipped damaged data, or has ended (`streamEnded`).
bool FfmpegDecoder::ReceiveFrame() {
    if (rawPcm) {
        return ReceiveRawFrame();
    }
    const int received = avcodec_receive_frame(codec, frame);
    if (received == 0) {
        return true;
    }
    if (received == AVERROR_EOF) {
        streamEnded = true;
        return false;
    }
    if (received != AVERROR(EAGAIN)) {
        WarnDamage();
        return false;
    }
    if (inputEnded) {
        streamEnded = true;
        return false;
    }
    if (!ReadPacket()) {
        inputEnded = true;
        avcodec_send_packet(codec, nullptr); // drain the decoder's last frames
        return false;
    }
    // The demuxer marks a packet it could not read whole, as at the end of a file cut short; the
    // decoder makes what it can of it.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        WarnDamage();
    }
    const int sent = avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        WarnDamage();
    }
    return false;
}

// The audio track's next packet into `packet`. False at the end of the input; a read error
// there is warned about.
bool FfmpegDecoder::ReadPacket() {
    while (true) {
        const int read = av_read_frame(input, packet);
        if (read < 0) {
            if (read != AVERROR_EOF) {
                Warn("reading " + name + " stopped: " + ErrorText(read) +
                     "; playing what was read");
            }
            return false;
        }
        if (packet->stream_index == streamIndex) {
            return true;
        }
        av_packet_unref(packet);
    }
}

// The next packet of raw PCM as a frame that refers to the packet's own memory.
bool FfmpegDecoder::ReceiveRawFrame() {
    const int bytesPerFrame =
        av_get_bytes_per_sample(codec->sample_fmt) * codec->ch_layout.nb_channels;
    while (true) {
        if (!ReadPacket()) {
            streamEnded = true;
            av_frame_unref(frame); // as the decoder leaves it at its end: no samples
            return false;
        }
        const int frames = packet->size / bytesPerFrame;
        if (frames == 0 || !packet->buf) {
            av_packet_unref(packet);
            continue;
        }
        // A packet read short (a file cut short) or of part of a frame.
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) || packet->size % bytesPerFrame != 0) {
            WarnDamage();
        }
        av_frame_unref(frame);
        frame->buf[0] = av_buffer_ref(packet->buf);
        if (!frame->buf[0] || av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0) {
            av_packet_unref(packet);
            throw PlayError("cannot decode " + name + ": out of memory");
        }
        frame->data[0] = packet->data;
        frame->extended_data = frame->data;
        frame->linesize[0] = packet->size;
        frame->nb_samples = frames;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        frame->best_effort_timestamp = packet->pts;
        av_packet_unref(packet);
        return true;
    }
}

void FfmpegDecoder::CheckFrameFormat() const {
    if (frame->format != decodedFormat || frame->ch_layout.nb_channels != int(decoded.channels) ||
        frame->sample_rate != int(decoded.sampleRate)) {
        throw PlayError("cannot decode " + name +
                        ": its sample format, channels or rate change within the track");
    }
}

std::int64_t FfmpegDecoder::FrameIndexOf(std::int64_t pts) const {
    const AVStream* stream = input->streams[streamIndex];
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    return av_rescale_q(pts - start, stream->time_base, {1, int(decoded.sampleRate)});
}

void FfmpegDecoder::Seek(std::int64_t target) {
    if (!seekable) {
        throw PlayError("cannot seek in " + name + ": it is not read from a seekable file");
    }
    target = std::max<std::int64_t>(target, 0);
    if (converter) {
        // `target` is at the played rate; the demuxer and the decoder count decoded frames.
        target = av_rescale(target, decoded.sampleRate, format.sampleRate);
    }
    if (totalFrames >= 0) {
        target = std::min(target, totalFrames);
    }
    const AVStream* stream = input->streams[streamIndex];
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t ts =
        start + av_rescale_q(target, {1, int(decoded.sampleRate)}, stream->time_base);
    int result = avformat_seek_file(input, streamIndex, INT64_MIN, ts, ts, 0);
    if (result < 0) {
        result = av_seek_frame(input, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (result < 0) {
        throw PlayError("cannot seek in " + name + " to frame " + std::to_string(target) + ": " +
                        ErrorText(result));
    }
    avcodec_flush_buffers(codec);
    av_frame_unref(frame);
    frameOffset = 0;
    inputEnded = false;
    streamEnded = false;
    dropUntil = target;
    nextFrame = target;
    if (converter) {
        converter->Reset();
        convertedEnd = false;
    }
}

void FfmpegDecoder::AtEnd() {
    if (totalFrames <= 0 || input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        return;
    }
    // Lossy encoders pad and trim at both ends, so their stated length is only close.
    const std::int64_t slack = IsLossy(codec->codec_id) ? decoded.sampleRate / 10 : 0;
    if (!warnedShort && nextFrame + slack < totalFrames) {
        warnedShort = true;
        Warn(name + " ends early, after " + std::to_string(nextFrame) + " of its " +
             std::to_string(totalFrames) + " frames: the file looks cut short");
    }
}

void FfmpegDecoder::Warn(const std::string& warning) {
    warnings.push_back(warning);
}

// Once a file: a damaged file would repeat it at every packet.
void FfmpegDecoder::WarnDamage() {
    if (!warnedDamage) {
        warnedDamage = true;
        // Damage found while the file is opened comes before its format is known.
        char at[32] = "its start";
        if (decoded.sampleRate > 0) {
            std::snprintf(at, sizeof at, "%.1f s", double(nextFrame) / decoded.sampleRate);
        }
        Warn(name + " is damaged or cut short near " + at + ": playing what can be decoded");
    }
}

std::vector<std::string> FfmpegDecoder::TakeWarnings() {
    std::vector<std::string> taken;
    taken.swap(warnings);
    return taken;
}

} // namespace Kelbry::Play
