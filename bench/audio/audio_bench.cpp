// Cost of the sound path's per-sample steps: the queue's push and pop, and the capture
// callback's conversion of channel 0 into the queue.

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "audio/sample_queue.hpp"

namespace {

// One push and one pop of a block, on one thread: the plain copying cost.
void BM_QueuePushPop(benchmark::State& state) {
    auto [producer, consumer] = *audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    std::vector<float> in(block, 0.5F);
    std::vector<float> out(block);
    for (auto _ : state) {
        benchmark::DoNotOptimize(producer.push_samples(in));
        benchmark::DoNotOptimize(consumer.pop_samples(out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_QueuePushPop)->Arg(1024)->Arg(4096);

// Samples moved from a writer thread to a reader thread, 1024 per push and up to 4096 per pop.
void BM_QueueTwoThreads(benchmark::State& state) {
    constexpr std::size_t kSamples = 10'000'000;
    for (auto _ : state) {
        auto [producer, consumer] = *audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
        std::thread writer([&producer] {
            std::vector<float> chunk(1024, 0.25F);
            for (std::size_t sent = 0; sent < kSamples;) {
                const std::size_t n = producer.push_samples(chunk);
                if (n == 0) std::this_thread::yield();
                sent += n;
            }
        });
        std::vector<float> out(4096);
        for (std::size_t got = 0; got < kSamples;) {
            const std::size_t n = consumer.pop_samples(out);
            if (n == 0) std::this_thread::yield();
            got += n;
        }
        writer.join();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSamples));
}
BENCHMARK(BM_QueueTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stereo 16-bit delivery of 1024 frames through the capture callback; drained each time.
void BM_CaptureCallbackI16Stereo(benchmark::State& state) {
    auto [producer, consumer] = *audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
    audio::CaptureCallbackState capture(std::move(producer), audio::create_dropped_counter(), 2);
    std::vector<std::int16_t> frames(2 * 1024);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::int16_t>(i * 31);
    std::vector<float> out(1024);
    for (auto _ : state) {
        audio::capture_callback_i16(frames, capture);
        benchmark::DoNotOptimize(consumer.pop_samples(out));
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_CaptureCallbackI16Stereo);

}  // namespace
