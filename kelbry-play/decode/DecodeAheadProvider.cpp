#include "decode/DecodeAheadProvider.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decode/SampleGain.h"

namespace Kelbry::Play {

namespace {

std::string FormatSeconds(std::int64_t frames, std::uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(frames) / rate);
    return text;
}

} // namespace

DecodeAheadProvider::DecodeAheadProvider(OpenTrack open, const PlayPlan& plan, double queueSeconds,
                                         std::function<void()> onNotice,
                                         std::function<void()> onTrackQueued)
    : open(std::move(open)), plan(plan),
      order(plan.order ? plan.order
                       : std::make_shared<TrackOrder>(plan.trackCount, plan.loop, false, 0)),
      queueSeconds(queueSeconds), onNotice(std::move(onNotice)),
      onTrackQueued(std::move(onTrackQueued)), failedBefore(plan.trackCount, false),
      oneFormatOnly(plan.oneFormatOnly), thread(&DecodeAheadProvider::DecodeLoop, this) {}

DecodeAheadProvider::~DecodeAheadProvider() {
    Stop(std::chrono::milliseconds::max());
}

bool DecodeAheadProvider::Stop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    decodeWake.notify_all();
    readyWake.notify_all();
    chunkWake.notify_all();
    const auto done = [this] { return threadDone; };
    if (timeout == std::chrono::milliseconds::max()) {
        doneWake.wait(lock, done);
    } else if (!doneWake.wait_for(lock, timeout, done)) {
        return false;
    }
    lock.unlock();
    if (thread.joinable()) {
        thread.join();
    }
    return true;
}

boost::intrusive_ptr<Proc::IDataAudio> DecodeAheadProvider::ReadAudio() {
    boost::intrusive_ptr<Proc::DataAudio> chunk;
    bool startBatch = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (queue.empty() && waitForDecoder) {
            WaitForDecoder(lock);
        }
        if (queue.empty()) {
            starved = !segmentEnded && error.empty();
            return nullptr;
        }
        chunk = std::move(queue.front());
        queue.pop_front();
        if (waitForDecoder && chunk->GetSampleRate() > 0) {
            const auto earned =
                std::chrono::microseconds(std::int64_t(chunk->GetSampleCount()) * 1000000 /
                                          (std::int64_t(chunk->GetSampleRate()) * DecoderPace));
            waitAllowance = std::min<std::chrono::steady_clock::duration>(waitAllowance + earned,
                                                                          MaxDecoderWait);
        }
        extent.Add(chunk->GetSampleCount(), queueSound.front());
        queueSound.pop_front();
        queuedFrames -= chunk->GetSampleCount();
        // Only the chunk that takes the queue down to the low mark wakes the decode thread; the
        // others leave it asleep, or decoding the batch it is on.
        if (!filling && queue.size() <= capacity / 2 && !segmentEnded && error.empty()) {
            filling = true;
            startBatch = true;
        }
    }
    if (startBatch) {
        decodeWake.notify_one();
    }
    framesDelivered += chunk->GetSampleCount();
    return chunk;
}

bool DecodeAheadProvider::DecodingForReader() const {
    return filling && !jumpTo && !segmentEnded && error.empty() && !stopping;
}

// The wait ends with a batch of chunks (a quarter of the queue), the end of the segment, an
// error, a jump or the stop, and at the latest when the allowance is spent, with whatever came
// by then. Waiting for a batch rather than a chunk spends the allowance no faster: it is spent
// by the time waited.
void DecodeAheadProvider::WaitForDecoder(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    if (!DecodingForReader() || waitAllowance <= Clock::duration::zero()) {
        return;
    }
    const auto start = Clock::now();
    readerWants = std::max<std::size_t>(capacity / 4, 1);
    chunkWake.wait_until(lock, start + waitAllowance,
                         [&] { return queue.size() >= readerWants || !DecodingForReader(); });
    readerWants = 0;
    waitAllowance = std::max(waitAllowance - (Clock::now() - start), Clock::duration::zero());
}

