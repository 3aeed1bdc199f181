// How the receiver copes with what a short-wave receiver delivers: receptions through two-path
// fading, static crashes, an in-band carrier and mistuning; the APT tones under fading; hours
// of receiver noise and a hundred charts of content that must never look like a tone; weather
// maps that slant tracking must not bend; test charts that need it. Everything comes from the
// seeded test-signal generator, so two runs of one build print the same figures.
//
//   wefax-hf-sweep [-j JOBS] [--rate HZ] [--noise-hours H] [--charts N] [--map-seeds N]
//                  [--seeds N] [--only SECTION] [--verbose]
//
// --seeds N receives every reception condition with seeds 1...N instead of its own count.
//
// SECTION: receptions, tones, noise, content, maps, tracking. A measurement, not a test: it
// asserts nothing and takes a few minutes on four cores.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsig/reception.hpp"
#include "testsig/testsig.hpp"
#include "wefax/front_end.hpp"
#include "wefax/receiver.hpp"

namespace {

using testsig::SignalParams;

// Defaults used when no flag is given; main() overwrites single fields from the command line, and
// each section reads what it needs from one shared Options.
struct Options {
    unsigned jobs = 4;
    std::uint32_t rate = 11025;
    double noise_hours = 8.0;
    int charts = 100;
    int map_seeds = 14;
    int seeds = 0;  // reception seeds per condition; 0: each condition's own
    std::string only;
    bool verbose = false;
};

// Runs the jobs on a few threads; each job writes only its own result slot.
void run_all(std::vector<std::function<void()>>& jobs, unsigned threads) {
    // Each thread claims the next unclaimed index with an atomic increment, so every job runs
    // exactly once; a thread stops once the index passes the end. A count of 0 still gets one
    // thread.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(threads, 1U); ++t) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) jobs[i]();
        });
    }
    for (auto& t : pool) t.join();
}

// --- Tone qualification, watched from outside the receiver ---------------------------------

// The share of the last 2 s in which each tone qualified, at its highest, and the tone events
// the front end itself reported.
struct ToneWatch {
    // Indexed like events: 0 is the 300 Hz start tone of IOC 576, 1 the 675 Hz tone of IOC 288, 2
    // the 450 Hz stop tone, as shares() labels them.
    std::array<double, 3> max_share{};
    std::array<std::size_t, 3> events{};  // StartTone IOC 576, StartTone IOC 288, StopTone
};

wefax::FrontEnd make(std::uint32_t rate) {
    return wefax::FrontEnd::create(rate, wefax::CENTRE_FREQUENCY_HZ, wefax::DEVIATION_HZ).value();
}

// Runs a front end for its own tone events and, beside it, a separate detector asked on every
// demodulated sample which tone qualifies, keeping a 2 s sliding count per tone.
class ToneProbe {
  public:
    // probe_ is the detector of a second front end that is discarded at once, so feeding it leaves
    // front_end_ untouched; window_ holds 2·rate slots, all starting at 3, meaning no tone.
    explicit ToneProbe(std::uint32_t rate)
        : front_end_(make(rate)), probe_(make(rate).detector()), window_(2 * rate, 3) {}

    // index_, the window and the counts persist across calls, so several feeds in a row are
    // watched as one continuous signal.
    void feed(std::span<const float> samples) {
        auto block = front_end_.process_block(samples);
        // A block the front end rejects is skipped whole: neither its events nor its samples are
        // counted.
        if (!block) return;
        for (const wefax::ToneEvent& e : block->tone_events) {
            if (e.kind == wefax::ToneEventKind::StopTone) {
                ++watch_.events[2];
            } else if (e.kind == wefax::ToneEventKind::StartTone) {
                // Any start tone not reported as IOC 288 counts as IOC 576.
                ++watch_.events[e.ioc == wefax::Ioc::Ioc288 ? 1 : 0];
            }
        }
        for (const float d : block->samples) {
            // Frequency as a fraction of the deviation from the centre, clamped to −1...1; a
            // non-finite sample becomes 0, the centre itself.
            const double e =
                std::isfinite(d)
                    ? std::clamp((double{d} - wefax::CENTRE_FREQUENCY_HZ) / wefax::DEVIATION_HZ,
                                 -1.0, 1.0)
                    : 0.0;
            probe_.process(e, index_);
            std::array<double, 3> levels{};
            for (std::size_t k = 0; k < 3; ++k) levels[k] = probe_.channels()[k].level;
            const auto tone = wefax::AptDetector::qualifying_tone(levels);
            // 3 marks no qualifying tone; values below 3 index counts_ and max_share.
            const std::uint8_t now = tone ? static_cast<std::uint8_t>(*tone) : 3;
            // Ring buffer: this slot holds the sample 2·rate samples back, so its tone leaves the
            // count before the new one enters, keeping counts_[k] equal to the number of slots
            // holding k.
            std::uint8_t& slot = window_[index_ % window_.size()];
            if (slot < 3) --counts_[slot];
            slot = now;
            if (now < 3) {
                ++counts_[now];
                // Divided by the full window, so within the first 2 s no share reaches 1: at 11025
                // Hz the window is 22050 slots, and a tone that qualified in 11025 of them scores
                // 0.5.
                const double share =
                    static_cast<double>(counts_[now]) / static_cast<double>(window_.size());
                watch_.max_share[now] = std::max(watch_.max_share[now], share);
            }
            ++index_;
        }
    }

