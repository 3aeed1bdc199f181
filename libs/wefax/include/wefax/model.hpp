#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace wefax {

// Lowest input sample rate a receiver accepts, Hz.
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 6000;
// Highest input sample rate the program takes, Hz: far above any sound card's, and low enough
// that building a receiver for it stays quick.
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 384000;
// FM sub-carrier centre, Hz: the demodulated frequency maps to grey around it.
inline constexpr double CENTRE_FREQUENCY_HZ = 1900.0;
// FM deviation, Hz: centre - deviation is black, centre + deviation white.
inline constexpr double DEVIATION_HZ = 400.0;
// Deviation with narrow shift on, Hz.
inline constexpr double NARROW_DEVIATION_HZ = 150.0;

// Index of cooperation. The byte values are stored where an optional IOC is kept as one byte.
enum class Ioc : std::uint8_t {
    Ioc576 = 0,  // 1810 pixels per line, 300 Hz start tone
    Ioc288 = 1,  // 905 pixels per line, 675 Hz start tone
};

// The byte standing for "no IOC" where an optional IOC is stored as one byte.
inline constexpr std::uint8_t IOC_NONE_BYTE = 2;

// Pixels per line W.
constexpr std::uint64_t width(Ioc ioc) { return ioc == Ioc::Ioc288 ? 905 : 1810; }
// The IOC number itself, 576 or 288.
constexpr std::uint32_t ioc_value(Ioc ioc) { return ioc == Ioc::Ioc288 ? 288 : 576; }

constexpr std::uint8_t ioc_to_byte(std::optional<Ioc> ioc) {
    return ioc ? static_cast<std::uint8_t>(*ioc) : IOC_NONE_BYTE;
}
// Any byte other than 0 and 1 reads as no IOC.
constexpr std::optional<Ioc> ioc_from_byte(std::uint8_t byte) {
    switch (byte) {
        case 0:
            return Ioc::Ioc576;
        case 1:
            return Ioc::Ioc288;
        default:
            return std::nullopt;
    }
}

// Lines per minute of the six line rates, by index.
inline constexpr std::array<std::uint32_t, 6> LINES_PER_MINUTE{60, 90, 100, 120, 180, 240};

// A line rate: an index 0 ... 5 into LINES_PER_MINUTE, one byte.
enum class LineRate : std::uint8_t {
    Lpm60 = 0,
    Lpm90 = 1,
    Lpm100 = 2,
    Lpm120 = 3,
    Lpm180 = 4,
    Lpm240 = 5,
};

// The six line rates in index order.
inline constexpr std::array<LineRate, 6> ALL_LINE_RATES{LineRate::Lpm60,  LineRate::Lpm90,
                                                        LineRate::Lpm100, LineRate::Lpm120,
                                                        LineRate::Lpm180, LineRate::Lpm240};

constexpr std::uint8_t line_rate_index(LineRate rate) { return static_cast<std::uint8_t>(rate); }

// Lines per minute; an out-of-range value (not one of the enumerators) reads as 120.
constexpr std::uint32_t lines_per_minute(LineRate rate) {
    const auto index = line_rate_index(rate);
    return index < LINES_PER_MINUTE.size() ? LINES_PER_MINUTE[index] : 120;
}

constexpr std::optional<LineRate> line_rate_from_index(std::uint8_t index) {
    if (index >= LINES_PER_MINUTE.size()) {
        return std::nullopt;
    }
    return static_cast<LineRate>(index);
}

constexpr std::optional<LineRate> line_rate_from_lines_per_minute(std::uint32_t lpm) {
    for (std::size_t i = 0; i < LINES_PER_MINUTE.size(); ++i) {
        if (LINES_PER_MINUTE[i] == lpm) {
            return static_cast<LineRate>(i);
        }
    }
    return std::nullopt;
}

// Samples per line at sample rate fs (Hz): (fs * 60) / LPM. Often fractional.
constexpr double nominal_samples_per_line(double sample_rate, LineRate rate) {
    return sample_rate * 60.0 / static_cast<double>(lines_per_minute(rate));
}

