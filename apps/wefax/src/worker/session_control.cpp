#include "worker/session_control.hpp"

#include <array>

namespace app {

namespace {

std::uint64_t byte_at(std::uint64_t value, unsigned index) { return (value >> (8 * index)) & 0xff; }

// Each on/off option has a byte of its own after the IOC and the line rate.
constexpr bool packed_bytes_are_distinct() {
    unsigned used = 0b11;
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (option.packed_byte > 7 || (used & (1U << option.packed_byte)) != 0) return false;
        used |= 1U << option.packed_byte;
    }
    return true;
}
static_assert(packed_bytes_are_distinct());

}  // namespace

PackedSessionSettings pack_session_settings(const ReceptionOptions& options) {
    std::uint64_t value = static_cast<std::uint64_t>(options.ioc) |
                          std::uint64_t{wefax::line_rate_index(options.line_rate)} << 8;
    for (const FlagOption& option : FLAG_OPTIONS) {
        value |= std::uint64_t{options.*option.flag} << (8 * option.packed_byte);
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
    for (std::size_t i = 0; i < FLAG_OPTIONS.size(); ++i) {
        flags[i].store(byte_at(p, FLAG_OPTIONS[i].packed_byte) != 0, std::memory_order_relaxed);
    }
}

ReceptionOptions SessionControl::load_options() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    ReceptionOptions options;
    options.ioc = ioc.load(relaxed) == wefax::ioc_value(wefax::Ioc::Ioc288) ? wefax::Ioc::Ioc288
                                                                            : wefax::Ioc::Ioc576;
    // Only the six rates are valid; anything else falls back to 120 LPM.
    options.line_rate = wefax::line_rate_from_lines_per_minute(lines_per_minute.load(relaxed))
                            .value_or(wefax::LineRate::Lpm120);
    for (std::size_t i = 0; i < FLAG_OPTIONS.size(); ++i) {
        options.*FLAG_OPTIONS[i].flag = flags[i].load(relaxed);
    }
    return options;
}

}  // namespace app