    const ToneWatch& watch() const { return watch_; }

  private:
    wefax::FrontEnd front_end_;
    wefax::AptDetector probe_;
    std::vector<std::uint8_t> window_;
    std::array<std::size_t, 3> counts_{};
    std::uint64_t index_ = 0;
    ToneWatch watch_;
};

// Combines watches from separate jobs: the highest share of any, the sum of their events.
void merge(ToneWatch& into, const ToneWatch& from) {
    for (std::size_t k = 0; k < 3; ++k) {
        into.max_share[k] = std::max(into.max_share[k], from.max_share[k]);
        into.events[k] += from.events[k];
    }
}

std::string shares(const ToneWatch& w) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "300 Hz %.3f, 675 Hz %.3f, 450 Hz %.3f", w.max_share[0],
                  w.max_share[1], w.max_share[2]);
    return buf;
}

std::string events(const ToneWatch& w) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "start 576: %zu, start 288: %zu, stop: %zu", w.events[0],
                  w.events[1], w.events[2]);
    return buf;
}

// --- Receptions ------------------------------------------------------------------------------

struct Condition {
    std::string name;
    // Seeds 1...seeds are received under this condition unless --seeds replaces the count.
    int seeds;
    // Applied after receive_one() has set its own parameters, so it can override any of them.
    std::function<void(SignalParams&)> channel;
    // Turns automatic start off; the reception then counts as started without any start tone being
    // seen.
    bool manual_start = false;
};

struct Outcome {
    bool started = false;  // a start tone started the reception
    bool stopped = false;  // the stop tone ended it, near the chart's end
    // Correlation and drift come from testsig::measure and stay 0 when the receiver produced no
    // raster.
    double correlation = 0.0;
    double drift = 0.0;
    long phasing_rows = 0;  // phasing lines drawn above the chart
    std::uint64_t rows = 0;
    std::uint64_t pulses = 0;  // block pulses at the fit
    double residual = 0.0;     // their largest distance from the fitted line, px
    bool slope = false;        // the fit's line length came from them
    double offset = 0.0;       // the tuning offset the receiver measured, Hz
};

// Rows of test chart in every reception; receive_one() also uses it to tell a stop from a run-on.
constexpr std::size_t CHART_ROWS = 200;

