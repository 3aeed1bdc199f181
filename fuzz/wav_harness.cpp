/*
 * Writes each fuzz input to a scratch file and opens it as WAV. A refusal must be a WAV error with
 * a text. An accepted header must have channels, a decodable encoding, non-empty samples and a
 * rate within the decoder's range. The feeder then runs to the end on this thread into a queue
 * large enough to hold every sample. The harness checks that no more samples come out than the
 * file could hold frames, and that each is finite and within [-1, 1].
 */
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/sample_queue.hpp"
#include "harness.hpp"
#include "scratch.hpp"
#include "wefax/model.hpp"
#include "worker/wav/feeder.hpp"
#include "worker/wav/wav_reader.hpp"
#include "worker/worker_error.hpp"

namespace fuzz {

int wav_input(const std::uint8_t* data, std::size_t size) {
    // One path for the process; each input overwrites the file the previous one left.
    static const std::filesystem::path file = scratch_folder() / "input.wav";
    write_bytes(file, {reinterpret_cast<const char*>(data), size});

    auto reader = app::WavReader::open(file);
    if (!reader) {
        expect(std::holds_alternative<app::WorkerError::Wav>(reader.error().value),
               "a refusal that is not a WAV error");
        expect(!app::format_worker_error(reader.error()).empty(), "a refusal without a text");
        return 0;
    }
    const app::WavHeader header = reader->header();
    expect(header.channels >= 1, "accepted a file without channels");
    expect(header.sample_rate >= wefax::MIN_SAMPLE_RATE &&
               header.sample_rate <= wefax::MAX_SAMPLE_RATE,
           "accepted a sample rate outside the decoder's range");
    expect(header.encoding != app::WavEncoding::Unsupported,
           "accepted a file whose samples cannot be decoded");
    expect(header.bytes_per_sample >= 1, "accepted samples of no bytes");

    // Channel-0 samples cannot outnumber the file's bytes. A queue that holds them all lets the
    // feeder run on this thread: it never waits for room, and with a capacity of 0 it does not
    // wait for a consumer to drain the queue either.
    const std::size_t most = size / header.bytes_per_sample + 1;
    auto queue = audio::create_sample_queue(most);
    expect(queue.has_value(), "no sample queue");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The stop flag is never raised, so the feeder reads until the file ends before returning.
    app::feed_wav_samples(std::move(queue->producer), 0, stop, finished, std::move(*reader));
    expect(finished->load(), "the feeder ended without saying it had finished");

    std::vector<float> samples(most);
    // `samples` has `most` slots, the queue's full capacity, so one pop drains everything fed.
    const std::size_t count = queue->consumer.pop_samples(samples);
    // The +1 keeps the bound above the truncated quotient; e.g. 1000 bytes of 2-byte stereo
    // samples allow 250 + 1 = 251 frames.
    const std::size_t frames = size / (std::size_t{header.bytes_per_sample} * header.channels) + 1;
    expect(count <= frames, "more samples than the file holds frames");
    for (std::size_t i = 0; i < count; ++i) {
        expect(std::isfinite(samples[i]) && samples[i] >= -1.0F && samples[i] <= 1.0F,
               "a sample outside [-1, 1]");
    }
    return 0;
}

}  // namespace fuzz
