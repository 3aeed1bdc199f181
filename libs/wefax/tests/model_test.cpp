/*
 * Table-driven checks of the receiver's model: error texts, input decimation, the line-rate table,
 * IOC widths and byte form, and receiver state tags. Each test fills an array of cases with
 * expected values and compares every case against the function under test, so a new enum value or
 * table row needs a new case here.
 */
#include "wefax/model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "wefax/error.hpp"
#include "wefax/input_rate.hpp"

namespace {

using namespace wefax;

// One case per error kind shown here. The largest 64-bit value checks that a sample number is
// printed in full rather than cut or wrapped.
TEST(ReceiverError, Texts) {
    struct Case {
        ReceiverError error;
        std::string text;
    };
    const Case cases[] = {
        {SampleRateTooLow{5999}, "sample rate 5999 Hz is below the supported minimum"},
        {NonFiniteInput{5}, "input sample at offset 5 is not finite"},
        {SamplePositionOverflow{}, "absolute sample position overflowed"},
        {InvalidLineClock{}, "line clock epoch and length must be finite, and the length positive"},
        {UnexpectedBlockStart{4096, 4000},
         "expected the block to start at sample 4096, but it started at 4000"},
        {SampleNotRetained{18446744073709551615u},
         "sample 18446744073709551615 is no longer retained"},
        {FormatNotSelected{}, "no index of cooperation or line rate has been selected"},
        {AlreadyEnded{}, "the reception has already ended"},
        {NoRaster{}, "no raster is being drawn"},
        {Dsp{dsp::DspError::InvalidOrder}, "filter order is invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

// Rates up to 96000 Hz keep factor 1. Faster rates come down by a whole factor; 300000 Hz uses 8
// (37500) though 300000/7 would also be under 48000, since 7 does not divide it. 96001 and 192001
// have no such divisor, so 96001/3 = 32000.33 is rounded to 32000.
TEST(InputDecimation, RatesUpToTheDirectBoundAreUntouchedFasterOnesComeDownTo48k) {
    struct Case {
        std::uint32_t rate, factor, decoded;
    };
    const Case cases[] = {
        {6000, 1, 6000},    {48000, 1, 48000},  {96000, 1, 96000},
        {150000, 4, 37500}, {176400, 4, 44100}, {192000, 4, 48000},
        {200000, 5, 40000}, {300000, 8, 37500}, {352800, 8, 44100},
        {384000, 8, 48000}, {96001, 3, 32000},  {192001, 5, 38400},  // no small divisor: rounded
    };
    for (const Case& c : cases) {
        const InputDecimation d = input_decimation(c.rate);
        EXPECT_EQ(d.factor, c.factor) << c.rate;
        EXPECT_EQ(d.decoded_rate, c.decoded) << c.rate;
    }
}

// Samples per line are fs · 60 / lpm: 48000 · 60 / 90 = 32000. The height limit is 30 minutes of
// lines (60 LPM gives 1800), and the growth step is one minute's lines.
TEST(LineRate, TableOfLengthsAndChartLimits) {
    struct Case {
        LineRate rate;
        std::uint32_t lpm;
        double samples_at_48k;
        std::uint64_t height_limit;
    };
    const Case cases[] = {
        {LineRate::Lpm60, 60, 48000.0, 1800},   {LineRate::Lpm90, 90, 32000.0, 2700},
        {LineRate::Lpm100, 100, 28800.0, 3000}, {LineRate::Lpm120, 120, 24000.0, 3600},
        {LineRate::Lpm180, 180, 16000.0, 5400}, {LineRate::Lpm240, 240, 12000.0, 7200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lines_per_minute(c.rate), c.lpm);
        // Both conversions must invert lines_per_minute and line_rate_index for every listed rate.
        EXPECT_EQ(line_rate_from_lines_per_minute(c.lpm), c.rate);
        EXPECT_EQ(line_rate_from_index(line_rate_index(c.rate)), c.rate);
        EXPECT_EQ(nominal_samples_per_line(48000.0, c.rate), c.samples_at_48k);
        EXPECT_EQ(raster_height_limit(c.rate), c.height_limit);
        EXPECT_EQ(raster_growth_step(c.rate), c.lpm);
    }
    // Line lengths stay fractional: 11025 · 60 / 120 = 5512.5, not rounded.
    EXPECT_EQ(nominal_samples_per_line(11025.0, LineRate::Lpm120), 5512.5);
    // Only the six listed rates exist: index 6 and 150 LPM give no rate.
    EXPECT_EQ(line_rate_from_index(6), std::nullopt);
    EXPECT_EQ(line_rate_from_lines_per_minute(150), std::nullopt);
}

TEST(Ioc, WidthsAndByteForm) {
    // The widths are 576π ≈ 1809.6 and 288π ≈ 904.8, rounded.
    EXPECT_EQ(width(Ioc::Ioc576), 1810u);
    EXPECT_EQ(width(Ioc::Ioc288), 905u);
    EXPECT_EQ(ioc_to_byte(Ioc::Ioc576), 0);
    EXPECT_EQ(ioc_to_byte(Ioc::Ioc288), 1);
    // "No IOC selected" has its own byte, 2, so it survives the round trip below; any other byte
    // such as 200 is refused.
    EXPECT_EQ(ioc_to_byte(std::nullopt), 2);
    for (std::uint8_t b : {0, 1, 2}) EXPECT_EQ(ioc_to_byte(ioc_from_byte(b)), b);
    EXPECT_EQ(ioc_from_byte(200), std::nullopt);
}

TEST(ReceiverState, TagsAndLines) {
    const ReceiverState states[] = {Idle{},      Starting{Ioc::Ioc288},
                                    Phasing{},   Imaging{7},
                                    Complete{8}, Stopped{StopReason::LimitReached, 9}};
    // Tags follow the array order 0 to 5; only Complete and Stopped count as ended, and only
    // Imaging onwards carry a line count.
    for (std::uint8_t tag = 0; tag < 6; ++tag) {
        EXPECT_EQ(state_tag(states[tag]), tag);
        EXPECT_EQ(is_ended(states[tag]), tag >= 4);
        EXPECT_EQ(state_lines(states[tag]).has_value(), tag >= 3);
    }
    EXPECT_EQ(state_lines(states[5]), 9u);
}

}  // namespace
