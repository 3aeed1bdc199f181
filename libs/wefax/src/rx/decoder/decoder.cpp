#include <algorithm>
#include <cmath>
#include <utility>

#include "wefax/receiver.hpp"

namespace wefax {

namespace {

constexpr double BLACK_THRESHOLD = -0.5;        // a normalised sample at or below this is black
constexpr double PHASING_BLACK_RATIO = 0.8;     // a one-second window this black is phasing
constexpr std::uint64_t FIT_AFTER_WINDOWS = 2;  // non-phasing windows before a fit is tried
// Phasing has ended only when one of those windows is also less black than this: static
// crashes turn up to a quarter of phasing's black into noise (phasing windows read 0.7 black
// and more under 10 ms crashes), while a chart's content is mostly white (0.05 to 0.3 black).
// The other window may be one that phasing's end cuts in two, or a dark band of the chart.
constexpr double CONTENT_BLACK_RATIO = 0.5;
// That holds where black is known. While the tuning offset cannot be measured (heavy noise
// on a station heard 300 Hz low, whose greys then read as black), the two windows alone end
// phasing, but only after this long: black is usually found within the first seconds.
constexpr double UNMEASURED_END_SECONDS = 10.0;
constexpr std::uint64_t SLANT_WINDOW_ROWS = 64;
constexpr std::uint64_t SLANT_CHECK_EVERY = 16;
constexpr std::uint64_t SLANT_HOLD_OFF = 32;
constexpr std::uint64_t SLANT_GAP = 8;
constexpr std::uint64_t SLANT_STEP = 4;
constexpr double MIN_SLANT_CORRECTION = 0.05;  // pixels per line
// Two successive estimates confirm each other when the drifts they measured over the gap
// differ by at most this many pixels.
constexpr double SLANT_CONFIRMATION = 0.25;

// The normalised value of a demodulated frequency heard `offset` Hz off tune.
double normalised(float x, const ReceiverConfig& config, double offset) {
    const auto v = static_cast<double>(x);
    if (!std::isfinite(v)) {
        return 0.0;
    }
    return std::clamp((v - offset - config.centre_frequency) / config.deviation, -1.0, 1.0);
}

// The tuning offset is measured from where phasing's black lies: the densest part of a
// histogram of the phasing samples' frequencies, within MAX_TUNING_OFFSET_HZ of black.
constexpr double HISTOGRAM_LOW_HZ = 1000.0;  // the discriminator's range
constexpr double HISTOGRAM_BIN_HZ = 5.0;
constexpr double MAX_TUNING_OFFSET_HZ = 350.0;
constexpr std::size_t PEAK_HALF_BINS = 4;   // the peak is found over 45 Hz
constexpr std::size_t LEVEL_HALF_BINS = 8;  // black is the mean over ±40 Hz around it
// Black must hold this share of the phasing samples for the offset to count as measured.
constexpr double MIN_BLACK_SHARE = 0.5;
// Smaller offsets are left alone: they move the grey by under 4 of 255 levels, and the
// measurement's own bias under fading or beside another carrier is of that order.
constexpr double MIN_APPLIED_OFFSET_HZ = 10.0;

std::uint64_t truncated_index(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 1.8446744073709552e19) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<std::pair<ReceiverState, std::uint64_t>, ReceiverError> Receiver::decode(
    std::span<const float> samples, std::uint64_t first) {
    if (is_ended(state_)) {
        return std::unexpected(ReceiverError{AlreadyEnded{}});
    }
    if (expected_block_start_ && *expected_block_start_ != first) {
        return std::unexpected(ReceiverError{UnexpectedBlockStart{*expected_block_start_, first}});
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint64_t index = first + i;
        expected_block_start_ = index + 1;
        std::expected<void, ReceiverError> step;
        if (std::holds_alternative<Phasing>(state_)) {
            step = phasing_step(index, samples[i]);
        } else if (std::holds_alternative<Imaging>(state_)) {
            step = imaging_step(index, samples[i]);
        }
        if (!step) {
            return std::unexpected(step.error());
        }
        if (is_ended(state_)) {
            return std::pair{state_, static_cast<std::uint64_t>(i + 1)};
        }
    }
    return std::pair{state_, static_cast<std::uint64_t>(samples.size())};
}

std::expected<void, ReceiverError> Receiver::phasing_step(std::uint64_t index, float x) {
    const double e = normalised(x, config_, tuning_offset_);
    if (std::isfinite(x)) {
        const double v = static_cast<double>(x);
        if (!(v >= frequency_run_low_ && v < frequency_run_high_)) {
            phasing_frequencies_[frequency_run_bin_] += frequency_run_length_;
            frequency_run_length_ = 0;
            start_frequency_run(v);
        }
        ++frequency_run_length_;
    }
    phasing_elapsed_ = index >= phasing_start_ ? static_cast<double>(index - phasing_start_) : 0.0;

    ++window_samples_;
    if (e <= BLACK_THRESHOLD) {
        ++window_black_;
    }
    if (window_samples_ >= window_length_) {
        const double ratio =
            static_cast<double>(window_black_) / static_cast<double>(window_samples_);
        if (ratio >= PHASING_BLACK_RATIO) {
            non_phasing_windows_ = 0;
            content_seen_ = false;
        } else {
            ++non_phasing_windows_;
            content_seen_ = content_seen_ || ratio < CONTENT_BLACK_RATIO;
        }
        window_samples_ = 0;
        window_black_ = 0;
        measure_tuning_offset();
    }
    if (non_phasing_windows_ == 0 && candidates_) {
        for (LineRateCandidate& c : *candidates_) {
            c.accumulate(e, phasing_elapsed_);
        }
        phasing_fit_failed_ = false;
    }

    const double seconds = phasing_elapsed_ / static_cast<double>(sample_rate_);
    if (seconds < config_.min_phasing_seconds) {
        return {};
    }
    // After the phasing lines have ended a failed fit would be retried on every sample with
    // the same sums (a full pulse search per candidate); it is repeated only once something
    // was accumulated.
    const auto try_fit = [this]() -> std::optional<LineClockFit> {
        if (phasing_fit_failed_ || !candidates_) {
            return std::nullopt;
        }
        auto found = fit_phasing(*candidates_, phasing_start_, phasing_ioc_);
        phasing_fit_failed_ = !found;
        return found;
    };
    std::optional<LineClockFit> fit;
    if (seconds >= config_.max_phasing_seconds) {
        fit = try_fit();
        if (!fit) {
            const std::optional<Ioc> ioc = current_ioc_ ? current_ioc_ : config_.ioc;
            if (!ioc) {
                return std::unexpected(ReceiverError{FormatNotSelected{}});
            }
            const LineRate rate = current_ioc_ ? current_line_rate_ : config_.line_rate;
            fit = LineClockFit{
                .epoch = static_cast<double>(index),
                .samples_per_line = nominal_samples_per_line(sample_rate_, rate),
                .ioc = *ioc,
                .line_rate = rate,
                .block_pulses = 0,
            };
        }
    } else if (non_phasing_windows_ >= FIT_AFTER_WINDOWS &&
               (content_seen_ || (!measured_offset_ && seconds >= UNMEASURED_END_SECONDS))) {
        fit = try_fit();
    }
    if (!fit) {
        return {};
    }
    const auto started = start_imaging(*fit, index);
    if (!started) {
        return std::unexpected(started.error());
    }
    // The first row may begin on this very sample (the nominal clock starts here); keep it,
    // or the first pixel of a short-pixel chart would ask for a sample the ring never held.
    // Row timing is unchanged: the ring ends where it would have ended.
    if (index >= ring_start_) {
        ring_start_ = index;
        sample_ring_.push_back(x);
    }
    return {};
}

// Out of line: inlined into Receiver::create, g++ 12 takes the disengaged optionals' moves
// for reads of uninitialised storage and warns.
Receiver::Receiver(Receiver&&) noexcept = default;
Receiver& Receiver::operator=(Receiver&&) noexcept = default;

std::expected<void, ReceiverError> Receiver::imaging_step(std::uint64_t index, float x) {
    if (sample_ring_.empty() && index >= ring_start_) {
        ring_start_ = index;
        sample_ring_.push_back(x);
    } else if (index >= ring_start_) {
        sample_ring_.push_back(x);
    }
    if (!current_ioc_ || !line_clock_) {
        return {};
    }
    while (line_clock_->epoch +
               static_cast<double>(rows_completed_ + 1) * line_clock_->samples_per_line <=
           static_cast<double>(ring_start_ + sample_ring_.size())) {
        if (!raster_) {
            return std::unexpected(ReceiverError{NoRaster{}});
        }
        if (raster_->rows >= raster_->height_limit) {
            state_ = Stopped{StopReason::LimitReached, rows_completed_};
            return {};
        }
        raster_->append_row();
        if (auto rendered = render_row(rows_completed_); !rendered) {
            return rendered;
        }
        ++revision_;
        ++rows_completed_;
        state_ = Imaging{rows_completed_};

        // A line clock measured over several phasing blocks is already better than any
        // estimate from chart content, which leans on its own.
        if (config_.slant_tracking && !raster_->clock_measured) {
            const std::uint64_t n = rows_completed_;
            if (n >= std::max(next_slant_check_, SLANT_WINDOW_ROWS) && n >= slant_hold_off_) {
                next_slant_check_ = n + SLANT_CHECK_EVERY;
                const auto slant =
                    estimate_slant(*raster_, n - SLANT_WINDOW_ROWS, n, SLANT_GAP, SLANT_STEP);
                const bool confirmed = confirm_slant(slant);
                if (slant && std::abs(*slant) >= MIN_SLANT_CORRECTION) {
                    slant_hold_off_ = n + SLANT_HOLD_OFF;
                    const auto x = confirmed ? bounded_slant(*slant) : std::nullopt;
                    if (x && *x != 0.0) {
                        if (auto corrected = correct_line_rate(n - 1, *x); !corrected) {
                            return std::unexpected(corrected.error());
                        }
                    }
                }
            }
        }
    }
    const std::uint64_t back = rows_completed_ >= 2 ? rows_completed_ - 2 : 0;
    const std::uint64_t keep = truncated_index(
        line_clock_->epoch + static_cast<double>(back) * line_clock_->samples_per_line);
    const std::uint64_t drop =
        std::min<std::uint64_t>(keep > ring_start_ ? keep - ring_start_ : 0, sample_ring_.size());
    if (drop > 0) {
        sample_ring_.drop_front(static_cast<std::size_t>(drop));
        ring_start_ += drop;
    }
    return {};
}

// The bin of a phasing sample is floor((x - HISTOGRAM_LOW_HZ) / HISTOGRAM_BIN_HZ), the first
// one for anything below and the last for anything above; the run takes the frequencies of
// that bin. (The quotient truncated is never rounded across a bin edge, so the edges are
// exact: x - HISTOGRAM_LOW_HZ at or past k x HISTOGRAM_BIN_HZ.)
void Receiver::start_frequency_run(double x) {
    const std::size_t last = phasing_frequencies_.size() - 1;
    const double v = x - HISTOGRAM_LOW_HZ;
    std::size_t k = 0;
    if (v >= static_cast<double>(last) * HISTOGRAM_BIN_HZ) {
        k = last;
    } else if (v > 0.0) {
        k = static_cast<std::size_t>(v / HISTOGRAM_BIN_HZ);
    }
    frequency_run_bin_ = k;
    frequency_run_low_ =
        k == 0 ? -INFINITY : HISTOGRAM_LOW_HZ + static_cast<double>(k) * HISTOGRAM_BIN_HZ;
    frequency_run_high_ =
        k == last ? INFINITY : HISTOGRAM_LOW_HZ + static_cast<double>(k + 1) * HISTOGRAM_BIN_HZ;
}

// A clock fitted through the drift of steady phasing pulses is better than one estimate from
// chart content, which leans alike across the row for a stretch now and then; only a drift
// that the check before saw too may move it. Estimates are compared as the line lengths they
// imply, so a correction in between does not part them. Without such a fit nothing better is
// known and each estimate counts on its own.
bool Receiver::confirm_slant(std::optional<double> slant) {
    if (!line_clock_ || !current_ioc_) {
        return false;
    }
    const double per_pixel = nominal_samples_per_line(sample_rate_, current_line_rate_) /
                             static_cast<double>(width(*current_ioc_));
    std::optional<double> implied;
    if (slant) {
        implied = line_clock_->samples_per_line + per_pixel * *slant;
    }
    const std::optional<double> before = std::exchange(last_implied_length_, implied);
    if (!fit_ || !fit_->has_steady_slope()) {
        return true;
    }
    return implied && before &&
           std::abs(*implied - *before) <=
               per_pixel * SLANT_CONFIRMATION / static_cast<double>(SLANT_GAP);
}

void Receiver::measure_tuning_offset() {
    phasing_frequencies_[frequency_run_bin_] += frequency_run_length_;
    frequency_run_length_ = 0;
    const auto& h = phasing_frequencies_;
    const double black = config_.centre_frequency - config_.deviation;
    const auto bin_of = [](double hz) {
        return std::clamp((hz - HISTOGRAM_LOW_HZ) / HISTOGRAM_BIN_HZ, 0.0,
                          static_cast<double>(PHASING_FREQUENCY_BINS - 1));
    };
    const auto lo = static_cast<std::size_t>(bin_of(black - MAX_TUNING_OFFSET_HZ));
    const auto hi = static_cast<std::size_t>(bin_of(black + MAX_TUNING_OFFSET_HZ));
    const auto sum = [&h](std::size_t centre, std::size_t half) {
        std::uint64_t n = 0;
        const std::size_t first = centre >= half ? centre - half : 0;
        for (std::size_t k = first; k <= centre + half && k < h.size(); ++k) {
            n += h[k];
        }
        return n;
    };
    std::size_t peak = lo;
    std::uint64_t peak_count = 0;
    for (std::size_t k = lo; k <= hi; ++k) {
        const std::uint64_t n = sum(k, PEAK_HALF_BINS);
        if (n > peak_count) {
            peak_count = n;
            peak = k;
        }
    }
    std::uint64_t total = 0;
    for (const std::uint32_t n : h) {
        total += n;
    }
    const std::size_t first = peak >= LEVEL_HALF_BINS ? peak - LEVEL_HALF_BINS : 0;
    const std::size_t last = std::min(peak + LEVEL_HALF_BINS, h.size() - 1);
    std::uint64_t near = 0;
    double weighted = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        near += h[k];
        weighted += static_cast<double>(h[k]) *
                    (HISTOGRAM_LOW_HZ + (static_cast<double>(k) + 0.5) * HISTOGRAM_BIN_HZ);
    }
    if (near == 0 || static_cast<double>(near) < MIN_BLACK_SHARE * static_cast<double>(total)) {
        return;
    }
    const double offset = weighted / static_cast<double>(near) - black;
    measured_offset_ = offset;
    tuning_offset_ = std::abs(offset) >= MIN_APPLIED_OFFSET_HZ ? offset : 0.0;
}

std::expected<void, ReceiverError> Receiver::start_phasing(std::uint64_t start) {
    if (!pending_ioc_) {
        return std::unexpected(ReceiverError{FormatNotSelected{}});
    }
    std::vector<LineRateCandidate> list;
    const std::uint64_t w = width(*pending_ioc_);
    if (config_.infer_lines_per_minute || !config_.ioc) {
        list.reserve(ALL_LINE_RATES.size());
        for (const LineRate rate : ALL_LINE_RATES) {
            list.push_back(LineRateCandidate::create(rate, w, sample_rate_));
        }
    } else {
        list.push_back(LineRateCandidate::create(config_.line_rate, w, sample_rate_));
    }
    candidates_ = std::move(list);
    window_length_ = sample_rate_;
    window_samples_ = 0;
    window_black_ = 0;
    non_phasing_windows_ = 0;
    content_seen_ = false;
    phasing_frequencies_.fill(0);
    frequency_run_bin_ = 0;
    frequency_run_length_ = 0;
    frequency_run_low_ = frequency_run_high_ = 0.0;  // no run yet: the first sample starts one
    tuning_offset_ = 0.0;
    measured_offset_.reset();
    phasing_start_ = start;
    phasing_elapsed_ = 0.0;
    phasing_ioc_ = *pending_ioc_;
    phasing_fit_failed_ = false;
    state_ = Phasing{};
    return {};
}

std::expected<void, ReceiverError> Receiver::select_format(Ioc ioc, LineRate rate,
                                                           std::uint64_t start) {
    if (is_ended(state_)) {
        return std::unexpected(ReceiverError{AlreadyEnded{}});
    }
    current_ioc_ = ioc;
    current_line_rate_ = rate;
    pending_ioc_ = ioc;
    config_.ioc = ioc;
    config_.line_rate = rate;
    expected_block_start_.reset();
    return start_phasing(start);
}

std::expected<void, ReceiverError> Receiver::apply_tone_event(const ToneEvent& event) {
    switch (event.kind) {
        case ToneEventKind::StartTone:
            if (std::holds_alternative<Idle>(state_) && config_.auto_start) {
                pending_ioc_ = event.ioc;
                state_ = Starting{event.ioc};
            }
            return {};
        case ToneEventKind::StartToneEnded:
            if (std::holds_alternative<Starting>(state_)) {
                return start_phasing(event.sample + 1);
            }
            return {};
        case ToneEventKind::StopTone:
            if (std::holds_alternative<Imaging>(state_) && config_.auto_stop) {
                state_ = Complete{rows_completed_};
            }
            return {};
    }
    return {};
}

void Receiver::request_stop() {
    if (!is_ended(state_)) {
        state_ = Stopped{StopReason::Requested, rows_completed_};
    }
}

std::expected<void, ReceiverError> Receiver::receive_block(std::span<const float> input) {
    if (is_ended(state_)) {
        return {};
    }
    auto demodulated = front_end_.process_block(input);
    if (!demodulated) {
        return std::unexpected(demodulated.error());
    }
    const DemodulatedBlock& block = *demodulated;
    const std::uint64_t first = block.first_sample;
    const std::span<const float> samples(block.samples);

    if (!first_block_done_) {
        first_block_done_ = true;
        // Without automatic start, phasing begins with the first sample.
        if (config_.ioc && !config_.auto_start) {
            if (auto selected = select_format(*config_.ioc, config_.line_rate, first); !selected) {
                return selected;
            }
        }
    }

    std::uint64_t done = 0;
    const std::uint64_t length = samples.size();
    for (const ToneEvent& event : block.tone_events) {
        // Up to and including the event's own sample, so it is decoded before the event acts.
        const std::uint64_t offset = event.sample >= first ? event.sample - first : 0;
        const std::uint64_t upto = std::min(offset + 1, length);
        if (upto > done && !is_ended(state_)) {
            auto decoded = decode(samples.subspan(done, upto - done), first + done);
            if (!decoded) {
                return std::unexpected(decoded.error());
            }
            done += decoded->second;
        }
        if (is_ended(state_)) {
            return {};
        }
        if (auto applied = apply_tone_event(event); !applied) {
            return applied;
        }
    }
    if (done < length && !is_ended(state_)) {
        auto decoded = decode(samples.subspan(done), first + done);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
    }
    return {};
}

}  // namespace wefax
