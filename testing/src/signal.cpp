#include "testsig/signal.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "rng.hpp"

namespace testsig {

namespace {

constexpr double PHASING_PULSE_FRACTION = 0.05;

// sin(2π·u) for u in [0, 1) from a table with linear interpolation: about 3e-7 worst error,
// far below what a float sample resolves, and several times faster than std::sin.
class SineTable {
  public:
    SineTable() {
        for (std::size_t i = 0; i <= SIZE; ++i) {
            table_[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / SIZE);
        }
    }
    double operator()(double u) const {
        const double x = u * SIZE;
        auto i = static_cast<std::size_t>(x);
        if (i >= SIZE) i = SIZE - 1;
        const double frac = x - static_cast<double>(i);
        return table_[i] + (table_[i + 1] - table_[i]) * frac;
    }

  private:
    static constexpr std::size_t SIZE = 4096;
    std::array<double, SIZE + 1> table_{};
};

const SineTable& sine_table() {
    static const SineTable table;
    return table;
}

// Turns pieces of constant frequency and amplitude into samples. A piece lasts from the end of
// the previous one to t_end (in samples, fractional); the sample at instant k belongs to the
// piece with begin ≤ k < end, and the phase runs on exactly across piece boundaries.
class Synth {
  public:
    Synth(double sample_rate, std::vector<float>& out)
        : fs_(sample_rate), out_(out), sine_(sine_table()) {}

    double now() const { return t_; }

    void emit(double t_end, double frequency, double amplitude) {
        if (!(t_end > t_)) return;
        const double step = frequency / fs_;
        const auto k_end =
            static_cast<std::size_t>(std::ceil(t_end));  // first instant not in this piece
        if (k_next_ < k_end) {
            if (out_.size() < k_end) out_.resize(std::max(k_end, out_.size() + out_.size() / 2));
            advance(static_cast<double>(k_next_) - t_, step);
            float* out = out_.data();
            double phase = phase_;
            for (std::size_t k = k_next_; k < k_end; ++k) {
                out[k] = static_cast<float>(amplitude * sine_(phase));
                phase += step;
                if (phase >= 1.0) phase -= 1.0;
            }
            // The phase now belongs to instant k_end, which may lie a little after t_end.
            phase_ = phase;
            t_ = static_cast<double>(k_end);
            k_next_ = k_end;
        }
        advance(t_end - t_, step);
        t_ = t_end;
    }

    // The samples written so far; the buffer may have grown past them.
    void finish() { out_.resize(k_next_); }

  private:
    void advance(double samples, double step) {
        phase_ += samples * step;
        phase_ -= std::floor(phase_);
    }

