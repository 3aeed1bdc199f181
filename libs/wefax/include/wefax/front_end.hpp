#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/error.hpp"
#include "dsp/fir_filter.hpp"
#include "dsp/fm_discriminator.hpp"
#include "dsp/tone_channel.hpp"
#include "wefax/error.hpp"
#include "wefax/model.hpp"

namespace wefax {

// The APT tones, in tone-channel order.
enum class AptTone : std::uint8_t {
    StartIoc576 = 0,  // 300 Hz
    StartIoc288 = 1,  // 675 Hz
    Stop = 2,         // 450 Hz
};

// Tracking state of the tone detector: a tag, the tone and, for a candidate, its first sample.
struct ToneState {
    enum class Tag : std::uint8_t { NoTone = 0, Candidate = 1, Confirmed = 2 };

    Tag tag = Tag::NoTone;
    AptTone tone = AptTone::StartIoc576;
    std::uint64_t start = 0;  // absolute index at which a candidate began

    friend bool operator==(const ToneState&, const ToneState&) = default;
};

// One tone channel with its calibration.
struct CalibratedChannel {
    dsp::ToneChannel channel;
    double normaliser = 1.0;  // the channel's output for a full-scale tone, > 0
    double level = 0.0;       // last output / normaliser, >= 0; 0 before the first sample
};

enum class ToneEventKind : std::uint8_t {
    StartTone = 0,
    StartToneEnded = 1,
    StopTone = 2,
};

struct ToneEvent {
    ToneEventKind kind = ToneEventKind::StartTone;
    Ioc ioc = Ioc::Ioc576;     // the IOC of the tone heard; meaningful for StartTone only
    std::uint64_t sample = 0;  // absolute sample index

    friend bool operator==(const ToneEvent&, const ToneEvent&) = default;
};

// APT tone detector over the normalised frequency. A sample qualifies for a tone when that
// tone dominates the three channels. A tone is confirmed on a qualifying sample once it has
// been heard for min_tone_samples (2 s) and qualified on at least 40 % of the last
// min_tone_samples: fading and static break a real tone into runs of well under a second,
// while receiver noise, chart content and the other tones never qualify for it at all. A
// confirmed tone ends on its first sample that does not qualify.
class AptDetector {
  public:
    // Share of the last min_tone_samples on which a tone must have qualified to be confirmed.
    static constexpr double MIN_TONE_SHARE = 0.4;

    AptDetector(std::array<CalibratedChannel, 3> channels, std::uint64_t min_tone_samples);

    // e: normalised frequency of the sample, s: its absolute index. At most one event.
    std::optional<ToneEvent> process(double e, std::uint64_t s);

    // process() for e[k] at index first + k, for every k, appending the events to `events`.
    // Same results; the three channels run side by side first.
    void process_block(std::span<const double> e, std::uint64_t first,
                       std::vector<ToneEvent>& events);

    // The tone a sample with these normalised levels counts for: the strongest, when it reaches
    // 0.55 and holds 70 % of the strongest two.
    static std::optional<AptTone> qualifying_tone(const std::array<double, 3>& levels);

    const ToneState& tone_state() const { return tone_state_; }
    const std::array<CalibratedChannel, 3>& channels() const { return channels_; }
    std::uint64_t min_tone_samples() const { return min_tone_samples_; }
    double level(AptTone tone) const { return channels_[static_cast<std::size_t>(tone)].level; }

  private:
    // The tone logic for one sample's normalised levels.
    std::optional<ToneEvent> decide(const std::array<double, 3>& levels, std::uint64_t s);
    std::optional<ToneEvent> end_confirmed(std::uint64_t s);

    static constexpr std::uint8_t NO_TONE = 3;

