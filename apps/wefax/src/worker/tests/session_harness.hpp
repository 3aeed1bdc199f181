#pragma once
// A receive session on its own thread, fed through a real queue, and what the window would
// have seen of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio/sample_queue.hpp"
#include "testsig/testsig.hpp"
#include "worker/status.hpp"

namespace app::testing {

// The window's view: the strip built from the row updates, every chart and error taken.
struct Seen {
    std::vector<std::uint8_t> strip;
    std::uint64_t width = 0;
    std::vector<CompletedChart> charts;
    std::vector<WorkerError> errors;
    std::vector<std::uint64_t> states;  // state of every snapshot taken, in order
    std::optional<SessionSnapshot> last;
    int restarts = 0;
    int gaps = 0;  // row updates that did not continue the strip

    std::uint64_t rows() const { return width == 0 ? 0 : strip.size() / width; }

    void take(SessionSnapshot snapshot) {
        if (snapshot.rows) {
            const RowUpdate& update = *snapshot.rows;
            if (update.restart || update.first_row == 0) {
                restarts += update.restart ? 1 : 0;
                strip = update.pixels;
                width = update.width;
            } else {
                if (update.width != width || update.first_row * width != strip.size()) {
                    ++gaps;
                }
                strip.insert(strip.end(), update.pixels.begin(), update.pixels.end());
            }
        }
        if (snapshot.completed) {
            charts.push_back(*snapshot.completed);
        }
        if (snapshot.error) {
            errors.push_back(*snapshot.error);
        }
        states.push_back(snapshot.state);
        last = std::move(snapshot);
    }
};

// Waits (polling like the window does) until `done` holds; false after `limit`.
inline bool wait_for(SharedStatus& status, Seen& seen, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto snapshot = take_pending_snapshot(status)) {
            seen.take(std::move(*snapshot));
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Pushes every sample, waiting while the queue is full.
inline void feed(audio::SampleProducer& producer, std::span<const float> samples) {
    while (!samples.empty()) {
        const std::size_t n = producer.push_samples(samples);
        samples = samples.subspan(n);
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Waits until the session has taken every queued sample, then a little for its pass to end.
inline void drain(audio::SampleProducer& producer) {
    while (producer.vacant() < producer.capacity()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// The best match of a decoded chart with the truth over row alignments: phasing may draw a row
// or two before the first image line, and its end is only recognised some image lines in.
inline testsig::ChartMatch best_match(const std::vector<std::uint8_t>& pixels, std::uint64_t width,
                                      const testsig::GreyImage& truth) {
    testsig::ChartMatch best;
    const testsig::GreyView decoded(pixels, width);
    for (int offset = -16; offset <= 16; ++offset) {
        testsig::GreyView sent(truth);
        std::size_t first = 0;
        if (offset < 0) {
            const std::size_t skip = static_cast<std::size_t>(-offset) * truth.width;
            sent = testsig::GreyView(sent.pixels.subspan(std::min(skip, sent.pixels.size())),
                                     truth.width);
        } else {
            first = static_cast<std::size_t>(offset);
        }
        const auto m = testsig::compare_charts(decoded, sent, first);
        if (m.correlation > best.correlation) {
            best = m;
        }
    }
    return best;
}

// A short transmission: 240 LPM, IOC 288, 8000 Hz.
inline testsig::SignalParams short_params() {
    testsig::SignalParams p;
    p.sample_rate = 8000;
    p.lines_per_minute = 240;
    p.line_offset = 0.37;
    return p;
}

}  // namespace app::testing
