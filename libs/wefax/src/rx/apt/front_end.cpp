/*
 * Builds and runs the demodulation chain. A band-pass FIR feeds two paths: the signal is squared
 * and low-passed into a power estimate, and it also goes through an FM discriminator. The
 * discriminator's output is mapped into [-1, 1] by centre frequency and deviation for the APT
 * detector, and it is also kept unscaled as the block's samples. create wraps every DSP failure as
 * the Dsp error alternative. process_block advances the absolute sample counter only when a whole
 * block succeeds.
 */
#include "wefax/front_end.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace wefax {

namespace {

struct ToneSpec {
    double frequency;  // Hz
};

// Channel order is AptTone order.
constexpr std::array<ToneSpec, 3> TONES{{{300.0}, {675.0}, {450.0}}};
// These set the pass width and the envelope cutoff of each tone channel.
constexpr double TONE_BANDWIDTH_HZ = 25.0;
constexpr double TONE_ENVELOPE_CUTOFF_HZ = 4.0;
// In create, the upper edge is lowered to 100 Hz below Nyquist when that is less than 2800 Hz.
constexpr double BAND_LOW_HZ = 1000.0;
constexpr double BAND_HIGH_HZ = 2800.0;
// The range the discriminator's estimates are held to: the pass band's, but named apart so
// that moving a band edge does not silently move the clamp.
constexpr double DISCRIMINATOR_MIN_HZ = 1000.0;
constexpr double DISCRIMINATOR_MAX_HZ = 2800.0;
// The Hilbert band runs from 100 Hz up to 100 Hz below Nyquist.
constexpr double HILBERT_EDGE_HZ = 100.0;
// In create, this is capped at 0.45 of the sample rate.
constexpr double SMOOTHING_CUTOFF_HZ = 1800.0;
constexpr double POWER_CUTOFF_HZ = 5.0;

// This turns a DSP-layer failure into the receiver's Dsp alternative, keeping the original code.
template <typename T>
std::expected<T, ReceiverError> lift(std::expected<T, dsp::DspError> r) {
    if (!r) {
        return std::unexpected(Dsp{r.error()});
    }
    return std::move(*r);
}

// A failed design and a failed filter construction both surface as the same Dsp error.
std::expected<dsp::FirFilter, ReceiverError> fir_from(
    std::expected<std::vector<double>, dsp::DspError> coefficients) {
    if (!coefficients) {
        return std::unexpected(Dsp{coefficients.error()});
    }
    return lift(dsp::FirFilter::create(*coefficients));
}

std::expected<CalibratedChannel, ReceiverError> calibrated_channel(double fs, double frequency) {
    auto channel =
        dsp::ToneChannel::create(fs, frequency, TONE_BANDWIDTH_HZ, TONE_ENVELOPE_CUTOFF_HZ);
    if (!channel) {
        return std::unexpected(Dsp{channel.error()});
    }
    const double normaliser = calibrate_tone_channel(*channel, frequency, fs);
    return CalibratedChannel{
        .channel = std::move(*channel), .normaliser = normaliser, .level = 0.0};
}

// One calibrated channel per entry of the tone table, in its order.
std::expected<std::array<CalibratedChannel, TONES.size()>, ReceiverError> calibrated_channels(
    double fs) {
    // The first channel that fails to build aborts the whole set with its error.
    std::vector<CalibratedChannel> made;
    made.reserve(TONES.size());
    for (const ToneSpec& tone : TONES) {
        auto channel = calibrated_channel(fs, tone.frequency);
        if (!channel) {
            return std::unexpected(channel.error());
        }
        made.push_back(std::move(*channel));
    }
    // The channels have no empty state to fill an array with; it is built from the list.
    return [&made]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<CalibratedChannel, TONES.size()>{std::move(made[I])...};
    }
    (std::make_index_sequence<TONES.size()>{});
}

}  // namespace

