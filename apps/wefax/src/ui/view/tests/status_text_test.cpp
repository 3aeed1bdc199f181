/*
 * Checks the plain text and layout helpers behind the status row and the toolbar: the tone marks
 * and colours, the state labels in English and Japanese, the tuning label, the meter fractions,
 * the sharing-out of the status row and the slant readout. Each test runs a table of cases through
 * one function and compares the result with the expected string or number, so no GUI is drawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/snapshot_data.hpp"
#include "ui/view/status_indicators.hpp"
#include "ui/view/toolbar.hpp"

namespace app {
namespace {

using shell::Language;

// Error and Confirmation put their mark and a blank before the text; Progress has an empty mark,
// so its text comes back unchanged. The three colours must also differ pairwise.
TEST(StatusMessage, EachToneHasItsOwnColourAndMark) {
    EXPECT_EQ(shown_status_message("The chart could not be saved: x", StatusTone::Error),
              "⚠ The chart could not be saved: x");
    EXPECT_EQ(shown_status_message("Saved: /a.png", StatusTone::Confirmation), "✔ Saved: /a.png");
    EXPECT_EQ(shown_status_message("Reading: /a.wav", StatusTone::Progress), "Reading: /a.wav");
    const Rgb error = tone_style(StatusTone::Error).color;
    const Rgb done = tone_style(StatusTone::Confirmation).color;
    const Rgb busy = tone_style(StatusTone::Progress).color;
    EXPECT_NE(error, done);
    EXPECT_NE(error, busy);
    EXPECT_NE(done, busy);
    // A plain text is reported as a failure unless it says otherwise.
    const StatusMessage plain = std::string("The folder could not be opened");
    // The implicit constructor's default tone is Error, so a bare string becomes a failure
    // message.
    EXPECT_EQ(plain.tone, StatusTone::Error);
}

TEST(StateLabel, TextsAndColoursByStateAndFormat) {
    const auto en = shell::build_localizer(Language::En);
    const auto ja = shell::build_localizer(Language::Ja);
    struct Case {
        const shell::Localizer* localizer;
        std::uint64_t state, lines;
        std::uint8_t ioc, lpm;
        const char* text;
        Rgb color;
    };
    // In these cases the IOC byte 0 gives IOC 576 and 1 gives IOC 288, and the LPM byte 0..5 gives
    // 60, 90, 100, 120, 180 and 240 LPM. The IOC_NONE_BYTE cases expect a label with no format
    // part, and "· N lines" appears only when the line count is above zero.
    const Case cases[] = {
        {&en, 0, 0, wefax::IOC_NONE_BYTE, 0, "LISTENING", {160, 160, 160}},
        {&en, 1, 0, wefax::IOC_NONE_BYTE, 3, "START TONE", {224, 192, 64}},
        {&en, 2, 0, 0, 3, "PHASING · IOC 576 / 120 LPM", {224, 192, 64}},
        {&en, 3, 345, 1, 0, "RECEIVING · IOC 288 / 60 LPM · 345 lines", {96, 208, 112}},
        // Imaging without a line yet keeps to the format.
        {&en, 3, 0, 0, 5, "RECEIVING · IOC 576 / 240 LPM", {96, 208, 112}},
        {&en, 4, 1234, 0, 1, "COMPLETE · IOC 576 / 90 LPM · 1234 lines", {112, 176, 240}},
        {&en, 5, 7, 1, 4, "STOPPED · IOC 288 / 180 LPM · 7 lines", {224, 128, 112}},
        {&ja, 3, 345, 1, 2, "受信中 · IOC 288 / 100 LPM · 345 行", {96, 208, 112}},
        {&ja, 0, 0, wefax::IOC_NONE_BYTE, 0, "待機中", {160, 160, 160}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(state_label_text(*c.localizer, c.state, c.lines, chart_format(c.ioc, c.lpm)),
                  c.text);
        // The colour is looked up by state tag alone: Starting and Phasing share the same yellow.
        EXPECT_EQ(state_style(c.state).color, c.color) << c.text;
    }
}

TEST(TuningLabel, InStepsOfTenHertzWithItsSign) {
    const auto en = shell::build_localizer(Language::En);
    const auto ja = shell::build_localizer(Language::Ja);
    struct Case {
        const shell::Localizer* localizer;
        double offset;
        const char* text;
    };
    // The offset is rounded to the nearest 10 Hz with halves away from zero (205 gives +210, -205
    // gives -210). -3 rounds to a negative zero, which is shown as "+0".
    const Case cases[] = {
        {&en, 212.4, "tuned +210 Hz"},    {&en, -296.0, "tuned -300 Hz"},
        {&en, 205.0, "tuned +210 Hz"},    {&en, -205.0, "tuned -210 Hz"},
        {&en, -3.0, "tuned +0 Hz"},  // no minus sign on a zero
        {&ja, 212.4, "同調ずれ +210 Hz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tuning_label_text(*c.localizer, c.offset), c.text) << c.offset;
    }
}

// The APT meter takes the largest of levels[1..3] and clamps it to 0..1. In {0.9, 0.2, 1.7, -0.1}
// the 1.7 wins and is clamped to 1. When all three are negative the result is 0, and NaN entries
// are skipped rather than spreading.
TEST(Meters, AptTakesTheStrongestToneAndSignalIsClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(apt_meter_fraction({0.9F, 0.2F, 1.7F, -0.1F}), 1.0F);
    EXPECT_EQ(apt_meter_fraction({0.9F, -0.2F, -1.0F, -0.1F}), 0.0F);
    EXPECT_EQ(apt_meter_fraction({0.0F, nan, 0.25F, nan}), 0.25F);
    EXPECT_EQ(apt_meter_fraction({0.0F, 0.4F, 0.1F, 0.3F}), 0.4F);  // signal level not counted

    EXPECT_FLOAT_EQ(signal_meter_fraction({0.537F, 0, 0, 0}), 0.537F);
    // 0.537 is 53.7 per cent, truncated to "53%" rather than rounded to 54.
    EXPECT_EQ(signal_meter_text(signal_meter_fraction({0.537F, 0, 0, 0})), "53%");
    EXPECT_EQ(signal_meter_fraction({1.5F, 0, 0, 0}), 1.0F);
    EXPECT_EQ(signal_meter_fraction({-0.5F, 0, 0, 0}), 0.0F);
    // A NaN signal level reads as an empty meter.
    EXPECT_EQ(signal_meter_fraction({nan, 0, 0, 0}), 0.0F);
    EXPECT_EQ(signal_meter_text(1.0F), "100%");
}

// With these items, 218 pixels go to the fixed parts. The meters at 72 each bring it to 362, and 1
// more for the message gives 363. At 330 each meter gets (330 - 218 - 1) / 2 = 55.5. At 266 that
// share would be 23.5, below min_meter 24, so the meters and their labels go. That leaves state
// 100 + two gaps of 8 + one separator = 117, and the message gets 266 - 117 = 149.
TEST(StatusRow, StateLabelWholeThenMetersThenTheMessage) {
    // 100 state, 40 + 20 labels, 7 gaps of 8, 2 separators of 1: 218 besides meters and message.
    const StatusRowItems items{.state = 100.0F,
                               .signal_label = 40.0F,
                               .apt_label = 20.0F,
                               .spacing = 8.0F,
                               .separator = 1.0F,
                               .meter = 72.0F,
                               .min_meter = 24.0F};
    struct Case {
        float available, message, meter;
    };
    const Case cases[] = {
        {600.0F, 238.0F, 72.0F},  // everything at its width, the message takes the rest
        {363.0F, 1.0F, 72.0F},    // room for both meters and nothing else
        {330.0F, 1.0F, 55.5F},    // the meters shrink
        {267.0F, 1.0F, 24.0F},
        {266.0F, 149.0F, 0.0F},  // narrower than that: the meters go, the message has the rest
        {100.0F, 1.0F, 0.0F},    // too narrow for the state label itself
    };
    for (const Case& c : cases) {
        const StatusRowLayout layout = layout_status_row(c.available, items);
        // EXPECT_FLOAT_EQ because the shared-out widths such as 55.5 are fractional.
        EXPECT_FLOAT_EQ(layout.message, c.message) << c.available;
        EXPECT_FLOAT_EQ(layout.meter, c.meter) << c.available;
    }

    // A tuning offset of 50 beside the state takes a separator and two gaps more (67), with or
    // without the meters.
    StatusRowItems tuned = items;
    // The tuning item adds 50 + 1 separator + 2 gaps of 8 = 67. For example, 600 - 362 - 67 = 171
    // for the message, and the meterless case at 333 again leaves 149.
    tuned.tuning = 50.0F;
    const Case with_tuning[] = {
        {600.0F, 171.0F, 72.0F},
        {430.0F, 1.0F, 72.0F},
        {333.0F, 149.0F, 0.0F},
    };
    for (const Case& c : with_tuning) {
        const StatusRowLayout layout = layout_status_row(c.available, tuned);
        EXPECT_FLOAT_EQ(layout.message, c.message) << c.available;
        EXPECT_FLOAT_EQ(layout.meter, c.meter) << c.available;
    }
}

TEST(SlantReadout, PartsPerMillionAgainstTheNominalLine) {
    struct Case {
        std::optional<double> rate;
        std::uint8_t ioc, lpm;
        std::optional<double> period;
        const char* text;
    };
    // At 48000 Hz and 120 LPM (LPM byte 3) the nominal line is 24000 samples, so 24000.24 is +10
    // ppm. The IOC does not enter the nominal period. A zero sample rate gives no valid nominal
    // period, so it yields "— ppm" like a missing value does.
    const Case cases[] = {
        {48000.0, 0, 3, 24000.24, "+10 ppm"},
        {48000.0, 0, 3, 23999.76, "-10 ppm"},
        {48000.0, 1, 3, 24000.0, "+0 ppm"},
        {48000.0, 0, 3, 24000.0 * (1.0 - 0.3e-6), "+0 ppm"},  // rounds to zero: no minus sign
        {48000.0, 0, 3, 24000.0 * (1.0 - 0.7e-6), "-1 ppm"},
        {11025.0, 1, 0, 11025.0 * (1.0 + 12.4e-6), "+12 ppm"},
        {48000.0, 0, 3, std::nullopt, "— ppm"},  // no line clock yet
        {48000.0, wefax::IOC_NONE_BYTE, 3, 24000.0, "— ppm"},
        {std::nullopt, 0, 3, 24000.0, "— ppm"},  // neither capture nor a file
        {0.0, 0, 3, 24000.0, "— ppm"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slant_readout(c.rate, chart_format(c.ioc, c.lpm), c.period), c.text);
    }
}

}  // namespace
}  // namespace app
