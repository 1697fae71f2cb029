#include "output/RenderTrim.h"

#include <algorithm>

namespace Kelbry::Play {

namespace {
constexpr std::uint64_t SilenceBlockFrames = 4096;
}

RenderTrim::RenderTrim(RenderFileWriter& writer, const StreamFormat& format,
                       std::function<StreamExtent()> extent)
    : writer(writer), format(format), extent(std::move(extent)),
      silence(SilenceBlockFrames * format.BytesPerFrame(), format.Row().silenceByte) {}

void RenderTrim::WriteSilence(std::uint64_t count) {
    while (count > 0) {
        const std::uint64_t n = std::min(count, SilenceBlockFrames);
        writer.Write(silence.data(), n);
        count -= n;
    }
}

void RenderTrim::LeadTo(std::uint64_t frames) {
    if (writer.Frames() < frames) {
        WriteSilence(frames - writer.Frames());
    } else if (writer.CanShorten()) {
        writer.Shorten(frames);
    }
}

void RenderTrim::Take(const unsigned char* frames, std::uint64_t count) {
    const unsigned bytesPerFrame = format.BytesPerFrame();
    SoundSpan span = FindSound(frames, std::size_t(count), bytesPerFrame, format.Row().silenceByte);
    if (!sounded) {
        if (span.first < 0) {
            // Written at once, so that a crash keeps it, but never more than the stream has had:
            // the device's silence and the stream's own cannot be told apart yet.
            // A file that cannot be shortened waits until it is known.
            heldFrames += count;
            if (writer.CanShorten()) {
                LeadTo(std::min(heldFrames, extent().leadingSilent));
            }
            return;
        }
        // The renderer took this sound before the device played it: the stream's leading
        // silence is known now.
        heldFrames += std::uint64_t(span.first);
        LeadTo(extent().leadingSilent);
        sounded = true;
        frames += std::uint64_t(span.first) * bytesPerFrame;
        count -= std::uint64_t(span.first);
        span.last -= span.first;
        span.first = 0;
    }
    if (span.first < 0) {
        if (writer.CanShorten()) {
            writer.Write(frames, count);
        } else {
            pendingSilence += count;
        }
        return;
    }
    WriteSilence(pendingSilence);
    pendingSilence = 0;
    const std::uint64_t throughSound = std::uint64_t(span.last) + 1;
    if (writer.CanShorten()) {
        writer.Write(frames, count);
        soundEnd = writer.Frames() - (count - throughSound);
    } else {
        writer.Write(frames, throughSound);
        soundEnd = writer.Frames();
        pendingSilence = count - throughSound;
    }
}

std::uint64_t RenderTrim::Finish(bool complete, std::uint64_t playedFrames) {
    const StreamExtent stream = extent();
    if (!sounded) {
        // All silence: the stream's frames, as many as played.
        const std::uint64_t frames = complete ? stream.frames : std::min(heldFrames, playedFrames);
        LeadTo(frames);
    } else {
        // After the last sound, no more silence than the stream has there: the rest is the
        // device's, after the end or after playback was stopped. (Cut short in a silent
        // stretch, the stream has sound again after it, and the render ends at its last sound.)
        if (writer.CanShorten()) {
            writer.Shorten(soundEnd + stream.trailingSilent);
        } else {
            WriteSilence(std::min(pendingSilence, stream.trailingSilent));
        }
    }
    pendingSilence = 0;
    writer.Finish();
    return writer.Frames();
}

} // namespace Kelbry::Play
