#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "wefax/error.hpp"
#include "wefax/front_end.hpp"
#include "wefax/model.hpp"
#include "wefax/phasing.hpp"
#include "wefax/raster.hpp"
#include "wefax/sample_ring.hpp"

namespace wefax {

struct ReceiverTestAccess;

// A WEFAX reception: turns blocks of input samples into tone events, receiver states, a line
// clock and chart rows. Pure computation, owned by one thread; never copied, never reset (a new
// reception builds a new Receiver).
class Receiver {
  public:
    // Validates the configuration and the rate, designs and calibrates the front end.
    // FormatNotSelected (no IOC and no automatic start) is tested before SampleRateTooLow.
    static std::expected<Receiver, ReceiverError> create(std::uint32_t sample_rate,
                                                         const ReceiverConfig& config);

    Receiver(Receiver&&) noexcept;
    Receiver& operator=(Receiver&&) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // --- Getters ---
    const ReceiverState& state() const { return state_; }
    // Change counter of the raster: completed rows, line-rate corrections, phase shifts.
    std::uint64_t revision() const { return revision_; }
    // The chart being drawn, or null before imaging.
    const Raster* raster() const { return raster_ ? &*raster_ : nullptr; }
    std::optional<LineClock> line_clock() const { return line_clock_; }
    // How far off tune the station is heard, Hz (positive: too high), measured from where
    // phasing's black lies; none until phasing has shown it. The phasing test and the grey
    // levels follow it.
    std::optional<double> tuning_offset() const { return measured_offset_; }
    // The phasing fit (or nominal clock) imaging started from.
    const std::optional<LineClockFit>& fitted_clock() const { return fit_; }
    // The IOC and line rate being received or last selected.
    std::pair<std::optional<Ioc>, LineRate> current_format() const {
        return {current_ioc_, current_line_rate_};
    }
    const FrontEnd& front_end() const { return front_end_; }
    const ReceiverConfig& config() const { return config_; }
    // For the in-place update of auto_start, auto_stop and inverted between blocks.
    ReceiverConfig& config_mut() { return config_; }
    bool first_block_done() const { return first_block_done_; }
    void set_first_block_done(bool done) { first_block_done_ = done; }
    std::uint32_t sample_rate() const { return sample_rate_; }

    // --- Decoding ---
    // One input block in the fixed calling order: front end, first-block format selection,
    // decoding up to and including each tone event's sample, applying the event, decoding the
    // rest; the rest is dropped once the reception ended. Given nothing while ended.
    std::expected<void, ReceiverError> receive_block(std::span<const float> samples);
    // Decodes demodulated frequencies (Hz) starting at absolute index `first`; returns the state
    // and the number consumed (fewer only when the reception ended within the list).
    std::expected<std::pair<ReceiverState, std::uint64_t>, ReceiverError> decode(
        std::span<const float> samples, std::uint64_t first);
    std::expected<void, ReceiverError> start_phasing(std::uint64_t start);
    std::expected<void, ReceiverError> select_format(Ioc ioc, LineRate rate, std::uint64_t start);
    std::expected<void, ReceiverError> apply_tone_event(const ToneEvent& event);
    void request_stop();

    // --- Line clock ---
    // Starts imaging on the first line start at or after `now`; returns the new epoch.
    std::expected<double, ReceiverError> start_imaging(const LineClockFit& fit, std::uint64_t now);

    // --- Slant and phase ---
    // Keeps row `anchor` in place and changes the line length to cancel `slant` pixels per line;
    // returns the new samples per line.
    std::expected<double, ReceiverError> correct_line_rate(std::uint64_t anchor, double slant);
    bool shift_phase(std::int64_t pixels);
    bool trim_line_rate(double ppm);
    void refine_slant();
    void recentre();

  private:
    // Tests only (tests/decoder/receiver_test_access.hpp): reaches the fields to set up a
    // state directly instead of decoding minutes of signal. The library never uses it.
    friend struct ReceiverTestAccess;

    Receiver(std::uint32_t sample_rate, const ReceiverConfig& config, FrontEnd front_end);

    std::expected<void, ReceiverError> phasing_step(std::uint64_t index, float x);
    std::expected<void, ReceiverError> imaging_step(std::uint64_t index, float x);
    std::expected<void, ReceiverError> render_row(std::uint64_t row);
    // A slant estimate a correction may apply: after a fit with a steady slope, none that would
    // take the line length further than MAX_FIT_DEPARTURE from the fitted one.
    std::optional<double> bounded_slant(double slant) const;
    // Records a tracking check's estimate and tells whether it may correct the clock: after a
    // fit with a steady slope only when the previous check's estimate implies the same length.
    bool confirm_slant(std::optional<double> slant);
    // The final pass's whole-row drift, pixels per line, when two gaps agree on it.
    std::optional<double> drift_across_gaps() const;
    void measure_tuning_offset();
    void start_frequency_run(double x);

    ReceiverConfig config_;
    std::optional<LineClock> line_clock_;
    std::optional<std::uint64_t> expected_block_start_;
    SampleRing sample_ring_;  // demodulated Hz of the retained samples, oldest first
    std::uint64_t ring_start_ = 0;
    std::optional<std::vector<LineRateCandidate>> candidates_;  // present only while phasing
    std::uint64_t window_length_ = 0;
    std::uint64_t window_samples_ = 0;
    std::uint64_t window_black_ = 0;
    std::uint64_t non_phasing_windows_ = 0;
    // One of the non-phasing windows since the last phasing window read as a chart's content,
    // not as phasing greyed by static.
    bool content_seen_ = false;
    std::uint64_t phasing_start_ = 0;
    double phasing_elapsed_ = 0.0;
    Ioc phasing_ioc_ = Ioc::Ioc576;
    // Phasing samples by demodulated frequency, 5 Hz bins from 1000 Hz; the offset measured
    // from them and the one in use (0 until measured).
    static constexpr std::size_t PHASING_FREQUENCY_BINS = 360;
    std::array<std::uint32_t, PHASING_FREQUENCY_BINS> phasing_frequencies_{};
    // The latest run of samples in one bin, not yet added to the histogram, and the bin's
    // frequencies [low, high) Hz: finding and incrementing a bin for every sample (a division,
    // then a store to an address known only after it) held up the samples after it.
    std::size_t frequency_run_bin_ = 0;
    std::uint32_t frequency_run_length_ = 0;
    double frequency_run_low_ = 0.0;
    double frequency_run_high_ = 0.0;
    std::optional<double> measured_offset_;
    double tuning_offset_ = 0.0;
    // The last fit attempt found no pulse and nothing was accumulated since.
    bool phasing_fit_failed_ = false;
    std::optional<Raster> raster_;
    std::optional<LineClockFit> fit_;  // what imaging started from
    ReceiverState state_ = Idle{};
    std::uint64_t revision_ = 0;
    std::uint64_t rows_completed_ = 0;
    double row0_shift_ = 0.0;
    std::uint64_t next_slant_check_ = 0;
    std::uint64_t slant_hold_off_ = 0;
    // The line length the last tracking check's estimate implied; none when it gave none.
    std::optional<double> last_implied_length_;
    std::uint32_t sample_rate_;
    std::optional<Ioc> current_ioc_;
    LineRate current_line_rate_;
    std::optional<Ioc> pending_ioc_;
    FrontEnd front_end_;
    bool first_block_done_ = false;
};

}  // namespace wefax