// Most rows a chart may hold: 30 minutes of lines, at least 1.
constexpr std::uint64_t raster_height_limit(LineRate rate) {
    const double rows = 1800.0 / (60.0 / static_cast<double>(lines_per_minute(rate)));
    const auto limit = static_cast<std::uint64_t>(rows);
    return limit < 1 ? 1 : limit;
}

// Rows of chart storage reserved at a time: one minute of lines.
constexpr std::uint64_t raster_growth_step(LineRate rate) { return lines_per_minute(rate); }

// What a reception is built from besides the sample rate. The defaults are the usual values.
struct ReceiverConfig {
    double centre_frequency = CENTRE_FREQUENCY_HZ;  // Hz
    double deviation = DEVIATION_HZ;                // Hz
    double min_phasing_seconds = 5.0;               // no line-clock fit is tried earlier
    double max_phasing_seconds = 45.0;              // the fit is forced at this phasing time
    std::optional<Ioc> ioc = Ioc::Ioc576;           // the operator's IOC, or none
    LineRate line_rate = LineRate::Lpm120;          // the operator's line rate
    bool auto_start = true;                         // a start tone heard while idle starts
    bool auto_stop = true;                          // the stop tone ends the chart
    bool infer_lines_per_minute = true;             // phasing tries all six line rates
    bool slant_tracking = true;                     // slant is measured and corrected
    bool inverted = false;                          // grey values are inverted (255 - v)

    friend bool operator==(const ReceiverConfig&, const ReceiverConfig&) = default;
};

// Maps sample positions to chart rows: row r begins at epoch + r * samples_per_line.
// Both finite, samples_per_line > 0.
struct LineClock {
    double epoch = 0.0;             // absolute fractional sample position of row 0
    double samples_per_line = 0.0;  // row length in samples

    friend bool operator==(const LineClock&, const LineClock&) = default;
};

// Why a reception ended other than by the stop tone.
enum class StopReason : std::uint8_t {
    Requested = 0,     // the Stop or Clear control, or the end of a recording
    LimitReached = 1,  // the chart reached its height limit
};

// Receiver states; their position in ReceiverState is the state's tag.
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Starting {
    Ioc ioc = Ioc::Ioc576;  // IOC of the start tone being heard
    friend bool operator==(const Starting&, const Starting&) = default;
};
struct Phasing {
    friend bool operator==(const Phasing&, const Phasing&) = default;
};
struct Imaging {
    std::uint64_t lines = 0;  // rows completed so far
    friend bool operator==(const Imaging&, const Imaging&) = default;
};
struct Complete {
    std::uint64_t lines = 0;
    friend bool operator==(const Complete&, const Complete&) = default;
};
struct Stopped {
    StopReason reason = StopReason::Requested;
    std::uint64_t lines = 0;
    friend bool operator==(const Stopped&, const Stopped&) = default;
};

using ReceiverState = std::variant<Idle, Starting, Phasing, Imaging, Complete, Stopped>;

// 0 Idle, 1 Starting, 2 Phasing, 3 Imaging, 4 Complete, 5 Stopped.
constexpr std::uint8_t state_tag(const ReceiverState& state) {
    return static_cast<std::uint8_t>(state.index());
}

// Complete and Stopped: the reception accepts nothing more.
constexpr bool is_ended(const ReceiverState& state) {
    return std::holds_alternative<Complete>(state) || std::holds_alternative<Stopped>(state);
}

// The line count shown to the operator: the lines of Imaging, Complete or Stopped, else none.
constexpr std::optional<std::uint64_t> state_lines(const ReceiverState& state) {
    if (const auto* s = std::get_if<Imaging>(&state)) {
        return s->lines;
    }
    if (const auto* s = std::get_if<Complete>(&state)) {
        return s->lines;
    }
    if (const auto* s = std::get_if<Stopped>(&state)) {
        return s->lines;
    }
    return std::nullopt;
}

}  // namespace wefax