void DecodeAheadProvider::Jump(std::size_t track, std::optional<std::int64_t> frame) {
    JumpTo(JumpTarget{track, frame, {}});
}

void DecodeAheadProvider::Refuse(std::size_t track, const std::string& why) {
    JumpTo(JumpTarget{track, std::nullopt, why});
}

void DecodeAheadProvider::JumpTo(JumpTarget target) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
        queueSound.clear();
        queuedFrames = 0;
        jumpTo = std::move(target);
        ++jumpCount;
        NewSegment();
    }
    decodeWake.notify_one();
    readyWake.notify_all();
    chunkWake.notify_all(); // a ReadAudio waiting for the old position's chunks returns
}

void DecodeAheadProvider::StartNextSegment() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!segmentWaiting) {
            return;
        }
        NewSegment();
    }
    decodeWake.notify_one();
}

// With `mutex` held.
void DecodeAheadProvider::NewSegment() {
    starved = false;
    segmentEnded = false;
    segmentWaiting = false;
    segmentTracks.clear();
    segmentFrames = 0;
    extent = {};
    filling = true;
}

bool DecodeAheadProvider::WaitReady(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!filling && queue.size() < capacity && !segmentEnded) {
        filling = true; // top up a queue the renderer has taken from, but not to the low mark
        decodeWake.notify_one();
    }
    readyWake.wait_for(lock, timeout, [this] { return stopping || Ready(); });
    return !queue.empty();
}

bool DecodeAheadProvider::WaitStartable(double seconds, std::chrono::milliseconds stall,
                                        std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    if (!filling && queue.size() < capacity && !segmentEnded) {
        filling = true;
        decodeWake.notify_one();
    }
    while (!stopping) {
        const auto now = Clock::now();
        auto until = deadline;
        if (!jumpTo) {
            // Counted in the rate of the segment's own chunks: one guessed before the first
            // came would start a faster stream with too little.
            const bool enough = !segmentTracks.empty() &&
                                double(queuedFrames) >= seconds * segmentFormat.sampleRate;
            if (Ready() || enough) {
                return !queue.empty();
            }
            if (!queue.empty()) {
                if (now >= lastQueued + stall) {
                    return true; // the decoder is stalled: start with what there is
                }
                until = std::min(until, lastQueued + stall);
            }
        }
        if (now >= deadline) {
            return false;
        }
        readyWake.wait_until(lock, until);
    }
    return false;
}

StreamExtent DecodeAheadProvider::Extent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return extent;
}

bool DecodeAheadProvider::Ready() const {
    return !jumpTo && (!filling || segmentEnded || !error.empty());
}

bool DecodeAheadProvider::Drained() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !jumpTo && segmentEnded && queue.empty();
}

bool DecodeAheadProvider::NextSegmentWaiting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !jumpTo && segmentWaiting;
}

std::optional<TrackStart> DecodeAheadProvider::SegmentStart() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (segmentTracks.empty()) {
        return std::nullopt;
    }
    return segmentTracks.front();
}

std::optional<TrackStart> DecodeAheadProvider::TrackAt(std::int64_t segmentFrame) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (segmentTracks.empty()) {
        return std::nullopt;
    }
    const TrackStart* found = &segmentTracks.front();
    for (const TrackStart& start : segmentTracks) {
        if (start.segmentFrame <= segmentFrame) {
            found = &start;
        }
    }
    return *found;
}

std::optional<TrackStart> DecodeAheadProvider::TrackAfter(std::int64_t segmentFrame) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const TrackStart& start : segmentTracks) {
        if (start.segmentFrame > segmentFrame) {
            return start;
        }
    }
    return std::nullopt;
}

