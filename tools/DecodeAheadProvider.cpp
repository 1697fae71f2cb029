#include "DecodeAheadProvider.h"

#include <cmath>
#include <cstring>

namespace Kelbry::Play {

DecodeAheadProvider::DecodeAheadProvider(SoundFileDecoder& decoder, double queueSeconds)
    : decoder(decoder), format(decoder.Format()),
      capacity(std::size_t(std::ceil(queueSeconds * format.sampleRate / ChunkFrames)) + 1),
      scratch(std::size_t(ChunkFrames) * format.BytesPerFrame()),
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) {
            return nullptr;
        }
        chunk = std::move(queue.front());
        queue.pop_front();
    }
    decodeWake.notify_one();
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
    }
    decodeWake.notify_one();
}

bool DecodeAheadProvider::WaitReady(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    readyWake.wait_for(lock, timeout, [this] { return stopping || Ready(); });
    return !queue.empty();
}

bool DecodeAheadProvider::Ready() const {
    return !seekTo && (queue.size() >= capacity || endOfFile || !error.empty());
}

bool DecodeAheadProvider::Drained() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !seekTo && endOfFile && queue.empty();
}

std::string DecodeAheadProvider::Error() const {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

void DecodeAheadProvider::DecodeLoop() noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        decodeWake.wait(lock, [this] {
            return stopping || seekTo || (!endOfFile && error.empty() && queue.size() < capacity);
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
        lock.lock();
        if (seekCount != seekCountBefore) {
            continue; // a seek came while decoding: this chunk belongs to the old position
        }
        if (!failure.empty()) {
            error = failure;
        } else if (chunk) {
            queue.push_back(std::move(chunk));
        } else {
            endOfFile = true;
        }
        if (Ready()) {
            readyWake.notify_all();
        }
    }
}

boost::intrusive_ptr<Proc::DataAudio> DecodeAheadProvider::DecodeChunk() {
    const std::size_t frames = decoder.Read(scratch.data(), ChunkFrames);
    if (frames == 0) {
        return nullptr;
    }
    auto chunk =
        Proc::DataAudio::Create(format.sampleRate, format.sampleFormat, format.Row().bitsPerSample,
                                static_cast<std::uint8_t>(format.channels), std::uint32_t(frames));
    std::memcpy(chunk->Data(), scratch.data(), chunk->Size());
    return chunk;
}

} // namespace Kelbry::Play