// IOC 576, 120 LPM: 4 s start tone, 25 s phasing, the test chart, 5 s stop tone and 20 s of what
// follows (nothing, or the channel's noise). The seed moves the line start and the station's
// clock (−40 ... +40 ppm) as well as the channel.
Outcome receive_one(const Condition& c, int seed, std::uint32_t rate) {
    SignalParams p;
    p.sample_rate = rate;
    p.lines_per_minute = 120;
    p.seed = static_cast<std::uint64_t>(seed);
    p.channel_seed = static_cast<std::uint64_t>(seed);
    // Line start is frac(0.13 + 0.37·seed) and clock error 20·(seed mod 5 − 2) ppm: seed 1 gives
    // 0.50 and −20 ppm, seed 2 0.87 and 0, seed 3 0.24 and +20, seed 4 0.61 and +40, seed 5 0.98
    // and −40.
    p.line_offset = std::fmod(0.13 + 0.37 * seed, 1.0);
    p.clock_error_ppm = 20.0 * static_cast<double>(seed % 5 - 2);
    c.channel(p);
    const auto tx = testsig::TransmissionBuilder(p)
                        .add_start_tone(576, 4.0)
                        .add_phasing(testsig::lines_in(25.0, p))
                        .add_image(testsig::test_chart(1810, CHART_ROWS))
                        .add_stop_tone(5.0)
                        .add_silence(20.0)
                        .render();
    wefax::ReceiverConfig config;
    config.auto_start = !c.manual_start;
    bool started = false;
    // Blocks of 4096 samples; started latches once the callback sees the receiver in any state
    // other than Idle.
    auto received =
        testsig::receive(tx.samples, rate, config, 4096, {}, [&](const wefax::Receiver& rx) {
            started = started || !std::holds_alternative<wefax::Idle>(rx.state());
        });
    Outcome o;
    // A failed receive returns the defaults: not started, not stopped, no rows.
    if (!received) return o;
    const wefax::Receiver& rx = received->rx;
    o.started = c.manual_start || started;
    // 0 when the final state carries no line count.
    o.rows = wefax::state_lines(rx.state()).value_or(0);
    // NaN when the receiver measured no offset; receptions() then leaves it out of the range it
    // prints.
    o.offset = rx.tuning_offset().value_or(std::nan(""));
    // Pulses, residual and slope come only from a clock fit; without one they stay 0 and false.
    if (const auto& fit = rx.fitted_clock()) {
        o.pulses = fit->block_pulses;
        o.residual = fit->pulse_residual;
        o.slope = fit->has_slope();
    }
    // Correlation, drift, phasing rows and the stop verdict need a raster; without one they keep
    // their defaults.
    if (rx.raster() != nullptr) {
        const auto m = testsig::measure(rx, tx);
        o.correlation = m.match.correlation;
        o.drift = m.drift;
        // A negative first row is shown as 0 phasing rows, while chart_end below uses the raw
        // value.
        o.phasing_rows = std::max(m.first_row, 0L);
        // A stop tone is confirmed 2 s (4 lines) after it begins; ending within 10 lines of the
        // chart's end is a stop, ending later is running on into what follows.
        const auto chart_end = static_cast<long>(CHART_ROWS) + m.first_row;
        // Example: first_row 12 puts the chart's end at row 212, so a Complete state with at most
        // 222 rows counts as stopped.
        o.stopped = std::holds_alternative<wefax::Complete>(rx.state()) &&
                    static_cast<long>(o.rows) <= chart_end + 10;
    }
    return o;
}

std::vector<Condition> conditions() {
    // Helpers returning channel setters; their arguments are captured by value, so each condition
    // keeps its own numbers.
    const auto fading = [](double spread, double delay) {
        return [=](SignalParams& p) {
            p.snr_db = 20.0;
            p.fading = testsig::Fading{.spread_hz = spread, .delay_ms = delay};
        };
    };
    const auto mistuned = [](double hz) {
        return [=](SignalParams& p) {
            p.snr_db = 30.0;
            p.tuning_offset_hz = hz;
        };
    };
    // Ten fixed conditions plus the six mistuned ones below, 16 in all; with their own seed counts
    // that makes 111 receptions.
    std::vector<Condition> list{
        {"clean", 1, [](SignalParams&) {}},
        {"noise 10 dB", 5, [](SignalParams& p) { p.snr_db = 10.0; }},
        {"fading 1 Hz / 1 ms, 20 dB", 10, fading(1.0, 1.0)},
        {"fading 1 Hz / 2 ms, 20 dB", 10, fading(1.0, 2.0)},
        {"fading 2 Hz / 2 ms, 20 dB", 10, fading(2.0, 2.0)},
        {"fading 1 Hz / 2 ms, 20 dB, manual start", 10, fading(1.0, 2.0), true},
        {"static crashes 5/s at 30x, 2 ms, 20 dB", 10,
         [](SignalParams& p) {
             p.snr_db = 20.0;
             p.crashes = testsig::StaticCrashes{.decay_ms = 2.0};
         }},
        {"static crashes 5/s at 30x, 10 ms, 20 dB", 10,
         [](SignalParams& p) {
             p.snr_db = 20.0;
             p.crashes = testsig::StaticCrashes{};
         }},
        {"static crashes 5/s at 30x, 25 ms, 20 dB", 10,
         [](SignalParams& p) {
             p.snr_db = 20.0;
             p.crashes = testsig::StaticCrashes{.decay_ms = 25.0};
         }},
        {"carrier 1700 Hz at -10 dB, 20 dB", 5,
         [](SignalParams& p) {
             p.snr_db = 20.0;
             // Amplitude 0.316 is 10^(−10/20), the −10 dB of the name.
             p.carrier = testsig::InBandCarrier{.frequency_hz = 1700.0, .level = 0.316};
         }},
    };
    // Mistuning both ways, 200 to 300 Hz, each with 5 seeds at 30 dB.
    for (const double hz : {-300.0, -250.0, -200.0, 200.0, 250.0, 300.0}) {
        char name[64];
        std::snprintf(name, sizeof name, "mistuned %+.0f Hz, 30 dB", hz);
        list.push_back({name, 5, mistuned(hz)});
    }
    return list;
}

