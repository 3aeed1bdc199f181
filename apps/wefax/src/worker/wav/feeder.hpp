#pragma once
// The WAV feeder: the thread that reads a recording into the sample queue at the session's
// pace, so that a file is decoded exactly like live sound.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "audio/sample_queue.hpp"
#include "worker/lifecycle.hpp"
#include "worker/wav/wav_reader.hpp"
#include "worker/worker_error.hpp"

namespace app {

inline constexpr std::size_t WAV_BATCH_SAMPLES = 4096;

// The feeder thread's body. Queues channel 0 in blocks of 4096 samples, sleeping 2 ms while
// the queue is full; at the end waits until the session has taken every sample, then sets
// `finished`. The stop flag ends it at once, without draining. Runs on "velmaris-wefax-file".
void feed_wav_samples(audio::SampleProducer producer, std::size_t capacity,
                      std::shared_ptr<std::atomic<bool>> stop_flag,
                      std::shared_ptr<std::atomic<bool>> finished, WavReader reader);

// A running feeder and the reading end of its queue, for the session.
struct WavFeed {
    FileWorker worker;
    audio::SampleSource source;
};

// Creates the queue and its counter and starts the feeder thread on the recording.
std::expected<WavFeed, WorkerError> start_wav_feeder(WavReader reader);

}  // namespace app
