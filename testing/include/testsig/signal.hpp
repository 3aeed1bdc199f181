#pragma once

// Synthesis of radiofax transmissions: a phase-continuous FM sub-carrier built from a sequence
// of segments, with the ground truth of what was sent.
//
//   testsig::SignalParams p;
//   p.sample_rate = 48000;
//   p.lines_per_minute = 120;
//   auto tx = testsig::TransmissionBuilder(p)
//                 .add_start_tone(576, 5.0)
//                 .add_phasing(40)
//                 .add_image(testsig::test_chart(1810, 200))
//                 .add_stop_tone(5.0)
//                 .render();
//   // tx.samples, tx.truth, tx.first_image_sample ...
//
// The sub-carrier is 1500 Hz for black and 2300 Hz for white around 1900 Hz (±150 Hz with
// narrow shift); grey g sends centre − deviation + g/255 · 2 · deviation. Frequencies change at
// exact (fractional) sample times and the phase is integrated exactly between samples.
//
// Invalid parameters (a sample rate or line rate of 0, a non-positive amplitude, an IOC other than
// 576 or 288, images of different widths in one transmission) throw std::invalid_argument: this
// is test code and a misuse is a bug in the test.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testsig/image.hpp"

namespace testsig {

// What a short-wave path and receiver do to the signal, in this order: the receiver's tuning
// offset moves every sent frequency, the two-path fading channel acts on the analytic signal,
// then an in-band carrier, static crashes and the white noise of snr_db are added. Every random
// part is seeded by channel_seed (fading, crashes) or seed (noise), so a case renders the same
// samples on every run and machine.

// Two-path fading (Watterson): two paths of equal mean power, the second delay_ms later, each
// multiplied by its own complex Gaussian tap whose Doppler spectrum is a Gaussian of two-sided
// spread spread_hz (twice its standard deviation, as the usual HF channel tables give it). The
// mean power of the two paths together is the sent power. Spreads up to 10 Hz.
struct Fading {
    double spread_hz = 1.0;
    double delay_ms = 2.0;
};

// Static crashes: bursts at random instants (a Poisson process of per_second), each white
// Gaussian noise whose rms starts at level × the sub-carrier's peak amplitude and decays
// exponentially with decay_ms. Not clipped.
struct StaticCrashes {
    double per_second = 5.0;
    double level = 30.0;
    double decay_ms = 10.0;
};

// A steady carrier in the pass band (another station's, a heterodyne), at level × the
// sub-carrier's peak amplitude, over the whole recording.
struct InBandCarrier {
    double frequency_hz = 1700.0;
    double level = 0.3;
};

struct SignalParams {
    std::uint32_t sample_rate = 11025;  // Hz; the receiver needs at least 6000
    int lines_per_minute = 120;         // 60, 90, 100, 120, 180 or 240 (any positive value works)
    // Transmitter line-clock error: the sent line is nominal × (1 + ppm · 1e-6) samples long,
    // so +100 makes lines longer than the receiver expects.
    double clock_error_ppm = 0.0;
    // Where in a line the first phasing or image segment begins, as a fraction [0, 1) of the
    // line: with 0.25 the segment opens with the last three quarters of a line (black, or the end
    // of a phasing line) and the first full line starts 0.75 lines later.
    double line_offset = 0.0;
    double amplitude = 0.5;  // peak amplitude of the sub-carrier
    bool narrow = false;     // ±150 Hz instead of ±400 Hz
    double centre_hz = 1900.0;
    // White Gaussian noise over the whole recording (including silence) at this SNR: carrier
    // power (amplitude² / 2) over the noise power within noise_bandwidth_hz.
    std::optional<double> snr_db;
    double noise_bandwidth_hz = 3000.0;
    std::uint64_t seed = 1;  // noise seed: same seed, same samples

    // The receiver's mistuning, Hz: every sent frequency arrives this much higher.
    double tuning_offset_hz = 0.0;
    std::optional<Fading> fading;
    std::optional<StaticCrashes> crashes;
    std::optional<InBandCarrier> carrier;
    std::uint64_t channel_seed = 1;  // fading taps and crash instants
};

enum class SegmentKind { Silence, Noise, Constant, Square, StartTone, Phasing, Image, StopTone };

// Where a segment lies in the output, in (fractional) sample positions; [begin, end).
struct SegmentSpan {
    SegmentKind kind;
    double begin;
    double end;
};

struct Rendered {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    // The image lines as sent, one row per line, all images of the transmission in order.
    GreyImage truth;
    // The sent line length in samples (nominal with the clock error applied).
    double samples_per_line = 0.0;
    // Exact sample position at which the first image line starts (pixel 0 of truth row 0).
    // Image line k starts at first_image_sample + k · samples_per_line while the line grid runs
    // on (images directly after phasing or after another image).
    std::optional<double> first_image_sample;
    std::vector<SegmentSpan> segments;

    // The first sample index of a segment kind, rounded up (the first sample inside it).
    std::optional<std::size_t> first_sample_of(SegmentKind kind) const;
};

class TransmissionBuilder {
  public:
    explicit TransmissionBuilder(SignalParams params = {});

    // No signal: zero samples (plus the global noise, if any).
    TransmissionBuilder& add_silence(double seconds);
    // Gaussian noise alone, no carrier, rms = amplitude / √2 (the carrier's own rms), on top of
    // the global noise.
    TransmissionBuilder& add_noise(double seconds);
    // A steady carrier at one frequency (Hz).
    TransmissionBuilder& add_constant(double frequency_hz, double seconds);
    // The carrier switched between black and white as a square wave at modulation_hz (black
    // first), as the APT tones are sent.
    TransmissionBuilder& add_square(double modulation_hz, double seconds);
    // The APT start tone: 300 Hz for IOC 576, 675 Hz for IOC 288.
    TransmissionBuilder& add_start_tone(int ioc, double seconds);
    // Phasing lines: black, with a white pulse over the first 5 % of each line.
    TransmissionBuilder& add_phasing(int lines);
    // One line per image row; pixel x of a row lasts from x/W to (x+1)/W of the line.
    TransmissionBuilder& add_image(const GreyImage& image);
    // The 450 Hz stop tone.
    TransmissionBuilder& add_stop_tone(double seconds);

    Rendered render() const;

    const SignalParams& params() const { return params_; }

  private:
    struct Step {
        SegmentKind kind;
        double value = 0.0;  // seconds, lines, or frequency
        double seconds = 0.0;
        std::size_t image = 0;  // index into images_
    };
    SignalParams params_;
    std::vector<Step> steps_;
    std::vector<GreyImage> images_;
};

// The complex taps of one fading path at `rate` taps a second (spread up to rate / 10):
// Gaussian Doppler spectrum of two-sided spread spread_hz, mean |tap|² 1. Seeded.
struct Tap {
    double re = 0.0;
    double im = 0.0;
};
std::vector<Tap> fading_taps(double spread_hz, double rate, std::size_t count, std::uint64_t seed);

// The frequency (Hz) that sends grey g.
double grey_frequency(std::uint8_t grey, const SignalParams& params);

// A transmission in the usual order: start tone, phasing (whole lines), the image, stop tone.
Rendered standard_transmission(const SignalParams& params, int ioc, const GreyImage& image,
                               double start_tone_seconds = 5.0, double phasing_seconds = 20.0,
                               double stop_tone_seconds = 5.0);

// The number of whole lines that last about this long at the params' line rate (at least 0).
int lines_in(double seconds, const SignalParams& params);

}  // namespace testsig