void receptions(const Options& o) {
    auto list = conditions();
    // --seeds N replaces every condition's count: --seeds 3 gives 16 × 3 = 48 receptions.
    if (o.seeds > 0) {
        for (Condition& c : list) c.seeds = o.seeds;
    }
    std::vector<std::vector<Outcome>> results(list.size());
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Sized before any job runs, so no vector reallocates while threads write into their own
        // slots.
        results[i].resize(static_cast<std::size_t>(list[i].seeds));
        for (int s = 0; s < list[i].seeds; ++s) {
            // Seeds are 1-based: job s receives seed s + 1, the number the verbose rows print.
            jobs.emplace_back([&, i, s] {
                results[i][static_cast<std::size_t>(s)] = receive_one(list[i], s + 1, o.rate);
            });
        }
    }
    run_all(jobs, o.jobs);
    std::printf("\n## Receptions (IOC 576, 120 LPM, %u Hz, seeds 1...n)\n\n", o.rate);
    std::printf(
        "| condition | starts | stops | correlation median (min) | |drift| max px | "
        "phasing rows max | slopes fitted | pulse residual max px | tuning offset measured, "
        "Hz |\n|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& r = results[i];
        int starts = 0, stops = 0;
        double worst_drift = 0.0;
        long phasing = 0;
        int slopes = 0;
        double residual = 0.0;
        double offset_lo = INFINITY;
        double offset_hi = -INFINITY;
        std::vector<double> corr;
        // Starts and stops count over every seed; all other columns use only receptions that
        // started.
        for (const Outcome& x : r) {
            starts += x.started;
            stops += x.stopped;
            if (x.started) {
                corr.push_back(x.correlation);
                worst_drift = std::max(worst_drift, std::abs(x.drift));
                phasing = std::max(phasing, x.phasing_rows);
                slopes += x.slope;
                residual = std::max(residual, x.residual);
                // std::min and std::max keep the running value when the offset is NaN, so
                // unmeasured offsets drop out; with none measured the column shows +inf ... -inf.
                offset_lo = std::min(offset_lo, x.offset);
                offset_hi = std::max(offset_hi, x.offset);
            }
        }
        std::sort(corr.begin(), corr.end());
        // Upper median for even counts: of 10 values it is the sixth smallest.
        const double median = corr.empty() ? 0.0 : corr[corr.size() / 2];
        const double low = corr.empty() ? 0.0 : corr.front();
        std::printf(
            "| %s | %d/%zu | %d/%zu | %.3f (%.3f) | %.1f | %ld | %d | %.1f | %+.1f ... "
            "%+.1f |\n",
            list[i].name.c_str(), starts, r.size(), stops, r.size(), median, low, worst_drift,
            phasing, slopes, residual, offset_lo, offset_hi);
        if (o.verbose) {
            for (std::size_t s = 0; s < r.size(); ++s) {
                std::printf(
                    "|   seed %zu | %d | %d | %.3f | %.1f | %ld (rows %llu) | %llu pulses%s | "
                    "%.1f |\n",
                    s + 1, r[s].started, r[s].stopped, r[s].correlation, r[s].drift,
                    r[s].phasing_rows, static_cast<unsigned long long>(r[s].rows),
                    static_cast<unsigned long long>(r[s].pulses), r[s].slope ? ", slope" : "",
                    r[s].residual);
            }
        }
    }
}

// --- The APT tones under fading --------------------------------------------------------------