std::string DecodeAheadProvider::Error() const {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

std::vector<std::string> DecodeAheadProvider::TakeWarnings() {
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(mutex);
    taken.swap(warnings);
    return taken;
}

std::size_t DecodeAheadProvider::FailedTracks() const {
    std::lock_guard<std::mutex> lock(mutex);
    return failedTracks;
}

std::size_t DecodeAheadProvider::OpenedTracks() const {
    std::lock_guard<std::mutex> lock(mutex);
    return openedTracks;
}

std::string DecodeAheadProvider::FirstFailure() const {
    std::lock_guard<std::mutex> lock(mutex);
    return firstFailure;
}

void DecodeAheadProvider::DecodeLoop() noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        decodeWake.wait(lock, [this] {
            return stopping || jumpTo || (filling && !segmentEnded && error.empty());
        });
        if (stopping) {
            threadDone = true;
            doneWake.notify_all();
            return;
        }
        const std::uint64_t jumpCountBefore = jumpCount;
        const std::optional<JumpTarget> target = jumpTo;
        jumpTo.reset();
        if (target) {
            error.clear(); // a jump starts decoding over
        }
        // Decode without the lock, so that ReadAudio never waits for the decoder.
        lock.unlock();
        Step step;
        try {
            if (target) {
                JumpStep(*target, step);
            } else {
                DecodeStep(step);
            }
        } catch (const std::exception& e) {
            step.error = e.what();
        }
        if (decoder) {
            for (std::string& warning : decoder->TakeWarnings()) {
                step.warnings.push_back(std::move(warning));
            }
        }
        lock.lock();
        if (jumpCount != jumpCountBefore) {
            // A jump came while decoding: the audio belongs to the old position; what was
            // learnt about the tracks still holds.
            step.chunk.reset();
            step.error.clear();
            step.nextSegment = step.listEnded = false;
        }
        Apply(step);
        // Every step wakes WaitStartable, which also counts frames; WaitReady checks its own
        // condition again.
        readyWake.notify_all();
    }
}

void DecodeAheadProvider::Apply(Step& step) {
    const bool notice = !step.warnings.empty() || !step.error.empty();
    // A track's first chunk tells the host when that track will be heard.
    const bool trackQueued = step.chunk && step.startedTrack;
    for (std::string& warning : step.warnings) {
        warnings.push_back(std::move(warning));
    }
    failedTracks += step.failures;
    openedTracks += step.opened;
    if (firstFailure.empty()) {
        firstFailure = step.firstFailure;
    }
    if (!step.error.empty()) {
        error = step.error;
    }
    if (step.chunk) {
        if (step.startedTrack) {
            if (segmentTracks.empty()) {
                segmentFormat = step.startedTrack->track->format;
                capacity =
                    std::size_t(std::ceil(queueSeconds * segmentFormat.sampleRate / ChunkFrames)) +
                    1;
            }
            step.startedTrack->segmentFrame = segmentFrames;
            segmentTracks.push_back(*step.startedTrack);
        }
        segmentFrames += step.chunk->GetSampleCount();
        queuedFrames += step.chunk->GetSampleCount();
        lastQueued = std::chrono::steady_clock::now();
        queueSound.push_back(step.sound);
        queue.push_back(std::move(step.chunk));
        if (queue.size() >= capacity) {
            filling = false; // the batch is done: sleep until the low mark
        }
    }
    if (step.nextSegment || step.listEnded) {
        segmentEnded = true;
        segmentWaiting = step.nextSegment;
    }
    if (!queue.empty() || segmentEnded || !error.empty()) {
        starved = false;
    }
    if (readerWants != 0 && (queue.size() >= readerWants || !DecodingForReader())) {
        chunkWake.notify_all();
    }
    if (notice && onNotice) {
        onNotice();
    }
    if (trackQueued && onTrackQueued) {
        onTrackQueued();
    }
}

