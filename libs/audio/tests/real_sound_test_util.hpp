#pragma once
// Helpers shared by the tests against real sound servers and devices.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "audio/host.hpp"
#include "audio/sample_queue.hpp"

namespace audio {

// The backend a host speaks to, told by the device it takes by default (ALSA always has one).
inline std::optional<HostKind> backend_of(Host& host) {
    const auto device = host.default_input_device();
    if (device == nullptr) return std::nullopt;
    const auto id = device->id();
    if (!id) return std::nullopt;
    return id->kind;
}

// A sine burst of `seconds` at `rate`.
inline std::vector<float> tone(double hz, double seconds, std::uint32_t rate, float amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude *
                     static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return samples;
}

// Pops until `want` samples arrived or `timeout` passed.
inline std::vector<float> collect(SampleConsumer& consumer, std::size_t want,
                                  std::chrono::milliseconds timeout) {
    std::vector<float> got;
    std::vector<float> block(4096);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        const std::size_t n = consumer.pop_samples(block);
        got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

// Largest magnitude of the samples.
inline float peak(const std::vector<float>& samples) {
    float p = 0.0F;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

}  // namespace audio
