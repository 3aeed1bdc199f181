/*
 * Synthesises a frequency-modulated line-scan transmission as float samples. TransmissionBuilder
 * records steps, and render walks them, turning each into pieces of constant frequency and
 * amplitude that Paths hands to one Synth, or to two with fading. Phasing and image steps share a
 * grid of lines that starts afresh after any other step. After synthesis, fading taps mix the two
 * paths, then a carrier and static crashes are added, and last the seeded noise. Rendered also
 * carries the stacked truth image, the segment bounds in samples, the samples per line and the
 * first image sample.
 */
#include "testsig/signal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "rng.hpp"

namespace testsig {

namespace {

// Each phasing line is white for its first 5% and black for the rest.
constexpr double PHASING_PULSE_FRACTION = 0.05;

// sin(2π·u) for u in [0, 1) from a table with linear interpolation: about 3e-7 worst error,
// far below what a float sample resolves, and several times faster than std::sin.
class SineTable {
  public:
    // The table has SIZE + 1 entries, so table_[i + 1] exists for every i up to SIZE − 1, and the
    // last entry closes the period.
    SineTable() {
        for (std::size_t i = 0; i <= SIZE; ++i) {
            table_[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / SIZE);
        }
    }
    double operator()(double u) const {
        const double x = u * SIZE;
        auto i = static_cast<std::size_t>(x);
        // The clamp keeps u at or near 1 within the table; frac then reaches up to 1 and reads
        // table_[SIZE].
        if (i >= SIZE) i = SIZE - 1;
        const double frac = x - static_cast<double>(i);
        return table_[i] + (table_[i + 1] - table_[i]) * frac;
    }

  private:
    static constexpr std::size_t SIZE = 4096;
    std::array<double, SIZE + 1> table_{};
};

const SineTable& sine_table() {
    // A function-local static is built once, on first use, and shared by every Synth and by
    // add_interference.
    static const SineTable table;
    return table;
}

// Turns pieces of constant frequency and amplitude into samples. A piece lasts from the end of
// the previous one to t_end (in samples, fractional); the sample at instant k belongs to the
// piece with begin ≤ k < end, and the phase runs on exactly across piece boundaries.
//
// With a quadrature output it also writes amplitude · cos of the same phase, so that
// out − j · quadrature is the analytic signal. A delay (in samples) shifts everything emitted
// later by that much, after silence: the second path of a fading channel.
class Synth {
  public:
    Synth(double sample_rate, std::vector<float>& out, std::vector<float>* quadrature = nullptr,
          double delay = 0.0)
        : fs_(sample_rate), out_(out), quadrature_(quadrature), sine_(sine_table()), delay_(delay) {
        // With a delay, a silent piece runs up to the delay, so everything emitted later is
        // shifted by it.
        if (delay_ > 0.0) emit_at(delay_, 0.0, 0.0);
    }

    // now() is in undelayed time, so callers place pieces the same way on both paths.
    double now() const { return t_ - delay_; }

    void emit(double t_end, double frequency, double amplitude) {
        emit_at(t_end + delay_, frequency, amplitude);
    }

    // The samples written up to `length` (or so far); the buffer may have grown past them.
    void finish(std::size_t length) {
        out_.resize(length);
        if (quadrature_ != nullptr) quadrature_->resize(length);
    }
    std::size_t written() const { return k_next_; }