void DecodeAheadProvider::JumpStep(const JumpTarget& target, Step& step) {
    if (!target.refusal.empty()) {
        Skip(target.track, target.refusal, step);
        if (!OpenAfter(target.track, step)) {
            step.listEnded = true;
            return;
        }
    } else if (decoder && decoding->index == target.track && !failedBefore[target.track]) {
        const auto rate = decoding->format.sampleRate;
        std::int64_t frame =
            target.frame ? *target.frame : SecondsToFrames(plan.startSeconds, rate);
        frame = std::max<std::int64_t>(frame, 0);
        if (decoding->totalFrames >= 0) {
            frame = std::min(frame, decoding->totalFrames);
        }
        decoder->Seek(frame);
        trackFrame = frame;
    } else {
        if (!OpenFrom(target.track, target.frame, step)) {
            step.listEnded = true;
            return;
        }
    }
    trackStartPending = true;
}

void DecodeAheadProvider::DecodeStep(Step& step) {
    if (!decoder) {
        // The first step of all: the list's first track that opens.
        if (!OpenFrom(order->First(), std::nullopt, step)) {
            step.listEnded = true;
            return;
        }
    }
    // A track opened in another format before RequireOneFormat came: converted before it plays.
    const std::optional<StreamFormat> target = ConversionTarget();
    if (trackStartPending && target && !(decoding->format == *target)) {
        const std::uint32_t decodedRate = decoding->format.sampleRate;
        try {
            decoder->ConvertTo(*target);
        } catch (const PlayError& e) {
            Skip(decoding->index, e.what(), step);
            if (!OpenAfter(decoding->index, step)) {
                step.listEnded = true;
            }
            return;
        }
        trackFrame =
            std::int64_t(std::llround(double(trackFrame) * target->sampleRate / decodedRate));
        if (endFrame >= 0) {
            endFrame = SecondsToFrames(plan.endSeconds, target->sampleRate);
        }
        // The track as it now plays; its tags and gain stay.
        auto converted = std::make_shared<TrackInfo>(*decoding);
        converted->format = decoder->Format();
        converted->totalFrames = decoder->TotalFrames();
        converted->conversionNote = decoder->ConversionNote();
        converted->convertedFrom = decoder->ConvertedFrom();
        decoding = std::move(converted);
    }
    const StreamFormat& format = decoding->format;
    std::uint32_t limit = ChunkFrames;
    if (endFrame >= 0) {
        limit = std::uint32_t(std::clamp<std::int64_t>(endFrame - trackFrame, 0, ChunkFrames));
    }
    auto make = [&format](std::uint32_t frames) {
        return Proc::DataAudio::CreateUninitialized(
            format.sampleRate, format.sampleFormat, format.Row().bitsPerSample,
            static_cast<std::uint8_t>(format.channels), frames);
    };
    // The decoder writes straight into the chunk's memory. Only the last chunk of a track comes
    // out short; it moves into a chunk of its own size.
    auto chunk = make(limit);
    const std::size_t frames = limit > 0 ? decoder->Read(chunk->Data(), limit) : 0;
    if (frames > 0) {
        ApplySampleGain(chunk->Data(), frames, format, decoding->gain);
        if (frames < limit) {
            auto last = make(std::uint32_t(frames));
            std::memcpy(last->Data(), chunk->Data(), last->Size());
            chunk = std::move(last);
        }
        step.sound =
            FindSound(chunk->Data(), frames, format.BytesPerFrame(), format.Row().silenceByte);
        step.chunk = std::move(chunk);
        if (trackStartPending) {
            step.startedTrack = TrackStart{0, trackFrame, decoding};
            trackStartPending = false;
        }
        trackFrame += std::int64_t(frames);
        return;
    }
    // The track is over: on to the next one, in this segment when its format is the same.
    for (std::string& warning : decoder->TakeWarnings()) {
        step.warnings.push_back(std::move(warning));
    }
    // The ended track stays open until another opens: a jump back into it seeks, which also
    // works for a file read once from a pipe, up to the point where it cannot seek.
    const StreamFormat previous = format;
    if (!OpenAfter(decoding->index, step)) {
        step.listEnded = true;
        return;
    }
    if (!(decoding->format == previous)) {
        step.nextSegment = true;
    }
}