void tones(const Options& o) {
    struct Tone {
        const char* name;
        int kind;  // 0 start 576, 1 start 288, 2 stop
    };
    constexpr Tone TONES[] = {{"start tone IOC 576 (300 Hz)", 0},
                              {"start tone IOC 288 (675 Hz)", 1},
                              {"stop tone (450 Hz)", 2}};
    struct Channel {
        const char* name;
        double spread;
        double delay;
    };
    constexpr Channel CHANNELS[] = {
        {"1 Hz / 1 ms", 1.0, 1.0}, {"1 Hz / 2 ms", 1.0, 2.0}, {"2 Hz / 2 ms", 2.0, 2.0}};
    constexpr int SEEDS = 10;
    struct Result {
        ToneWatch watch;
    };
    // One result per tone, channel and seed: 3 × 3 × 10 = 90 jobs.
    std::vector<Result> results(std::size(TONES) * std::size(CHANNELS) * SEEDS);
    std::vector<std::function<void()>> jobs;
    for (std::size_t t = 0; t < std::size(TONES); ++t) {
        for (std::size_t c = 0; c < std::size(CHANNELS); ++c) {
            for (int s = 0; s < SEEDS; ++s) {
                // Example: the stop tone (t 2) on 1 Hz / 2 ms (c 1) with s 4 lands in slot (2·3 +
                // 1)·10 + 4 = 74.
                const std::size_t slot = (t * std::size(CHANNELS) + c) * SEEDS + s;
                jobs.emplace_back([&, t, c, s, slot] {
                    SignalParams p;
                    p.sample_rate = o.rate;
                    p.snr_db = 20.0;
                    // Seeds 100...109, for signal and channel alike.
                    p.seed = p.channel_seed = static_cast<std::uint64_t>(100 + s);
                    p.fading = testsig::Fading{.spread_hz = CHANNELS[c].spread,
                                               .delay_ms = CHANNELS[c].delay};
                    testsig::TransmissionBuilder b(p);
                    // The tone sits between 2 s of silence on each side; it lasts 5 s as a stop
                    // tone and 4 s as a start tone.
                    b.add_silence(2.0);
                    if (TONES[t].kind == 2) {
                        b.add_stop_tone(5.0);
                    } else {
                        b.add_start_tone(TONES[t].kind == 0 ? 576 : 288, 4.0);
                    }
                    b.add_silence(2.0);
                    const auto tx = b.render();
                    // A fresh probe per job, so no window state carries over between seeds.
                    ToneProbe probe(o.rate);
                    probe.feed(tx.samples);
                    results[slot].watch = probe.watch();
                });
            }
        }
    }
    run_all(jobs, o.jobs);
    std::printf(
        "\n## APT tones through fading, 20 dB (%d seeds each; 4 s start tones, 5 s stop "
        "tone)\n\n",
        SEEDS);
    std::printf(
        "| tone | channel | confirmed | wrong tone | own share of 2 s, min / median | other "
        "tones' share, max |\n|---|---|---|---|---|---|\n");
    for (std::size_t t = 0; t < std::size(TONES); ++t) {
        for (std::size_t c = 0; c < std::size(CHANNELS); ++c) {
            int confirmed = 0;
            std::size_t wrong = 0;
            std::vector<double> own;
            double others = 0.0;
            for (int s = 0; s < SEEDS; ++s) {
                const ToneWatch& w = results[(t * std::size(CHANNELS) + c) * SEEDS + s].watch;
                const auto k = static_cast<std::size_t>(TONES[t].kind);
                // A seed counts as confirmed when the sent tone's own event fired at least once;
                // every event of the other two kinds adds to wrong.
                confirmed += w.events[k] > 0;
                for (std::size_t j = 0; j < 3; ++j) {
                    if (j != k) {
                        wrong += w.events[j];
                        others = std::max(others, w.max_share[j]);
                    }
                }
                own.push_back(w.max_share[k]);
            }
            std::sort(own.begin(), own.end());
            // own holds 10 sorted shares: front() is the lowest, own[5] the upper median.
            std::printf("| %s | %s | %d/%d | %zu | %.2f / %.2f | %.2f |\n", TONES[t].name,
                        CHANNELS[c].name, confirmed, SEEDS, wrong, own.front(), own[own.size() / 2],
                        others);
        }
    }
}

// --- Receiver noise --------------------------------------------------------------------------

