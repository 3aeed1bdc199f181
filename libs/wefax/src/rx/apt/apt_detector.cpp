#include <algorithm>

#include "dsp/biquad.hpp"
#include "wefax/front_end.hpp"

namespace wefax {

namespace {

constexpr double MIN_TONE_LEVEL = 0.55;
constexpr double MIN_DOMINANCE = 0.7;

bool is_start_tone(AptTone tone) { return tone != AptTone::Stop; }

Ioc start_tone_ioc(AptTone tone) {
    return tone == AptTone::StartIoc288 ? Ioc::Ioc288 : Ioc::Ioc576;
}

}  // namespace

AptDetector::AptDetector(std::array<CalibratedChannel, 3> channels, std::uint64_t min_tone_samples)
    : channels_(std::move(channels)), min_tone_samples_(min_tone_samples) {}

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
    for (std::size_t k = 0; k < levels.size(); ++k) {
        if (k != best && levels[k] > other) {
            other = levels[k];
        }
    }
    const double total = top + other;
    const bool qualifies =
        top >= MIN_TONE_LEVEL &&
        top / (total > dsp::SMALLEST_NORMAL ? total : dsp::SMALLEST_NORMAL) >= MIN_DOMINANCE;
    if (!qualifies) {
        return std::nullopt;
    }
    return static_cast<AptTone>(best);
}

std::optional<ToneEvent> AptDetector::decide(const std::array<double, 3>& levels, std::uint64_t s) {
    const std::optional<AptTone> qualifying = qualifying_tone(levels);
    const bool qualifies = qualifying.has_value();
    const AptTone best_tone = qualifying.value_or(AptTone::StartIoc576);

    if (!qualifies) {
        if (tone_state_.tag == ToneState::Tag::Confirmed) {
            return end_confirmed(s);
        }
        tone_state_ = ToneState{};
        return std::nullopt;
    }

    switch (tone_state_.tag) {
        case ToneState::Tag::Confirmed:
            if (tone_state_.tone == best_tone) {
                return std::nullopt;
            }
            // The new tone's candidacy begins only on the next sample.
            return end_confirmed(s);
        case ToneState::Tag::Candidate:
            if (tone_state_.tone == best_tone) {
                const std::uint64_t begun = tone_state_.start;
                const std::uint64_t duration = (s >= begun ? s - begun : 0) + 1;
                if (duration < min_tone_samples_) {
                    return std::nullopt;
                }
                tone_state_.tag = ToneState::Tag::Confirmed;
                if (best_tone == AptTone::Stop) {
                    return ToneEvent{
                        .kind = ToneEventKind::StopTone, .ioc = Ioc::Ioc576, .sample = s};
                }
                return ToneEvent{.kind = ToneEventKind::StartTone,
                                 .ioc = start_tone_ioc(best_tone),
                                 .sample = s};
            }
            break;
        case ToneState::Tag::NoTone:
            break;
    }
    tone_state_ = ToneState{.tag = ToneState::Tag::Candidate, .tone = best_tone, .start = s};
    return std::nullopt;
}

}  // namespace wefax
