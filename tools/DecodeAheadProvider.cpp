#include "DecodeAheadProvider.h"

#include <cmath>
#include <cstring>

namespace Kelbry::Play {

DecodeAheadProvider::DecodeAheadProvider(FfmpegDecoder& decoder, double queueSeconds,
                                         std::function<void()> onNotice)
    : decoder(decoder), format(decoder.Format()),
      capacity(std::size_t(std::ceil(queueSeconds * format.sampleRate / ChunkFrames)) + 1),
      lowMark(capacity / 2), onNotice(std::move(onNotice)),
      thread(&DecodeAheadProvider::DecodeLoop, this) {}

DecodeAheadProvider::~DecodeAheadProvider() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    decodeWake.notify_all();
    readyWake.notify_all();
    thread.join();
}

boost::intrusive_ptr<Proc::IDataAudio> DecodeAheadProvider::ReadAudio() {
    boost::intrusive_ptr<Proc::DataAudio> chunk;
    bool startBatch = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) {
            return nullptr;
        }
        chunk = std::move(queue.front());
        queue.pop_front();
        // Only the chunk that takes the queue down to the low mark wakes the decode thread; the
        // others leave it asleep, or decoding the batch it is on.
        if (!filling && queue.size() <= lowMark && !endOfFile && error.empty()) {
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

void DecodeAheadProvider::Seek(std::int64_t frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
        seekTo = frame;
        ++seekCount;
        endOfFile = false;
        filling = true;
    }
    decodeWake.notify_one();
}

bool DecodeAheadProvider::WaitReady(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!filling && queue.size() < capacity) {
        filling = true; // top up a queue the renderer has taken from, but not to the low mark
        decodeWake.notify_one();
    }
    readyWake.wait_for(lock, timeout, [this] { return stopping || Ready(); });
    return !queue.empty();
}

bool DecodeAheadProvider::Ready() const {
    return !seekTo && (!filling || endOfFile || !error.empty());
}

bool DecodeAheadProvider::Drained() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !seekTo && endOfFile && queue.empty();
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

void DecodeAheadProvider::DecodeLoop() noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        decodeWake.wait(lock, [this] {
            return stopping || seekTo || (filling && !endOfFile && error.empty());
        });
        if (stopping) {
            return;
        }
        const std::uint64_t seekCountBefore = seekCount;
        const std::optional<std::int64_t> target = seekTo;
        seekTo.reset();
        if (target) {
            error.clear(); // a seek starts decoding over
        }
        // Decode without the lock, so that ReadAudio never waits for the decoder.
        lock.unlock();
        boost::intrusive_ptr<Proc::DataAudio> chunk;
        std::string failure;
        try {
            if (target) {
                decoder.Seek(*target);
            }
            chunk = DecodeChunk();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::vector<std::string> newWarnings = decoder.TakeWarnings();
        lock.lock();
        if (!newWarnings.empty()) {
            warnings.insert(warnings.end(), newWarnings.begin(), newWarnings.end());
            if (onNotice) {
                onNotice();
            }
        }
        if (seekCount != seekCountBefore) {
            continue; // a seek came while decoding: this chunk belongs to the old position
        }
        if (!failure.empty()) {
            error = failure;
            if (onNotice) {
                onNotice();
            }
        } else if (chunk) {
            queue.push_back(std::move(chunk));
            if (queue.size() >= capacity) {
                filling = false; // the batch is done: sleep until the low mark
            }
        } else {
            endOfFile = true;
        }
        if (Ready()) {
            readyWake.notify_all();
        }
    }
}

// The decoder writes straight into the chunk's memory. Only the last chunk of a file comes out
// short; it moves into a chunk of its own size.
boost::intrusive_ptr<Proc::DataAudio> DecodeAheadProvider::DecodeChunk() {
    auto make = [this](std::uint32_t frames) {
        return Proc::DataAudio::CreateUninitialized(
            format.sampleRate, format.sampleFormat, format.Row().bitsPerSample,
            static_cast<std::uint8_t>(format.channels), frames);
    };
    auto chunk = make(ChunkFrames);
    const std::size_t frames = decoder.Read(chunk->Data(), ChunkFrames);
    if (frames == 0) {
        return nullptr;
    }
    if (frames < ChunkFrames) {
        auto last = make(std::uint32_t(frames));
        std::memcpy(last->Data(), chunk->Data(), last->Size());
        chunk = std::move(last);
    }
    return chunk;
}

} // namespace Kelbry::Play