void noise(const Options& o) {
    // One job per hour of noise (the 2 s lost at each join do not matter), ten-minute pieces
    // with seeds of their own. Half the hours carry static crashes as well.
    const auto hours = static_cast<int>(std::ceil(o.noise_hours));
    // hours is noise_hours rounded up: the default 8 gives 8 plain hours and 4 with crashes; 0.5
    // gives one of each.
    std::vector<ToneWatch> plain(static_cast<std::size_t>(hours));
    std::vector<ToneWatch> crashes(static_cast<std::size_t>(std::max(hours / 2, 1)));
    std::vector<std::function<void()>> jobs;
    // One probe across six 600 s pieces, so its window runs on through the joins within the hour;
    // piece seeds are seed·100 + piece, so hour 3 uses 300...305.
    const auto hour = [&o](std::uint64_t seed, bool with_crashes, ToneWatch& out) {
        ToneProbe probe(o.rate);
        for (int piece = 0; piece < 6; ++piece) {
            SignalParams p;
            p.sample_rate = o.rate;
            p.seed = p.channel_seed = seed * 100 + static_cast<std::uint64_t>(piece);
            if (with_crashes) p.crashes = testsig::StaticCrashes{};
            probe.feed(testsig::TransmissionBuilder(p).add_noise(600.0).render().samples);
        }
        out = probe.watch();
    };
    for (int h = 0; h < hours; ++h) {
        jobs.emplace_back([&, h] { hour(static_cast<std::uint64_t>(h + 1), false, plain[h]); });
    }
    for (std::size_t h = 0; h < crashes.size(); ++h) {
        // Crash hours use seeds from 1000, so their pieces start at seed 100000.
        jobs.emplace_back([&, h] { hour(1000 + h, true, crashes[h]); });
    }
    run_all(jobs, o.jobs);
    // Events summed and shares maximised over all hours of each kind.
    ToneWatch a, b;
    for (const auto& w : plain) merge(a, w);
    for (const auto& w : crashes) merge(b, w);
    std::printf(
        "\n## Receiver noise\n\n| noise | tone events | highest share of 2 s "
        "|\n|---|---|---|\n");
    std::printf("| %d h white noise | %s | %s |\n", hours, events(a).c_str(), shares(a).c_str());
    // This row's hours are crashes.size(): with --noise-hours 0 there are no plain hours, yet one
    // crash hour.
    std::printf("| %zu h white noise with static crashes 5/s at 30x | %s | %s |\n", crashes.size(),
                events(b).c_str(), shares(b).c_str());
}

// --- Chart content ---------------------------------------------------------------------------

void content(const Options& o) {
    // Phasing and a chart with no tones around it: the test chart and weather maps of many
    // seeds, at both IOCs, every line rate, clean, noisy and faded.
    std::vector<ToneWatch> results(static_cast<std::size_t>(o.charts));
    // Seconds of signal per chart, summed for the heading.
    std::vector<double> seconds(results.size());
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < o.charts; ++i) {
        jobs.emplace_back([&, i] {
            SignalParams p;
            p.sample_rate = o.rate;
            // Chart i cycles through the six line rates with i mod 6 and through four channels
            // with i / 6 mod 4: 0–5 clean, 6–11 at 15 dB, 12–17 faded, 18–23 narrow at 25 dB, then
            // again.
            p.lines_per_minute = static_cast<int>(wefax::LINES_PER_MINUTE[i % 6]);
            p.seed = p.channel_seed = static_cast<std::uint64_t>(i + 1);
            switch (i / 6 % 4) {
                case 0:
                    break;
                case 1:
                    p.snr_db = 15.0;
                    break;
                case 2:
                    p.snr_db = 20.0;
                    p.fading = testsig::Fading{.spread_hz = 1.0, .delay_ms = 2.0};
                    break;
                default:
                    p.snr_db = 25.0;
                    p.narrow = true;
                    break;
            }
            // Width alternates in pairs, 1810 for i 0 and 1, 905 for i 2 and 3; every third chart
            // is the test chart, the others maps seeded with i. Chart 14: third line rate, faded,
            // 905 wide, map seed 14.
            const std::size_t width = (i / 2) % 2 == 0 ? 1810 : 905;
            const auto chart = i % 3 == 0
                                   ? testsig::test_chart(width, 300)
                                   : testsig::map_chart(width, 300, static_cast<std::uint64_t>(i));
            // Only phasing and the chart are sent, so any tone event or share counted here is
            // content taken for a tone.
            const auto tx = testsig::TransmissionBuilder(p)
                                .add_phasing(testsig::lines_in(20.0, p))
                                .add_image(chart)
                                .render();
            ToneProbe probe(o.rate);
            probe.feed(tx.samples);
            results[static_cast<std::size_t>(i)] = probe.watch();
            seconds[static_cast<std::size_t>(i)] =
                static_cast<double>(tx.samples.size()) / static_cast<double>(o.rate);
        });
    }
    run_all(jobs, o.jobs);
    ToneWatch all;
    double total = 0.0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        merge(all, results[i]);
        total += seconds[i];
        if (o.verbose) {
            std::printf("chart %zu: %s; %s\n", i, events(results[i]).c_str(),
                        shares(results[i]).c_str());
        }
    }
    std::printf(
        "\n## Chart content (%d charts, %.0f s, no tones sent)\n\n| tone events | highest "
        "share of 2 s |\n|---|---|\n| %s | %s |\n",
        o.charts, total, events(all).c_str(), shares(all).c_str());
}