  private:
    void emit_at(double t_end, double frequency, double amplitude) {
        // A piece that ends at or before the current time does nothing.
        if (!(t_end > t_)) return;
        const double step = frequency / fs_;
        // The sample instants k with t_ ≤ k < t_end belong to this piece. For example, t_ = 10.3
        // and t_end = 20.0 write 11 to 19, and t_end = 20.5 writes 20 as well.
        const auto k_end =
            static_cast<std::size_t>(std::ceil(t_end));  // first instant not in this piece
        if (k_next_ < k_end) {
            // Growing by at least half the current size keeps repeated resizes cheap.
            if (out_.size() < k_end) out_.resize(std::max(k_end, out_.size() + out_.size() / 2));
            // This carries the phase from t_ to the first whole instant at the new frequency;
            // k_next_ is never below t_, so the phase stays continuous across the boundary.
            advance(static_cast<double>(k_next_) - t_, step);
            float* out = out_.data();
            double phase = phase_;
            if (quadrature_ == nullptr) {
                for (std::size_t k = k_next_; k < k_end; ++k) {
                    out[k] = static_cast<float>(amplitude * sine_(phase));
                    phase += step;
                    if (phase >= 1.0) phase -= 1.0;
                }
            } else {
                if (quadrature_->size() < out_.size()) quadrature_->resize(out_.size());
                float* q = quadrature_->data();
                for (std::size_t k = k_next_; k < k_end; ++k) {
                    out[k] = static_cast<float>(amplitude * sine_(phase));
                    const double quarter = phase + 0.25;
                    // The cosine is the sine a quarter cycle on.
                    q[k] = static_cast<float>(amplitude *
                                              sine_(quarter >= 1.0 ? quarter - 1.0 : quarter));
                    phase += step;
                    if (phase >= 1.0) phase -= 1.0;
                }
            }
            // The phase now belongs to instant k_end, which may lie a little after t_end.
            phase_ = phase;
            t_ = static_cast<double>(k_end);
            k_next_ = k_end;
        }
        // Here t_end − t_ is zero or negative when instants were written, so this steps the phase
        // back from k_end to t_end, for example by −0.5 samples for t_end 20.5. When no instant
        // fell inside the piece, it only moves the phase forward.
        advance(t_end - t_, step);
        t_ = t_end;
    }

    void advance(double samples, double step) {
        phase_ += samples * step;
        // samples may be negative; the floor puts the phase back into [0, 1).
        phase_ -= std::floor(phase_);
    }

    double fs_;
    std::vector<float>& out_;
    std::vector<float>* quadrature_;
    const SineTable& sine_;
    double delay_;
    double t_ = 0.0;
    double phase_ = 0.0;  // cycles, [0, 1)
    std::size_t k_next_ = 0;
};

// The sent signal as the receiver hears it before anything is added: one Synth, or with fading
// the direct and the delayed path, each with its quadrature. Every frequency is moved by the
// receiver's tuning offset.
class Paths {
  public:
    Paths(const SignalParams& p, std::vector<float>& out) : offset_(p.tuning_offset_hz) {
        const double fs = p.sample_rate;
        if (p.fading) {
            direct_.emplace(fs, out, &direct_q_);
            // The delay in samples is delay_ms·fs/1000; for example, 2 ms at 11025 Hz is 22.05
            // samples.
            delayed_.emplace(fs, delayed_i_, &delayed_q_, p.fading->delay_ms * 1e-3 * fs);
        } else {
            direct_.emplace(fs, out);
        }
    }

    double now() const { return direct_->now(); }

    void emit(double t_end, double frequency, double amplitude) {
        direct_->emit(t_end, frequency + offset_, amplitude);
        if (delayed_) delayed_->emit(t_end, frequency + offset_, amplitude);
    }

    // Ends synthesis; with fading, out becomes the sum of the two paths, each multiplied by its
    // tap. A tap g on the analytic signal i − j·q gives Re(g · (i − j·q)) = g.re·i + g.im·q.
    void finish(const SignalParams& p, std::vector<float>& out) {
        // The delayed path has run on past the direct one by its delay, so both are cut to the
        // direct path's length.
        const std::size_t length = direct_->written();
        direct_->finish(length);
        if (!delayed_) return;
        delayed_->finish(length);
        constexpr double TAP_RATE = 100.0;  // taps a second, interpolated to the sample rate
        const double fs = p.sample_rate;
        // The extra 2 taps make g[i + 1] exist for the last sample: i is at most count − 2.
        const auto count =
            static_cast<std::size_t>(static_cast<double>(length) / fs * TAP_RATE) + 2;
        // The two paths take taps from seeds 2s + 1 and 2s + 2, so each path has its own stream
        // and different channel seeds never share one.
        const auto a = fading_taps(p.fading->spread_hz, TAP_RATE, count, p.channel_seed * 2 + 1);
        const auto b = fading_taps(p.fading->spread_hz, TAP_RATE, count, p.channel_seed * 2 + 2);
        // Each path carries half the power.
        const double scale = std::numbers::sqrt2 / 2.0;
        for (std::size_t k = 0; k < length; ++k) {
            const double t = static_cast<double>(k) / fs * TAP_RATE;
            const auto i = static_cast<std::size_t>(t);
            const double f = t - static_cast<double>(i);
            const auto mix = [&](const std::vector<Tap>& g, float re, float im) {
                const double gr = g[i].re + (g[i + 1].re - g[i].re) * f;
                const double gi = g[i].im + (g[i + 1].im - g[i].im) * f;
                return gr * re + gi * im;
            };
            out[k] = static_cast<float>(
                scale * (mix(a, out[k], direct_q_[k]) + mix(b, delayed_i_[k], delayed_q_[k])));
        }
    }

