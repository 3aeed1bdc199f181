#include "gallery/chart_name.hpp"

#include <charconv>
#include <string>

#include "wefax/model.hpp"

namespace app {
namespace {

// Exactly `digits` decimal digits at the front of `text`, which moves past them.
std::optional<unsigned> take_digits(std::string_view& text, std::size_t digits) {
    if (text.size() < digits) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    text.remove_prefix(digits);
    return value;
}

// One or more digits without a leading zero, at most `max`.
std::optional<unsigned> take_number(std::string_view& text, unsigned max) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    if (length == 0 || text[0] == '0' || length > 6) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + length, value);
    if (value > max) return std::nullopt;
    text.remove_prefix(length);
    return value;
}

bool take(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
}

// The calendar time whose local time is `wanted`. Not mktime: it looks at the time zone file
// again on every call, a second system call for each chart of a folder listed; localtime_r reads
// it once.
std::optional<std::time_t> local_time_of(const std::tm& wanted) {
    std::tm as_utc = wanted;
    const std::time_t utc = ::timegm(&as_utc);
    // timegm moves a day that does not exist (31 April) into the next month.
    if (as_utc.tm_mday != wanted.tm_mday || as_utc.tm_mon != wanted.tm_mon) return std::nullopt;
    std::time_t time = utc;
    std::tm local{};
    // Twice: the offset at a guess one offset away is the offset at the answer, except across a
    // change of the clocks, where the second pass settles it.
    for (int pass = 0; pass < 2; ++pass) {
        if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
        time = utc - local.tm_gmtoff;
    }
    return time;
}

}  // namespace

std::optional<ChartName> parse_chart_name(std::string_view name) {
    const auto year = take_digits(name, 4);
    const auto month = take_digits(name, 2);
    const auto day = take_digits(name, 2);
    if (!year || !month || !day || !take(name, "-")) return std::nullopt;
    const auto hour = take_digits(name, 2);
    const auto minute = take_digits(name, 2);
    const auto second = take_digits(name, 2);
    if (!hour || !minute || !second || !take(name, "-IOC")) return std::nullopt;
    const auto ioc = take_number(name, 999);
    if (!ioc || !take(name, "-")) return std::nullopt;
    const auto lpm = take_number(name, 999);
    if (!lpm || !take(name, "LPM")) return std::nullopt;

    ChartName parsed;
    if (*ioc == 576) {
        parsed.format.ioc = wefax::Ioc::Ioc576;
    } else if (*ioc == 288) {
        parsed.format.ioc = wefax::Ioc::Ioc288;
    } else {
        return std::nullopt;
    }
    const auto rate = wefax::line_rate_from_lines_per_minute(*lpm);
    if (!rate) return std::nullopt;
    parsed.format.line_rate = *rate;
    if (take(name, "-partial")) parsed.kind = ChartKind::Partial;
    if (take(name, "-")) {
        const auto number = take_number(name, MAX_NAME_NUMBER);
        if (!number || *number < 2) return std::nullopt;
        parsed.number = *number;
    }
    if (name != ".png") return std::nullopt;

    // A leap second (60) is refused with the rest: strftime never writes one here.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    std::tm wanted{};
    wanted.tm_year = static_cast<int>(*year) - 1900;
    wanted.tm_mon = static_cast<int>(*month) - 1;
    wanted.tm_mday = static_cast<int>(*day);
    wanted.tm_hour = static_cast<int>(*hour);
    wanted.tm_min = static_cast<int>(*minute);
    wanted.tm_sec = static_cast<int>(*second);
    const std::optional<std::time_t> time = local_time_of(wanted);
    if (!time) return std::nullopt;
    parsed.time = *time;
    return parsed;
}

}  // namespace app