// --- Weather maps and slant tracking ---------------------------------------------------------

struct MapSet {
    const char* name;
    int lpm;
    double phasing_seconds;
    double ppm;
    std::optional<double> snr_db;
};

// Phasing long enough for three block pulses: the fit measures a slope, yet from too few
// pulses to switch tracking off. The last set has two pulses and no fitted slope; it is
// counted apart.
constexpr MapSet MAP_SETS[] = {
    {"60 LPM, 30 s phasing, 0 ppm", 60, 30.0, 0.0, std::nullopt},
    {"60 LPM, 30 s phasing, -30 ppm, 15 dB", 60, 30.0, -30.0, 15.0},
    {"90 LPM, 20 s phasing, +50 ppm, 20 dB", 90, 20.0, 50.0, 20.0},
    {"120 LPM, 14 s phasing, +100 ppm", 120, 14.0, 100.0, std::nullopt},
    {"120 LPM, 8 s phasing, +100 ppm (no fitted slope)", 120, 8.0, 100.0, std::nullopt},
};
// The first SLOPE_SETS entries of MAP_SETS are the ones with a fitted slope; maps() totals only
// these and prints their subtotal right after the last of them.
constexpr std::size_t SLOPE_SETS = 4;

struct Bend {
    double on = 0.0;
    double off = 0.0;
};

// One chart received twice, with and without slant tracking; the drift of each.
Bend bend(const testsig::Rendered& tx, std::uint32_t rate, wefax::LineRate line_rate) {
    // Both runs receive the same rendered samples at the given line rate and differ only in slant
    // tracking; a failed receive leaves that side's drift at 0.
    Bend b;
    for (const bool tracking : {true, false}) {
        wefax::ReceiverConfig config;
        config.line_rate = line_rate;
        config.slant_tracking = tracking;
        auto received =
            testsig::receive(tx.samples, rate, config, 4096, {}, [](const wefax::Receiver&) {});
        if (!received) continue;
        const auto m = testsig::measure(received->rx, tx);
        (tracking ? b.on : b.off) = m.drift;
    }
    return b;
}

void maps(const Options& o) {
    // Five sets times map_seeds jobs, 70 by default; job i uses set i mod 5 and seed i / 5 + 1, so
    // job 12 is the 90 LPM set with seed 3.
    const std::size_t count = std::size(MAP_SETS) * static_cast<std::size_t>(o.map_seeds);
    std::vector<Bend> results(count);
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < count; ++i) {
        jobs.emplace_back([&, i] {
            const MapSet& set = MAP_SETS[i % std::size(MAP_SETS)];
            const std::uint64_t seed = i / std::size(MAP_SETS) + 1;
            SignalParams p;
            p.sample_rate = o.rate;
            p.lines_per_minute = set.lpm;
            p.clock_error_ppm = set.ppm;
            p.snr_db = set.snr_db;
            p.seed = seed;
            // The same line start for every map, so sets differ only in rate, phasing, clock and
            // noise.
            p.line_offset = 0.5;
            const auto tx = testsig::standard_transmission(
                p, 576, testsig::map_chart(1810, 600, seed), 4.0, set.phasing_seconds, 4.0);
            // Calls value() on the lookup, so each set's lpm must be a rate the receiver knows.
            const auto rate = wefax::line_rate_from_lines_per_minute(set.lpm).value();
            results[i] = bend(tx, o.rate, rate);
        });
    }
    run_all(jobs, o.jobs);
    std::printf(
        "\n## Weather maps, 600 rows, %d seeds per set: drift with tracking beyond "
        "tracking off\n\n| set | bent > 3 px | worst px |\n|---|---|---|\n",
        o.map_seeds);
    int bent_all = 0;
    for (std::size_t s = 0; s < std::size(MAP_SETS); ++s) {
        int bent = 0;
        double worst = 0.0;
        // Steps by the set count to visit one set's seeds in order; a map is bent when tracking
        // moves its drift more than 3 px from the untracked drift.
        for (std::size_t i = s; i < count; i += std::size(MAP_SETS)) {
            const double beyond = std::abs(results[i].on - results[i].off);
            bent += beyond > 3.0;
            worst = std::max(worst, beyond);
            if (o.verbose) {
                std::printf("|   seed %zu | on %.1f | off %.1f |\n", i / std::size(MAP_SETS) + 1,
                            results[i].on, results[i].off);
            }
        }
        std::printf("| %s | %d/%d | %.1f |\n", MAP_SETS[s].name, bent, o.map_seeds, worst);
        if (s < SLOPE_SETS) bent_all += bent;
        if (s + 1 == SLOPE_SETS) {
            std::printf("| the %zu sets with a fitted slope | %d/%zu | |\n", SLOPE_SETS, bent_all,
                        SLOPE_SETS * static_cast<std::size_t>(o.map_seeds));
        }
    }
}

