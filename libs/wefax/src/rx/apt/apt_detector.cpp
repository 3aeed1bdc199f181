/*
 * Detects the APT start and stop tones from a normalised frequency estimate that lies in [-1, 1].
 * Three calibrated tone channels turn each estimate into levels, and qualifying_tone picks one
 * dominant tone or none. decide keeps a sliding window of the last min_tone_samples winners with a
 * count per tone. It moves from none to candidate to confirmed and emits a start or stop event on
 * confirmation, plus an end event when a confirmed start tone stops qualifying. process and
 * process_block reach the same decisions, the block path filtering in chunks first.
 */
#include <algorithm>
#include <cmath>

#include "dsp/biquad.hpp"
#include "wefax/front_end.hpp"

namespace wefax {

namespace {

// The winner's normalised level must be at least this high. Its share of itself plus the runner-up
// must reach MIN_DOMINANCE: 0.8 against 0.3 gives 0.727 and qualifies, while 0.8 against 0.4 gives
// 0.667 and does not.
constexpr double MIN_TONE_LEVEL = 0.55;
constexpr double MIN_DOMINANCE = 0.7;

bool is_start_tone(AptTone tone) { return tone != AptTone::Stop; }

// Only start tones are passed here; every start tone other than StartIoc288 maps to IOC 576.
Ioc start_tone_ioc(AptTone tone) {
    return tone == AptTone::StartIoc288 ? Ioc::Ioc288 : Ioc::Ioc576;
}

}  // namespace

// The window has min_tone_samples slots, at least one, all empty at first. A tone needs at least
// min_tone_count_ of those slots, a MIN_TONE_SHARE fraction rounded up and never below 1.
AptDetector::AptDetector(std::array<CalibratedChannel, 3> channels, std::uint64_t min_tone_samples)
    : channels_(std::move(channels)),
      min_tone_samples_(min_tone_samples),
      min_tone_count_(std::max<std::uint64_t>(
          static_cast<std::uint64_t>(
              std::ceil(MIN_TONE_SHARE * static_cast<double>(min_tone_samples))),
          1)),
      recent_(std::max<std::uint64_t>(min_tone_samples, 1), NO_TONE) {}

// The state is reset before returning, so the next sample starts from no tone. The end is placed
// on the previous sample, the last one that still had the tone, and clamped at 0 for the very
// first sample.
std::optional<ToneEvent> AptDetector::end_confirmed(std::uint64_t s) {
    const AptTone tone = tone_state_.tone;
    tone_state_ = ToneState{};
    if (!is_start_tone(tone)) {
        return std::nullopt;  // the end of a stop tone means nothing
    }
    return ToneEvent{.kind = ToneEventKind::StartToneEnded,
                     .ioc = start_tone_ioc(tone),
                     .sample = s > 0 ? s - 1 : 0};
}

std::optional<ToneEvent> AptDetector::process(double e, std::uint64_t s) {
    std::array<double, 3> levels{};
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        CalibratedChannel& c = channels_[k];
        c.level = c.channel.process(e) / c.normaliser;
        levels[k] = c.level;
    }
    return decide(levels, s);
}

// Each 256-sample chunk is filtered through all three channels before any decision is made. The
// decisions still run one sample at a time in order, so the events match calling process per
// sample.
void AptDetector::process_block(std::span<const double> e, std::uint64_t first,
                                std::vector<ToneEvent>& events) {
    constexpr std::size_t chunk = 256;
    std::array<std::array<double, 3>, chunk> levels;
    for (std::size_t start = 0; start < e.size(); start += chunk) {
        const std::size_t len = std::min(chunk, e.size() - start);
        // The channels do not depend on the tone logic, so they run over the chunk first.
        std::array<std::array<double, chunk>, 3> raw;
        dsp::ToneChannel::process_three(channels_[0].channel, channels_[1].channel,
                                        channels_[2].channel, e.subspan(start, len), raw[0].data(),
                                        raw[1].data(), raw[2].data());
        for (std::size_t k = 0; k < len; ++k) {
            for (std::size_t c = 0; c < 3; ++c) {
                levels[k][c] = raw[c][k] / channels_[c].normaliser;
            }
        }
        for (std::size_t k = 0; k < len; ++k) {
            if (auto event = decide(levels[k], first + start + k)) {
                events.push_back(*event);
            }
        }
        // The stored levels end as the chunk's last sample's, the same state that process would
        // leave.
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            channels_[c].level = levels[len - 1][c];
        }
    }
}

