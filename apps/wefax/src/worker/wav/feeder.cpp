/*
 * Reads channel 0 of a recording into a sample queue on a thread of its own, so that the session
 * takes file samples through the same queue as live sound. start_wav_feeder makes the queue, a
 * dropped counter and two shared flags. It moves the producer end and the reader into the thread,
 * and hands the consumer end to the session. The stop and finished flags are shared by the thread
 * and the returned FileWorker: stop ends every wait early, and finished is set last.
 */
#include "worker/wav/feeder.hpp"

#include <thread>
#include <utility>
#include <vector>

#include "worker/receive/session/session.hpp"

namespace app {

namespace {

// A relaxed load is enough: the flag is only polled, and no other data is handed over through it.
bool stopped(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }

// Queues the whole block, waiting while the queue is full; false when asked to stop first.
bool push_block(audio::SampleProducer& producer, std::span<const float> block,
                const std::atomic<bool>& stop_flag) {
    while (!block.empty()) {
        if (stopped(stop_flag)) {
            return false;
        }
        if (producer.vacant() == 0) {
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        // push_samples returns how many samples it took, so a partial push leaves the rest of the
        // block for the next pass.
        block = block.subspan(producer.push_samples(block));
    }
    return true;
}

}  // namespace

void feed_wav_samples(audio::SampleProducer producer, std::size_t capacity,
                      std::shared_ptr<std::atomic<bool>> stop_flag,
                      std::shared_ptr<std::atomic<bool>> finished, WavReader reader) {
    std::vector<float> block(WAV_BATCH_SAMPLES);
    bool keep_going = true;
    while (keep_going && !stopped(*stop_flag)) {
        const std::size_t count = reader.read_channel0(block);
        if (count > 0) {
            keep_going =
                push_block(producer, std::span<const float>(block.data(), count), *stop_flag);
        }
        // A short read means the reader has no more samples: with 4096 slots and 1000 read, those
        // 1000 are queued and the loop ends.
        if (count < block.size()) {
            break;  // the end of the samples
        }
    }
    // The file counts as fed only once the session has taken every sample.
    while (!stopped(*stop_flag) && producer.vacant() < capacity) {
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    // Set on a stop as well as after a full drain.
    finished->store(true);
}

std::expected<WavFeed, WorkerError> start_wav_feeder(WavReader reader) {
    auto queue = audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
    if (!queue) {
        return std::unexpected(
            WorkerError{WorkerError::Wav{audio::format_audio_error(queue.error())}});
    }
    auto dropped = audio::create_dropped_counter();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Taken before the reader is moved into the thread.
    const std::uint32_t sample_rate = reader.header().sample_rate;
    std::optional<std::thread> thread =
        try_start_thread([producer = std::move(queue->producer), stop_flag, finished,
                          reader = std::move(reader)]() mutable {
            name_current_thread(FILE_THREAD_NAME);
            feed_wav_samples(std::move(producer), audio::SAMPLE_QUEUE_CAPACITY,
                             std::move(stop_flag), std::move(finished), std::move(reader));
        });
    if (!thread) {
        return std::unexpected(WorkerError{WorkerError::Unavailable{"file reading"}});
    }
    return WavFeed{
        FileWorker(std::move(stop_flag), std::move(finished), std::move(thread), sample_rate),
        audio::SampleSource{std::move(queue->consumer), std::move(dropped), 0, sample_rate, true},
    };
}

}  // namespace app