  private:
    double offset_;
    std::vector<float> direct_q_;
    std::vector<float> delayed_i_;
    std::vector<float> delayed_q_;
    std::optional<Synth> direct_;
    std::optional<Synth> delayed_;
};

// Static crashes and an in-band carrier over the whole recording.
void add_interference(const SignalParams& p, std::vector<float>& out) {
    const double fs = p.sample_rate;
    if (p.carrier) {
        const SineTable& sine = sine_table();
        // The carrier starts at phase 0 on sample 0 and is added after the fading mix, so it is
        // not faded.
        const double amplitude = p.carrier->level * p.amplitude;
        const double step = p.carrier->frequency_hz / fs;
        double phase = 0.0;
        for (auto& x : out) {
            x += static_cast<float>(amplitude * sine(phase));
            phase += step;
            phase -= std::floor(phase);
        }
    }
    if (p.crashes && p.crashes->per_second > 0.0) {
        // A stream of its own, so that adding crashes leaves the fading and the noise alone.
        Rng rng(p.channel_seed ^ 0xC7A5'11E5'0000'0000ULL);
        const double decay = p.crashes->decay_ms * 1e-3 * fs;  // samples
        const double peak = p.crashes->level * p.amplitude;
        const auto length = static_cast<double>(out.size());
        for (double t = 0.0;;) {
            // Exponential gaps give Poisson arrivals with a mean gap of fs/per_second samples; for
            // example, 0.5 crashes a second at 11025 Hz gives 22050. 1 − uniform() lies in (0, 1],
            // so the log is finite.
            t += -std::log(1.0 - rng.uniform()) / p.crashes->per_second * fs;
            if (t >= length) break;
            const auto first = static_cast<std::size_t>(std::ceil(t));
            // A crash lasts 8 decay constants, where the envelope has fallen to e⁻⁸ ≈ 3.4e-4 of
            // its peak, cut off at the end of the recording.
            const auto last = static_cast<std::size_t>(std::min(length, t + 8.0 * decay + 1.0));
            for (std::size_t k = first; k < last; ++k) {
                const double envelope = peak * std::exp(-(static_cast<double>(k) - t) / decay);
                out[k] += static_cast<float>(envelope * rng.gaussian());
            }
        }
    }
}

// Every builder check throws std::invalid_argument with the given message.
void check(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

}  // namespace

std::optional<std::size_t> Rendered::first_sample_of(SegmentKind kind) const {
    for (const auto& s : segments) {
        // The first segment of the kind, in order, gives the first whole sample instant inside it.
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
    // A clock error above −1e6 ppm keeps the factor 1 + ppm·1e-6, and with it the line length,
    // positive.
    check(std::isfinite(params_.clock_error_ppm) && params_.clock_error_ppm > -1e6,
          "bad clock error");
    check(params_.noise_bandwidth_hz > 0.0, "noise bandwidth must be positive");
    check(std::isfinite(params_.tuning_offset_hz), "bad tuning offset");
    if (params_.fading) {
        // The 10 Hz limit matches the check in fading_taps at the 100 taps a second used in
        // Paths::finish.
        check(params_.fading->delay_ms >= 0.0 && params_.fading->spread_hz > 0.0 &&
                  params_.fading->spread_hz <= 10.0,
              "fading: delay must be non-negative, spread within (0, 10] Hz");
    }
    if (params_.crashes) {
        check(params_.crashes->per_second >= 0.0 && params_.crashes->level >= 0.0 &&
                  params_.crashes->decay_ms > 0.0,
              "bad static crashes");
    }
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
    // The value field holds the square-wave modulation frequency: 300 Hz for IOC 576 and 675 Hz
    // for 288.
    steps_.push_back({SegmentKind::StartTone, ioc == 576 ? 300.0 : 675.0, seconds});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_phasing(int lines) {
    check(lines >= 0, "negative line count");
    // For phasing, the value field holds the line count.
    steps_.push_back({SegmentKind::Phasing, static_cast<double>(lines), 0.0});
    return *this;
}

TransmissionBuilder& TransmissionBuilder::add_image(const GreyImage& image) {
    check(image.width > 0 && image.pixels.size() == image.width * image.height, "malformed image");
    // A common width lets render stack every image into one truth image.
    check(images_.empty() || images_.front().width == image.width,
          "images of one transmission must share a width");
    images_.push_back(image);
    // The step stores the index of its copy in images_.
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
    // Grey maps linearly from centre − deviation at 0 to centre + deviation at 255. With a 1900 Hz
    // centre and the wide deviation, 0 gives 1500 Hz, 255 gives 2300 Hz and 128 gives about 1901.6
    // Hz.
    return params.centre_hz - deviation + static_cast<double>(grey) / 255.0 * 2.0 * deviation;
}

Rendered TransmissionBuilder::render() const {
    const auto& p = params_;
    const double fs = p.sample_rate;
    const double deviation = p.narrow ? 150.0 : 400.0;
    const double black = p.centre_hz - deviation;
    const double white = p.centre_hz + deviation;
    const double amp = p.amplitude;
    // The line length is in samples and may be fractional; for example, 11025 Hz at 120 lines a
    // minute gives 5512.5, and +100 ppm makes it 1.0001 times longer.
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

    // This estimate allows one extra line for each grid step, to cover a partial first line, plus
    // 2 samples; it only sizes the reservation, since Synth grows the buffer itself.
    double expected = 2.0;
    for (const auto& s : steps_) {
        expected += s.seconds * fs;
        if (s.kind == SegmentKind::Phasing) expected += (s.value + 1.0) * line;
        if (s.kind == SegmentKind::Image)
            expected += (static_cast<double>(images_[s.image].height) + 1.0) * line;
    }
    r.samples.reserve(static_cast<std::size_t>(expected));

    Paths synth(p, r.samples);
    // Noise-only segments are marked here and filled in after synthesis.
    std::vector<std::pair<std::size_t, std::size_t>> noise_ranges;
    // The line grid runs on through consecutive phasing and image segments.
    bool on_grid = false;
    double origin = 0.0;
    double next_line = 0.0;  // index of the next whole line on the grid

    // The origin is placed line_offset lines before now. For example, with offset 0.25 the
    // remaining 0.75 line is emitted at once and whole lines start from next_line 1; with offset 0
    // no partial line is emitted.
    auto open_grid = [&](bool phasing) {
        if (on_grid) return;
        on_grid = true;
        origin = synth.now() - p.line_offset * line;
        next_line = 0.0;
        if (p.line_offset > 0.0) {
            // The rest of a line that began before the segment.
            if (phasing && p.line_offset < PHASING_PULSE_FRACTION) {
                // When the offset falls inside the phasing pulse, the rest of the white pulse
                // comes before the black.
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
                // Silence has amplitude 0, but the phase still runs on at the centre frequency.
                synth.emit(begin + s.seconds * fs, p.centre_hz, 0.0);
                break;
            case SegmentKind::Noise: {
                on_grid = false;
                const auto first = static_cast<std::size_t>(std::ceil(begin));
                synth.emit(begin + s.seconds * fs, p.centre_hz, 0.0);
                // The range [ceil(begin), ceil(end)) is the set of sample instants the segment
                // wrote.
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
                // This is a half period in samples; for example, 300 Hz at 11025 Hz gives 18.375.
                // The tone alternates black and white, starting on black, and its last half period
                // is cut at the segment end.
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
                // This records where the first image line starts on the grid, after any partial
                // line.
                if (!r.first_image_sample) r.first_image_sample = origin + next_line * line;
                std::array<double, 256> freq{};
                for (int g = 0; g < 256; ++g)
                    freq[g] = grey_frequency(static_cast<std::uint8_t>(g), p);
                for (std::size_t y = 0; y < im.height; ++y) {
                    const double start = origin + next_line * line;
                    const auto row = im.row(y);
                    for (std::size_t x = 0; x < im.width; ++x) {
                        // Pixel x occupies [x/w, (x + 1)/w) of its line.
                        synth.emit(start + static_cast<double>(x + 1) / w * line, freq[row[x]],
                                   amp);
                    }
                    next_line += 1.0;
                }
                break;
            }
        }
        // Segment bounds are in undelayed signal time.
        r.segments.push_back({s.kind, begin, synth.now()});
    }
    // The order matters: the fading mix comes first, then interference, then noise, so neither
    // interference nor noise is faded.
    synth.finish(p, r.samples);
    add_interference(p, r.samples);

    if (!noise_ranges.empty() || p.snr_db) {
        // The noise stream comes from seed, not channel_seed. Noise-range samples are drawn before
        // the SNR noise, so adding a noise segment changes the SNR draws.
        Rng rng(p.seed);
        // Noise segments have the carrier's power, amp²/2, that is a standard deviation of amp/√2.
        const double own = amp / std::numbers::sqrt2;
        for (auto [first, last] : noise_ranges) {
            for (std::size_t i = first; i < last; ++i)
                r.samples[i] += static_cast<float>(own * rng.gaussian());
        }
        if (p.snr_db) {
            const double carrier_power = amp * amp / 2.0;
            const double band = std::min(p.noise_bandwidth_hz, fs / 2.0);
            // The SNR counts only the noise within band: white noise of variance σ² spreads over
            // fs/2. For example, amp 1, 10 dB, fs 11025 Hz and a 2500 Hz band give 0.05 · 5512.5 /
            // 2500 ≈ 0.110.
            const double variance =
                carrier_power / std::pow(10.0, *p.snr_db / 10.0) * (fs / 2.0) / band;
            const double sigma = std::sqrt(variance);
            for (auto& x : r.samples) x += static_cast<float>(sigma * rng.gaussian());
        }
    }
    return r;
}

// For example, a 1 Hz spread at 100 taps a second gives sigma 0.5, width ≈ 22.5 taps, half = 91
// and a kernel of 183 taps.
std::vector<Tap> fading_taps(double spread_hz, double rate, std::size_t count, std::uint64_t seed) {
    check(spread_hz > 0.0 && spread_hz <= rate / 10.0, "Doppler spread out of range");
    // A Gaussian spectrum of standard deviation sigma is white noise through a Gaussian filter of
    // standard deviation 1 / (2·√2·π·sigma) in time.
    const double sigma = spread_hz / 2.0;
    const double width = rate / (2.0 * std::numbers::sqrt2 * std::numbers::pi * sigma);  // taps
    const auto half = static_cast<std::size_t>(std::ceil(4.0 * width));
    std::vector<double> kernel(2 * half + 1);
    double energy = 0.0;
    for (std::size_t m = 0; m < kernel.size(); ++m) {
        const double d = (static_cast<double>(m) - static_cast<double>(half)) / width;
        kernel[m] = std::exp(-0.5 * d * d);
        energy += kernel[m] * kernel[m];
    }
    // White complex noise of mean power 1 through a filter of unit energy keeps power 1.
    const double norm = std::sqrt(0.5 / energy);
    Rng rng(seed);
    // count + kernel.size() inputs keep white[n + m] in range for every output tap.
    std::vector<Tap> white(count + kernel.size());
    for (auto& w : white) {
        w.re = rng.gaussian();
        w.im = rng.gaussian();
    }
    std::vector<Tap> taps(count);
    for (std::size_t n = 0; n < count; ++n) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t m = 0; m < kernel.size(); ++m) {
            re += kernel[m] * white[n + m].re;
            im += kernel[m] * white[n + m].im;
        }
        taps[n] = {re * norm, im * norm};
    }
    return taps;
}

int lines_in(double seconds, const SignalParams& params) {
    // Rounds to the nearest whole line, so 30 s at 120 lines a minute gives 60; results of zero or
    // below give 0.
    const double lines = std::round(seconds * params.lines_per_minute / 60.0);
    return lines > 0.0 ? static_cast<int>(lines) : 0;
}

Rendered standard_transmission(const SignalParams& params, int ioc, const GreyImage& image,
                               double start_tone_seconds, double phasing_seconds,
                               double stop_tone_seconds) {
    // The builder checks every argument, so a bad IOC or duration throws std::invalid_argument.
    return TransmissionBuilder(params)
        .add_start_tone(ioc, start_tone_seconds)
        .add_phasing(lines_in(phasing_seconds, params))
        .add_image(image)
        .add_stop_tone(stop_tone_seconds)
        .render();
}

}  // namespace testsig
