/*
 * Checks that chart_file_name and parse_chart_name agree, and that parse_chart_name accepts only
 * exact names of its own pattern. A fixture sets a local time zone with summer time, so times go
 * into names and back across a clock change. The round trip covers every mix of four instants,
 * three formats and both kinds, each expected back with number 1. A table of names then checks the
 * range of numbered suffixes and refuses malformed dates, formats and extensions.
 */
#include "gallery/chart_name.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace app {
namespace {

struct TimeZone : testing::Test {
    // A POSIX rule: one hour east of UTC, with summer time from the last Sunday of March to the
    // last Sunday of October, ending at 03:00. tzset makes the C library read TZ again.
    void SetUp() override {
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
};

TEST_F(TimeZone, NamesTheProgramWritesReadBack) {
    // In winter and in summer time, and either side of the clocks going forward (03:00 CEST on
    // 30 March 2025 follows 01:59:59 CET).
    for (const std::time_t when : {std::time_t{1736836200}, std::time_t{1752496200},
                                   std::time_t{1743296399}, std::time_t{1743296400}}) {
        for (const ChartFormat format :
             {ChartFormat{wefax::Ioc::Ioc576, wefax::LineRate::Lpm120},
              ChartFormat{wefax::Ioc::Ioc288, wefax::LineRate::Lpm60},
              ChartFormat{wefax::Ioc::Ioc576, wefax::LineRate::Lpm240}}) {
            for (const ChartKind kind : {ChartKind::Complete, ChartKind::Partial}) {
                const std::string name = chart_file_name(when, format, kind);
                const auto parsed = parse_chart_name(name);
                ASSERT_TRUE(parsed) << name;
                // A generated name must parse back with number 1, the number a plain name carries.
                EXPECT_EQ(*parsed, (ChartName{when, format, kind, 1})) << name;
            }
        }
    }
}

TEST_F(TimeZone, NumberedAndForeignNames) {
    struct Case {
        const char* name;
        bool parsed;
        unsigned number;
        ChartKind kind;
    };
    // Each accepted name is local 07:30 at the round trip's first instant, so all share one
    // expected time. kind is left at its default for refused names and never read.
    constexpr Case cases[] = {
        {"20250114-073000-IOC576-120LPM-2.png", true, 2, ChartKind::Complete},
        {"20250114-073000-IOC576-120LPM-partial-999.png", true, 999, ChartKind::Partial},
        {"20250114-073000-IOC576-120LPM-1.png", false, 0, {}},     // the plain name is number 1
        {"20250114-073000-IOC576-120LPM-1000.png", false, 0, {}},  // beyond the numbers tried
        {"20250114-073000-IOC576-120LPM-02.png", false, 0, {}},
        {"20250114-073000-IOC576-121LPM.png", false, 0, {}},  // no such line rate
        {"20250114-073000-IOC500-120LPM.png", false, 0, {}},
        {"20250431-073000-IOC576-120LPM.png", false, 0, {}},  // 31 April
        {"20250114-246000-IOC576-120LPM.png", false, 0, {}},
        {"20250114-073000-IOC576-120LPM.PNG", false, 0, {}},
        {"20250114-073000-IOC576-120LPM.png.part", false, 0, {}},
        {"2025011-073000-IOC576-120LPM.png", false, 0, {}},
        {"weather.png", false, 0, {}},
        {"", false, 0, {}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_chart_name(c.name);
        // has_value is compared first; number, kind and time are checked only for names that
        // parsed.
        ASSERT_EQ(parsed.has_value(), c.parsed) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->number, c.number) << c.name;
        EXPECT_EQ(parsed->kind, c.kind) << c.name;
        EXPECT_EQ(parsed->time, 1736836200) << c.name;
    }
}

}  // namespace
}  // namespace app