bool DecodeAheadProvider::OpenAfter(std::size_t index, Step& step) {
    const auto next = order->Next(index);
    return next && OpenFrom(*next, std::nullopt, step);
}

bool DecodeAheadProvider::OpenFrom(std::size_t index, std::optional<std::int64_t> frame,
                                   Step& step) {
    assert(index < plan.trackCount);
    // Until every track has been tried once: a shuffled --loop list is shuffled anew as the
    // search wraps, so counting steps could end it on tracks tried already.
    std::vector<bool> tried(plan.trackCount, false);
    std::size_t left = plan.trackCount;
    for (bool first = true; left > 0; first = false, frame.reset()) {
        if (!first) {
            const auto next = order->Next(index);
            if (!next) {
                return false;
            }
            index = *next;
        }
        if (tried[index]) {
            continue;
        }
        tried[index] = true;
        --left;
        if (failedBefore[index]) {
            continue; // reported once, in an earlier pass of --loop
        }
        try {
            auto opened = open(index);
            if (!opened) {
                throw PlayError("track " + std::to_string(index + 1) + " cannot be opened again");
            }
            if (const std::optional<StreamFormat> target = ConversionTarget()) {
                opened->ConvertTo(*target);
            }
            auto info = std::make_shared<TrackInfo>();
            info->index = index;
            info->name = opened->Name();
            info->format = opened->Format();
            info->totalFrames = opened->TotalFrames();
            info->seekable = opened->Seekable();
            info->codecName = opened->CodecName();
            info->conversionNote = opened->ConversionNote();
            info->convertedFrom = opened->ConvertedFrom();
            info->tags = opened->Tags();
            if (plan.replayGain.mode != ReplayGainSettings::Mode::No) {
                const ChosenGain gain = ChooseGain(opened->GainTags(), plan.replayGain);
                info->gain = gain.factor;
                info->gainNote = gain.description;
            }
            const std::uint32_t rate = info->format.sampleRate;
            std::int64_t start = frame ? *frame : SecondsToFrames(plan.startSeconds, rate);
            // A start at the very end leaves nothing to play, as one past it does.
            if (!frame && plan.startSeconds > 0 && info->totalFrames >= 0 &&
                start >= info->totalFrames) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", plan.startSeconds);
                throw PlayError(std::string("--start ") + seconds + " is " +
                                (start == info->totalFrames ? "at" : "past") + " the end of " +
                                info->name + " (" + FormatSeconds(info->totalFrames, rate) + " s)");
            }
            start = std::max<std::int64_t>(start, 0);
            if (info->totalFrames >= 0) {
                start = std::min(start, info->totalFrames);
            }
            if (start > 0) {
                opened->Seek(start);
            }
            if (!firstFormat) {
                firstFormat = info->format;
            }
            decoder = std::move(opened);
            decoding = std::move(info);
            trackFrame = start;
            endFrame = plan.endSeconds >= 0 ? SecondsToFrames(plan.endSeconds, rate) : -1;
            trackStartPending = true;
            ++step.opened;
            return true;
        } catch (const PlayError& e) {
            Skip(index, e.what(), step);
        }
    }
    return false;
}

std::optional<StreamFormat> DecodeAheadProvider::ConversionTarget() const {
    if (plan.format) {
        return plan.format;
    }
    if (plan.gapless || oneFormatOnly) {
        return firstFormat;
    }
    return std::nullopt;
}

void DecodeAheadProvider::Skip(std::size_t index, const std::string& failure, Step& step) {
    if (failedBefore[index]) {
        return; // told and counted once
    }
    failedBefore[index] = true;
    ++step.failures;
    if (step.firstFailure.empty()) {
        step.firstFailure = failure;
    }
    // A list of one has only this to say; the host reports it as the run's error.
    if (plan.trackCount > 1) {
        step.warnings.push_back(failure + " (skipped)");
    }
}

} // namespace Kelbry::Play
