#include "worker/session_control.hpp"

#include <array>

namespace app {

namespace {

std::uint64_t byte_at(std::uint64_t value, unsigned index) { return (value >> (8 * index)) & 0xff; }

}  // namespace

PackedSessionSettings pack_session_settings(const ReceptionOptions& options) {
    const std::array<std::uint64_t, 8> bytes = {
        static_cast<std::uint64_t>(options.ioc),
        wefax::line_rate_index(options.line_rate),
        options.auto_start,
        options.auto_stop,
        options.infer_lines_per_minute,
        options.slant_tracking,
        options.inverted,
        options.narrow_shift,
    };
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes.size(); ++i) {
        value |= bytes[i] << (8 * i);
    }
    return {value};
}

SessionControl::SessionControl(PackedSessionSettings settings) { store_options(settings); }

void SessionControl::store_options(PackedSessionSettings settings) {
    const std::uint64_t p = settings.value;
    const std::uint64_t rate = byte_at(p, 1);
    ioc.store(wefax::ioc_value(static_cast<wefax::Ioc>(p & 1)), std::memory_order_relaxed);
    // An index beyond the table is no line rate the window sends; it reads as 120, the session's
    // own fallback for unknown rates.
    lines_per_minute.store(wefax::lines_per_minute(static_cast<wefax::LineRate>(rate)),
                           std::memory_order_relaxed);
    auto_start.store(byte_at(p, 2) != 0, std::memory_order_relaxed);
    auto_stop.store(byte_at(p, 3) != 0, std::memory_order_relaxed);
    infer_lines_per_minute.store(byte_at(p, 4) != 0, std::memory_order_relaxed);
    slant_tracking.store(byte_at(p, 5) != 0, std::memory_order_relaxed);
    inverted.store(byte_at(p, 6) != 0, std::memory_order_relaxed);
    narrow_shift.store(byte_at(p, 7) != 0, std::memory_order_relaxed);
}

ReceptionOptions SessionControl::load_options() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    return {
        .ioc = ioc.load(relaxed) == wefax::ioc_value(wefax::Ioc::Ioc288) ? wefax::Ioc::Ioc288
                                                                         : wefax::Ioc::Ioc576,
        // Only the six rates are valid; anything else falls back to 120 LPM.
        .line_rate = wefax::line_rate_from_lines_per_minute(lines_per_minute.load(relaxed))
                         .value_or(wefax::LineRate::Lpm120),
        .auto_start = auto_start.load(relaxed),
        .auto_stop = auto_stop.load(relaxed),
        .infer_lines_per_minute = infer_lines_per_minute.load(relaxed),
        .slant_tracking = slant_tracking.load(relaxed),
        .inverted = inverted.load(relaxed),
        .narrow_shift = narrow_shift.load(relaxed),
    };
}

}  // namespace app
