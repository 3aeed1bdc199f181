#pragma once

// The tests' view of a receiver's fields, for setting up a state directly instead of decoding
// minutes of signal to reach it.

#include "wefax/receiver.hpp"

namespace wefax {

struct ReceiverTestAccess {
    static std::optional<LineClock>& line_clock(Receiver& r) { return r.line_clock_; }
    static std::optional<Raster>& raster(Receiver& r) { return r.raster_; }
    static double& row0_shift(Receiver& r) { return r.row0_shift_; }
    static std::uint64_t next_slant_check(const Receiver& r) { return r.next_slant_check_; }
    static std::uint64_t slant_hold_off(const Receiver& r) { return r.slant_hold_off_; }
    static std::uint64_t rows_completed(const Receiver& r) { return r.rows_completed_; }
    static ReceiverState& state(Receiver& r) { return r.state_; }
    static const std::optional<std::vector<LineRateCandidate>>& candidates(const Receiver& r) {
        return r.candidates_;
    }
    static std::size_t ring_length(const Receiver& r) { return r.sample_ring_.size(); }
    static std::uint64_t ring_start(const Receiver& r) { return r.ring_start_; }
    static std::uint64_t phasing_start(const Receiver& r) { return r.phasing_start_; }
    static Ioc phasing_ioc(const Receiver& r) { return r.phasing_ioc_; }
};

}  // namespace wefax