// Test charts whose phasing is too short or too slow for a measured clock: slant tracking and
// the final refinement must straighten them.
void tracking(const Options& o) {
    struct Case {
        int lpm;
        double phasing_seconds;
        double ppm;
    };
    std::vector<Case> cases;
    // 3 line rates × 2 phasing lengths × 3 clock errors: 18 cases.
    for (const int lpm : {60, 120, 240}) {
        for (const double seconds : {8.0, 16.0}) {
            for (const double ppm : {-100.0, 60.0, 100.0}) cases.push_back({lpm, seconds, ppm});
        }
    }
    std::vector<double> drift(cases.size());
    std::vector<double> corr(cases.size());
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        jobs.emplace_back([&, i] {
            const Case& c = cases[i];
            SignalParams p;
            p.sample_rate = o.rate;
            p.lines_per_minute = c.lpm;
            p.clock_error_ppm = c.ppm;
            p.line_offset = 0.21;
            const auto tx = testsig::standard_transmission(p, 576, testsig::test_chart(1810, 300),
                                                           4.0, c.phasing_seconds, 4.0);
            wefax::ReceiverConfig config;
            config.line_rate = wefax::line_rate_from_lines_per_minute(c.lpm).value();
            auto received = testsig::receive(tx.samples, o.rate, config, 4096, {},
                                             [](const wefax::Receiver&) {});
            // A failed receive leaves this case's drift and correlation at 0 in the table.
            if (!received) return;
            const auto m = testsig::measure(received->rx, tx);
            drift[i] = m.drift;
            corr[i] = m.match.correlation;
        });
    }
    run_all(jobs, o.jobs);
    std::printf(
        "\n## Test charts that need tracking (300 rows)\n\n| LPM | phasing s | ppm | "
        "drift px | correlation |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::printf("| %d | %.0f | %+.0f | %.1f | %.3f |\n", cases[i].lpm, cases[i].phasing_seconds,
                    cases[i].ppm, drift[i], corr[i]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Returns the flag's value and moves i past it; a flag given last exits with status 2.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "wefax-hf-sweep: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-j") {
            // atoi gives 0 for text that is not a number; -j 0 still runs one thread, as run_all()
            // allows.
            o.jobs = static_cast<unsigned>(std::atoi(value()));
        } else if (a == "--rate") {
            o.rate = static_cast<std::uint32_t>(std::atoi(value()));
        } else if (a == "--noise-hours") {
            o.noise_hours = std::atof(value());
        } else if (a == "--charts") {
            o.charts = std::atoi(value());
        } else if (a == "--map-seeds") {
            o.map_seeds = std::atoi(value());
        } else if (a == "--seeds") {
            o.seeds = std::atoi(value());
        } else if (a == "--only") {
            o.only = value();
        } else if (a == "--verbose") {
            o.verbose = true;
        } else {
            std::fprintf(stderr,
                         "usage: wefax-hf-sweep [-j JOBS] [--rate HZ] [--noise-hours H] "
                         "[--charts N] [--map-seeds N] [--seeds N] [--only SECTION] "
                         "[--verbose]\n");
            return 2;
        }
    }
    // Sections run in this order; --only picks one by name, and an unknown name runs none and
    // prints nothing.
    const std::pair<const char*, void (*)(const Options&)> sections[] = {
        {"receptions", receptions}, {"tones", tones}, {"noise", noise},
        {"content", content},       {"maps", maps},   {"tracking", tracking},
    };
    for (const auto& [name, run] : sections) {
        if (o.only.empty() || o.only == name) {
            run(o);
            // Flushed after each section, so its table is printed before the next section starts.
            std::fflush(stdout);
        }
    }
    return 0;
}