std::optional<AptTone> AptDetector::qualifying_tone(const std::array<double, 3>& levels) {
    // Ties go to the lower index; a NaN never wins a comparison.
    std::size_t best = levels[1] > levels[0] ? 1 : 0;
    if (levels[2] > levels[best]) {
        best = 2;
    }
    const double top = levels[best];
    double other = 0.0;
    // The runner-up is floored at 0, so negative levels never raise the dominance denominator.
    for (std::size_t k = 0; k < levels.size(); ++k) {
        if (k != best && levels[k] > other) {
            other = levels[k];
        }
    }
    const double total = top + other;
    // The denominator is kept at or above the smallest normal double, so silent channels cannot
    // divide by zero.
    const bool qualifies =
        top >= MIN_TONE_LEVEL &&
        top / (total > dsp::SMALLEST_NORMAL ? total : dsp::SMALLEST_NORMAL) >= MIN_DOMINANCE;
    if (!qualifies) {
        return std::nullopt;
    }
    // The channel index doubles as the AptTone value, which holds because the channels are built
    // in AptTone order.
    return static_cast<AptTone>(best);
}

std::optional<ToneEvent> AptDetector::decide(const std::array<double, 3>& levels, std::uint64_t s) {
    const std::optional<AptTone> qualifying = qualifying_tone(levels);

    // The slot being overwritten holds the winner from min_tone_samples samples ago, so its count
    // is removed before the new result takes its place.
    std::uint8_t& slot = recent_[recent_next_];
    if (slot != NO_TONE) {
        --recent_counts_[slot];
    }
    slot = qualifying ? static_cast<std::uint8_t>(*qualifying) : NO_TONE;
    if (++recent_next_ == recent_.size()) {
        recent_next_ = 0;
    }

    if (!qualifying) {
        // A single non-qualifying sample ends a confirmed tone at once, while a candidate survives
        // until it has no sample left in the window.
        if (tone_state_.tag == ToneState::Tag::Confirmed) {
            return end_confirmed(s);
        }
        // A candidate outlives the gaps in its tone until a whole window has passed without it.
        if (tone_state_.tag == ToneState::Tag::Candidate &&
            recent_counts_[static_cast<std::size_t>(tone_state_.tone)] == 0) {
            tone_state_ = ToneState{};
        }
        return std::nullopt;
    }

    const AptTone tone = *qualifying;
    const auto k = static_cast<std::size_t>(tone);
    // A count rising from zero marks the start of a fresh run of this tone in the window.
    if (recent_counts_[k] == 0) {
        heard_since_[k] = s;
    }
    ++recent_counts_[k];

    // A different tone ends the confirmed one on this sample without becoming a candidate. It can
    // become one from the next sample on.
    if (tone_state_.tag == ToneState::Tag::Confirmed) {
        if (tone_state_.tone == tone) {
            return std::nullopt;
        }
        // A tone that takes over from a confirmed one is heard only from the next sample on.
        if (recent_counts_[k] == 1) {
            heard_since_[k] = s + 1;
        }
        return end_confirmed(s);
    }
    const std::uint64_t begun = heard_since_[k];
    // Any qualifying tone replaces the current candidate. For example, with 22050 minimum samples,
    // a tone first heard at sample 1000 is confirmed no earlier than sample 23049, and only once
    // its window count reaches min_tone_count_.
    tone_state_ = ToneState{.tag = ToneState::Tag::Candidate, .tone = tone, .start = begun};
    // The guard covers a start moved to s + 1 by a takeover, which would otherwise wrap the
    // unsigned subtraction.
    const std::uint64_t duration = (s >= begun ? s - begun : 0) + 1;
    if (duration < min_tone_samples_ || recent_counts_[k] < min_tone_count_) {
        return std::nullopt;
    }
    tone_state_.tag = ToneState::Tag::Confirmed;
    if (tone == AptTone::Stop) {
        // A stop event always carries Ioc576 in its ioc field.
        return ToneEvent{.kind = ToneEventKind::StopTone, .ioc = Ioc::Ioc576, .sample = s};
    }
    return ToneEvent{.kind = ToneEventKind::StartTone, .ioc = start_tone_ioc(tone), .sample = s};
}

}  // namespace wefax