std::expected<FrontEnd, ReceiverError> FrontEnd::create(std::uint32_t sample_rate,
                                                        double centre_frequency, double deviation) {
    const double fs = static_cast<double>(sample_rate);

    // At 8000 Hz the upper edge stays at 2800 Hz, and at 5000 Hz it becomes 2400 Hz. An edge at or
    // below 1000 Hz makes the design fail with an invalid frequency.
    auto band_pass = fir_from(design_band_pass(band_pass_order(sample_rate), fs, BAND_LOW_HZ,
                                               std::min(fs / 2.0 - 100.0, BAND_HIGH_HZ), 1.0));
    if (!band_pass) {
        return std::unexpected(band_pass.error());
    }

    auto hilbert = fir_from(design_hilbert(hilbert_order(sample_rate), fs, HILBERT_EDGE_HZ,
                                           fs / 2.0 - HILBERT_EDGE_HZ));
    if (!hilbert) {
        return std::unexpected(hilbert.error());
    }
    auto smoothing = lift(dsp::design_low_pass(
        {.order = 3, .sample_rate = fs, .cutoff = std::min(0.45 * fs, SMOOTHING_CUTOFF_HZ)}));
    if (!smoothing) {
        return std::unexpected(smoothing.error());
    }
    const std::size_t lag = discriminator_lag(sample_rate);
    // fs / (2π·lag) is the factor that turns a phase step in radians, taken over lag samples, into
    // Hz.
    dsp::FmDiscriminator discriminator(
        std::move(*hilbert), std::move(*smoothing), DISCRIMINATOR_MIN_HZ, DISCRIMINATOR_MAX_HZ, lag,
        fs / (2.0 * std::numbers::pi * static_cast<double>(lag)), CENTRE_FREQUENCY_HZ);

    auto power_filter =
        lift(dsp::design_low_pass({.order = 2, .sample_rate = fs, .cutoff = POWER_CUTOFF_HZ}));
    if (!power_filter) {
        return std::unexpected(power_filter.error());
    }

    auto channels = calibrated_channels(fs);
    if (!channels) {
        return std::unexpected(channels.error());
    }
    AptDetector detector(std::move(*channels), min_tone_samples(sample_rate));

    return FrontEnd(std::move(detector), std::move(*band_pass), std::move(discriminator),
                    std::move(*power_filter), centre_frequency, deviation);
}

FrontEnd::FrontEnd(AptDetector detector, dsp::FirFilter band_pass,
                   dsp::FmDiscriminator discriminator, dsp::BiquadCascade power_filter,
                   double centre_frequency, double deviation)
    : detector_(std::move(detector)),
      band_pass_(std::move(band_pass)),
      discriminator_(std::move(discriminator)),
      power_filter_(std::move(power_filter)),
      centre_frequency_(centre_frequency),
      deviation_(deviation) {}

std::expected<DemodulatedBlock, ReceiverError> FrontEnd::process_block(
    std::span<const float> samples) {
    const std::uint64_t length = samples.size();
    // The check guarantees that sample_counter_ + length still fits in 64 bits.
    if (length > std::numeric_limits<std::uint64_t>::max() - sample_counter_) {
        return std::unexpected(SamplePositionOverflow{});
    }
    const std::uint64_t first = sample_counter_;
    DemodulatedBlock block;
    block.first_sample = first;
    block.samples.reserve(samples.size());

    // Samples before a non-finite one still go through everything.
    const auto bad = std::ranges::find_if(samples, [](float x) { return !std::isfinite(x); });
    const auto valid = static_cast<std::size_t>(bad - samples.begin());

    // Stage by stage over short chunks: the FIR products of a chunk run side by side, and the
    // recursive filters of different stages do not wait for each other. Results are the same as
    // sample by sample.
    constexpr std::size_t chunk = dsp::FmDiscriminator::MAX_BLOCK;
    std::array<double, chunk> x;
    std::array<double, chunk> t;
    std::array<double, chunk> d;
    std::array<double, chunk> e;
    for (std::size_t start = 0; start < valid; start += chunk) {
        const std::size_t len = std::min(chunk, valid - start);
        for (std::size_t k = 0; k < len; ++k) {
            x[k] = static_cast<double>(samples[start + k]);
        }
        band_pass_.process_block(std::span(x).first(len), t);
        for (std::size_t k = 0; k < len; ++k) {
            // x is reused to hold the squared band-passed signal for the power filter.
            x[k] = t[k] * t[k];
        }
        power_filter_.process_block(std::span(x).first(len));
        // Negative filter output is clamped to 0, so the reported power is never below zero.
        power_ = std::max(x[len - 1], 0.0);  // only the latest power is kept
        discriminator_.process_block(std::span(t).first(len), d);
        for (std::size_t k = 0; k < len; ++k) {
            // For example, with a centre of 1900 Hz and a deviation of 400 Hz, 2000 Hz maps to
            // 0.25 and 2400 Hz clamps to 1. A non-finite estimate counts as the centre.
            e[k] = std::isfinite(d[k])
                       ? std::clamp((d[k] - centre_frequency_) / deviation_, -1.0, 1.0)
                       : 0.0;
        }
        // The detector receives absolute sample numbers, so its events are placed in the whole
        // stream and not in this block.
        detector_.process_block(std::span(e).first(len), first + start, block.tone_events);
        for (std::size_t k = 0; k < len; ++k) {
            // The block keeps the discriminator's output in Hz, before the clamp used for tone
            // detection.
            block.samples.push_back(static_cast<float>(d[k]));
        }
    }
    if (valid < samples.size()) {
        return std::unexpected(NonFiniteInput{valid});
    }
    sample_counter_ += length;
    return block;
}

}  // namespace wefax