    double fs_;
    std::vector<float>& out_;
    const SineTable& sine_;
    double t_ = 0.0;
    double phase_ = 0.0;  // cycles, [0, 1)
    std::size_t k_next_ = 0;
};

void check(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

}  // namespace

std::optional<std::size_t> Rendered::first_sample_of(SegmentKind kind) const {
    for (const auto& s : segments) {
        if (s.kind == kind) return static_cast<std::size_t>(std::ceil(s.begin));
    }
    return std::nullopt;
}

TransmissionBuilder::TransmissionBuilder(SignalParams params) : params_(params) {
    check(params_.sample_rate > 0, "sample rate must be positive");
    check(params_.lines_per_minute > 0, "line rate must be positive");
    check(params_.amplitude > 0.0 && std::isfinite(params_.amplitude),
          "amplitude must be positive");
    check(params_.line_offset >= 0.0 && params_.line_offset < 1.0,
          "line offset must lie in [0, 1)");
    check(std::isfinite(params_.clock_error_ppm) && params_.clock_error_ppm > -1e6,
          "bad clock error");
    check(params_.noise_bandwidth_hz > 0.0, "noise bandwidth must be positive");
}

TransmissionBuilder& TransmissionBuilder::add_silence(double seconds) {
    check(seconds >= 0.0, "negative duration");
    steps_.push_back({SegmentKind::Silence, 0.0, seconds});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_noise(double seconds) {
    check(seconds >= 0.0, "negative duration");
    steps_.push_back({SegmentKind::Noise, 0.0, seconds});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_constant(double frequency_hz, double seconds) {
    check(seconds >= 0.0, "negative duration");
    steps_.push_back({SegmentKind::Constant, frequency_hz, seconds});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_square(double modulation_hz, double seconds) {
    check(seconds >= 0.0, "negative duration");
    check(modulation_hz > 0.0, "modulation frequency must be positive");
    steps_.push_back({SegmentKind::Square, modulation_hz, seconds});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_start_tone(int ioc, double seconds) {
    check(ioc == 576 || ioc == 288, "IOC must be 576 or 288");
    check(seconds >= 0.0, "negative duration");
    steps_.push_back({SegmentKind::StartTone, ioc == 576 ? 300.0 : 675.0, seconds});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_phasing(int lines) {
    check(lines >= 0, "negative line count");
    steps_.push_back({SegmentKind::Phasing, static_cast<double>(lines), 0.0});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_image(const GreyImage& image) {
    check(image.width > 0 && image.pixels.size() == image.width * image.height, "malformed image");
    check(images_.empty() || images_.front().width == image.width,
          "images of one transmission must share a width");
    images_.push_back(image);
    steps_.push_back({SegmentKind::Image, 0.0, 0.0, images_.size() - 1});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_stop_tone(double seconds) {
    check(seconds >= 0.0, "negative duration");
    steps_.push_back({SegmentKind::StopTone, 450.0, seconds});
    return *this;
}

double grey_frequency(std::uint8_t grey, const SignalParams& params) {
    const double deviation = params.narrow ? 150.0 : 400.0;
    return params.centre_hz - deviation + static_cast<double>(grey) / 255.0 * 2.0 * deviation;
}

Rendered TransmissionBuilder::render() const {
    const auto& p = params_;
    const double fs = p.sample_rate;
    const double deviation = p.narrow ? 150.0 : 400.0;
    const double black = p.centre_hz - deviation;
    const double white = p.centre_hz + deviation;
    const double amp = p.amplitude;
    const double line = fs * 60.0 / p.lines_per_minute * (1.0 + p.clock_error_ppm * 1e-6);

    Rendered r;
    r.sample_rate = p.sample_rate;
    r.samples_per_line = line;
    if (!images_.empty()) {
        std::size_t rows = 0;
        for (const auto& im : images_) rows += im.height;
        r.truth = GreyImage(images_.front().width, rows);
        r.truth.pixels.clear();
        for (const auto& im : images_)
            r.truth.pixels.insert(r.truth.pixels.end(), im.pixels.begin(), im.pixels.end());
    }

    double expected = 2.0;
    for (const auto& s : steps_) {
        expected += s.seconds * fs;
        if (s.kind == SegmentKind::Phasing) expected += (s.value + 1.0) * line;
        if (s.kind == SegmentKind::Image)
            expected += (static_cast<double>(images_[s.image].height) + 1.0) * line;
    }
    r.samples.reserve(static_cast<std::size_t>(expected));

    Synth synth(fs, r.samples);
    // Noise-only segments are marked here and filled in after synthesis.
    std::vector<std::pair<std::size_t, std::size_t>> noise_ranges;
    // The line grid runs on through consecutive phasing and image segments.
    bool on_grid = false;
    double origin = 0.0;
    double next_line = 0.0;  // index of the next whole line on the grid

    auto open_grid = [&](bool phasing) {
        if (on_grid) return;
        on_grid = true;
        origin = synth.now() - p.line_offset * line;
        next_line = 0.0;
        if (p.line_offset > 0.0) {
            // The rest of a line that began before the segment.
            if (phasing && p.line_offset < PHASING_PULSE_FRACTION) {
                synth.emit(origin + PHASING_PULSE_FRACTION * line, white, amp);
            }
            synth.emit(origin + line, black, amp);
            next_line = 1.0;
        }
    };

    for (const auto& s : steps_) {
        const double begin = synth.now();
        switch (s.kind) {
            case SegmentKind::Silence:
                on_grid = false;
                synth.emit(begin + s.seconds * fs, p.centre_hz, 0.0);
                break;
            case SegmentKind::Noise: {
                on_grid = false;
                const auto first = static_cast<std::size_t>(std::ceil(begin));
                synth.emit(begin + s.seconds * fs, p.centre_hz, 0.0);
                noise_ranges.emplace_back(first, static_cast<std::size_t>(std::ceil(synth.now())));
                break;
            }
            case SegmentKind::Constant:
                on_grid = false;
                synth.emit(begin + s.seconds * fs, s.value, amp);
                break;
            case SegmentKind::Square:
            case SegmentKind::StartTone:
            case SegmentKind::StopTone: {
                on_grid = false;
                const double end = begin + s.seconds * fs;
                const double half = fs / (2.0 * s.value);
                bool is_white = false;
                for (double k = 1.0;; k += 1.0) {
                    const double edge = begin + k * half;
                    if (edge >= end) {
                        synth.emit(end, is_white ? white : black, amp);
                        break;
                    }
                    synth.emit(edge, is_white ? white : black, amp);
                    is_white = !is_white;
                }
                break;
            }
            case SegmentKind::Phasing: {
                open_grid(true);
                for (int i = 0; i < static_cast<int>(s.value); ++i) {
                    const double start = origin + next_line * line;
                    synth.emit(start + PHASING_PULSE_FRACTION * line, white, amp);
                    synth.emit(start + line, black, amp);
                    next_line += 1.0;
                }
                break;
            }
            case SegmentKind::Image: {
                open_grid(false);
                const auto& im = images_[s.image];
                const double w = static_cast<double>(im.width);
                if (!r.first_image_sample) r.first_image_sample = origin + next_line * line;
                std::array<double, 256> freq{};
                for (int g = 0; g < 256; ++g)
                    freq[g] = grey_frequency(static_cast<std::uint8_t>(g), p);
                for (std::size_t y = 0; y < im.height; ++y) {
                    const double start = origin + next_line * line;
                    const auto row = im.row(y);
                    for (std::size_t x = 0; x < im.width; ++x) {
                        synth.emit(start + static_cast<double>(x + 1) / w * line, freq[row[x]],
                                   amp);
                    }
                    next_line += 1.0;
                }
                break;
            }
        }
        r.segments.push_back({s.kind, begin, synth.now()});
    }
    synth.finish();

    if (!noise_ranges.empty() || p.snr_db) {
        Rng rng(p.seed);
        const double own = amp / std::numbers::sqrt2;
        for (auto [first, last] : noise_ranges) {
            for (std::size_t i = first; i < last; ++i)
                r.samples[i] += static_cast<float>(own * rng.gaussian());
        }
        if (p.snr_db) {
            const double carrier_power = amp * amp / 2.0;
            const double band = std::min(p.noise_bandwidth_hz, fs / 2.0);
            const double variance =
                carrier_power / std::pow(10.0, *p.snr_db / 10.0) * (fs / 2.0) / band;
            const double sigma = std::sqrt(variance);
            for (auto& x : r.samples) x += static_cast<float>(sigma * rng.gaussian());
        }
    }
    return r;
}

int lines_in(double seconds, const SignalParams& params) {
    const double lines = std::round(seconds * params.lines_per_minute / 60.0);
    return lines > 0.0 ? static_cast<int>(lines) : 0;
}

Rendered standard_transmission(const SignalParams& params, int ioc, const GreyImage& image,
                               double start_tone_seconds, double phasing_seconds,
                               double stop_tone_seconds) {
    return TransmissionBuilder(params)
        .add_start_tone(ioc, start_tone_seconds)
        .add_phasing(lines_in(phasing_seconds, params))
        .add_image(image)
        .add_stop_tone(stop_tone_seconds)
        .render();
}

}  // namespace testsig