    ToneState tone_state_;
    std::array<CalibratedChannel, 3> channels_;
    std::uint64_t min_tone_samples_;
    std::uint64_t min_tone_count_;  // qualifying samples within the window to confirm
    // The tone each of the last min_tone_samples samples qualified for (NO_TONE for none), as a
    // ring, with the count per tone and the sample from which each tone has been heard (its
    // first qualifying sample after a whole window without one).
    std::vector<std::uint8_t> recent_;
    std::size_t recent_next_ = 0;
    std::array<std::uint64_t, 3> recent_counts_{};
    std::array<std::uint64_t, 3> heard_since_{};
};

// The result of one block: the smoothed frequency (Hz) of every input sample and the tone events.
struct DemodulatedBlock {
    std::vector<float> samples;
    std::vector<ToneEvent> tone_events;  // in sample order, at most one per sample
    std::uint64_t first_sample = 0;      // absolute index of samples[0]
};

// Band-pass, FM discriminator, signal power and APT tone detection of the input audio.
class FrontEnd {
  public:
    // Designs and calibrates every filter for the sample rate (Hz). Fails only with a Dsp error
    // for parameters the filter designs refuse; the receiver checks the rate beforehand.
    static std::expected<FrontEnd, ReceiverError> create(std::uint32_t sample_rate,
                                                         double centre_frequency, double deviation);

    FrontEnd(AptDetector detector, dsp::FirFilter band_pass, dsp::FmDiscriminator discriminator,
             dsp::BiquadCascade power_filter, double centre_frequency, double deviation);

    // Runs a block of any length through the chain. NonFiniteInput(offset) refuses the block:
    // the samples before the offset have gone through the filters, but the counter stays, so the
    // next block starts at the same index. SamplePositionOverflow changes nothing.
    // Allocates only the returned lists.
    std::expected<DemodulatedBlock, ReceiverError> process_block(std::span<const float> samples);

    // Mean power of the band-passed input; the signal level shown is its square root.
    double power() const { return power_; }
    // Normalised tone levels, in AptTone order.
    double level(AptTone tone) const { return detector_.level(tone); }
    // Absolute index of the next input sample.
    std::uint64_t sample_counter() const { return sample_counter_; }

    const AptDetector& detector() const { return detector_; }
    const dsp::FirFilter& band_pass() const { return band_pass_; }
    const dsp::FmDiscriminator& discriminator() const { return discriminator_; }
    const dsp::BiquadCascade& power_filter() const { return power_filter_; }
    double centre_frequency() const { return centre_frequency_; }
    double deviation() const { return deviation_; }

  private:
    AptDetector detector_;
    dsp::FirFilter band_pass_;
    dsp::FmDiscriminator discriminator_;
    dsp::BiquadCascade power_filter_;
    double power_ = 0.0;
    double centre_frequency_;
    double deviation_;
    std::uint64_t sample_counter_ = 0;
};

// Derived front-end constants for a sample rate (Hz).
// Band-pass order: 24 fs / 11025 rounded half away from zero, at least 12, made even.
unsigned band_pass_order(std::uint32_t sample_rate);
// Hilbert order: 12 below 16000 Hz, 24 below 40000 Hz, else 48.
unsigned hilbert_order(std::uint32_t sample_rate);
// Discriminator lag in samples: 1, 2 or 4 in the same rate bands.
std::size_t discriminator_lag(std::uint32_t sample_rate);
// Samples a tone must last to be confirmed: 2 s.
std::uint64_t min_tone_samples(std::uint32_t sample_rate);
// Samples averaged at the end of a tone channel's calibration: 50 ms, at least 1.
std::uint64_t calibration_tail(double sample_rate);

// Linear-phase band-pass of order n (n + 1 taps, n even and > 0), rectangular window: a low-pass
// prototype of half the band width, normalised to unit gain at 0 Hz, shifted to the band centre.
// Fails with InvalidOrder, InvalidSampleRate or InvalidFrequency (0 < low < high < fs / 2).
std::expected<std::vector<double>, dsp::DspError> design_band_pass(unsigned order,
                                                                   double sample_rate, double low,
                                                                   double high, double gain);

// Band-limited Hilbert transformer of order n (n + 1 taps, antisymmetric, zero centre tap) with a
// Hamming window, passing low ... high Hz. Fails with InvalidFrequency unless
// low < high < fs / 2 with high finite and positive.
std::expected<std::vector<double>, dsp::DspError> design_hilbert(unsigned order, double sample_rate,
                                                                 double low, double high);

// The channel's mean output over the last 50 ms of one second of a full-scale square wave at
// `frequency`; always > 0. Runs the given copy, leaving the caller's channel untouched.
double calibrate_tone_channel(dsp::ToneChannel channel, double frequency, double sample_rate);

}  // namespace wefax
