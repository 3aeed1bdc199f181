#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "reception.hpp"

namespace wefax {
namespace {

using testing::config_for;
using testing::measure;
using testing::receive;

struct Reception {
    std::uint32_t sample_rate;
    int ioc;
    int lpm;
    std::optional<double> snr_db;
    double min_correlation;
};

std::string name_of(const Reception& r) {
    return std::to_string(r.sample_rate) + " Hz, IOC " + std::to_string(r.ioc) + ", " +
           std::to_string(r.lpm) + " LPM" +
           (r.snr_db ? ", " + std::to_string(static_cast<int>(*r.snr_db)) + " dB" : "");
}

// The demodulator's 1800 Hz smoothing softens the sharp edges of the chart; these bounds sit
// just below what it allows.
const Reception RECEPTIONS[] = {
    {8000, 576, 120, std::nullopt, 0.95},
    {11025, 576, 60, std::nullopt, 0.95},
    {22050, 576, 240, std::nullopt, 0.90},
    {6000, 576, 240, std::nullopt, 0.90},  // pixels shorter than a sample
    {48000, 576, 120, std::nullopt, 0.95},
    {11025, 288, 120, std::nullopt, 0.98},
    {48000, 288, 60, std::nullopt, 0.98},
    {11025, 576, 120, 10.0, 0.90},
};

TEST(Reception, CompleteTransmissionsDecodeToTheChartSent) {
    for (const Reception& r : RECEPTIONS) {
        SCOPED_TRACE(name_of(r));
        testsig::SignalParams p;
        p.sample_rate = r.sample_rate;
        p.lines_per_minute = r.lpm;
        p.snr_db = r.snr_db;
        p.line_offset = 0.37;
        const int width = r.ioc == 576 ? 1810 : 905;
        const auto tx = testsig::standard_transmission(p, r.ioc, testsig::test_chart(width, 200),
                                                       4.0, 22.0, 4.0);

        ReceiverConfig config = config_for(r.ioc);
        config.line_rate =
            r.lpm == 120 ? LineRate::Lpm60 : LineRate::Lpm120;  // detection must find it
        const Receiver rx = receive(tx.samples, r.sample_rate, config);
        ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
        const auto [ioc, rate] = rx.current_format();
        EXPECT_EQ(ioc, r.ioc == 576 ? Ioc::Ioc576 : Ioc::Ioc288);
        EXPECT_EQ(lines_per_minute(rate), static_cast<std::uint32_t>(r.lpm));

        const auto m = measure(rx, tx);
        EXPECT_GE(m.match.rows, 190U);
        EXPECT_GE(m.match.correlation, r.min_correlation);
        EXPECT_LE(std::abs(m.match.shift), 1);  // the line start
        EXPECT_LE(std::abs(m.drift), 2.0);
    }
}

TEST(Reception, WithoutAutomaticStartPhasingBeginsWithTheFirstBlock) {
    testsig::SignalParams p;
    p.sample_rate = 11025;
    p.line_offset = 0.6;
    const auto tx = testsig::TransmissionBuilder(p)
                        .add_phasing(40)
                        .add_image(testsig::test_chart(1810, 200))
                        .add_stop_tone(4.0)
                        .render();
    ReceiverConfig config = config_for(576);
    config.auto_start = false;
    const Receiver rx = receive(tx.samples, p.sample_rate, config);
    ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
    const auto m = measure(rx, tx);
    EXPECT_GE(m.match.correlation, 0.95);
    EXPECT_LE(std::abs(m.match.shift), 1);
}

// What a short-wave receiver delivers: two-path fading breaks the APT tones into short runs,
// static crashes cut into them; the transmission must still start, stop and draw its chart,
// and phasing lines that crashes have greyed for a second or two are still phasing.
TEST(Reception, FadedAndCrackledTransmissionsStartAndStop) {
    struct Case {
        const char* name;
        std::optional<testsig::Fading> fading;
        std::optional<testsig::StaticCrashes> crashes;
        std::uint64_t seed;
        double min_correlation;
    };
    const Case cases[] = {
        {"fading 1 Hz / 2 ms", testsig::Fading{.spread_hz = 1.0, .delay_ms = 2.0}, {}, 2, 0.8},
        {"fading 2 Hz / 2 ms", testsig::Fading{.spread_hz = 2.0, .delay_ms = 2.0}, {}, 1, 0.8},
        {"static crashes 5/s at 30x", {}, testsig::StaticCrashes{}, 1, 0.75},
        {"static crashes, two greyed seconds in phasing", {}, testsig::StaticCrashes{}, 6, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsig::SignalParams p;
        p.sample_rate = 11025;
        p.snr_db = 20.0;
        p.fading = c.fading;
        p.crashes = c.crashes;
        p.seed = p.channel_seed = c.seed;
        p.line_offset = 0.3;
        p.clock_error_ppm = 20.0;
        const auto tx = testsig::TransmissionBuilder(p)
                            .add_start_tone(576, 4.0)
                            .add_phasing(50)
                            .add_image(testsig::test_chart(1810, 120))
                            .add_stop_tone(5.0)
                            .add_silence(10.0)
                            .render();
        const Receiver rx = receive(tx.samples, p.sample_rate, config_for(576));
        ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
        const auto m = measure(rx, tx);
        EXPECT_LE(m.first_row, 0);  // no phasing lines above the chart
        EXPECT_LE(rx.raster()->rows, static_cast<std::uint64_t>(120 + m.first_row + 10));
        EXPECT_GE(m.match.rows, 110U);
        EXPECT_GE(m.match.correlation, c.min_correlation);
        EXPECT_LE(std::abs(m.drift), 10.0);
    }
}

// Two-path fading moves the phasing pulse between the paths from block to block, so the
// pulses say little about the line length, and it blurs the quarters of a row apart, so slant
// estimates that ask them to agree are rarely made: the clock drift must still come out.
TEST(Reception, FadingLeavesNoSlant) {
    struct Case {
        const char* name;
        std::uint64_t seed;
        double ppm;
    };
    const Case cases[] = {
        {"pulses scattered: nominal line length", 9, 40.0},
        {"pulses lined up by chance: a slope 40 ppm off", 1, -20.0},
        {"pulses within 2 pixels of a line 100 ppm off", 23, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsig::SignalParams p;
        p.sample_rate = 11025;
        p.snr_db = 20.0;
        p.fading = testsig::Fading{.spread_hz = 2.0, .delay_ms = 2.0};
        p.seed = p.channel_seed = c.seed;
        p.line_offset = std::fmod(0.13 + 0.37 * static_cast<double>(c.seed), 1.0);
        p.clock_error_ppm = c.ppm;
        const auto tx = testsig::TransmissionBuilder(p)
                            .add_start_tone(576, 4.0)
                            .add_phasing(testsig::lines_in(25.0, p))
                            .add_image(testsig::test_chart(1810, 200))
                            .add_stop_tone(5.0)
                            .add_silence(5.0)
                            .render();
        ReceiverConfig config;
        const Receiver rx = receive(tx.samples, p.sample_rate, config);
        ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
        const auto m = measure(rx, tx);
        EXPECT_GE(m.match.correlation, 0.85);
        // Uncorrected, 40 ppm leave about 14 pixels between the first and the last 50 rows.
        EXPECT_LE(std::abs(m.drift), 8.0);
    }
}

// A receiver tuned off the station moves black and white alike: the offset is measured from
// phasing's black, and neither the phasing test nor the grey levels are fooled by it.
TEST(Reception, MistunedReceiverGivesACleanChartAndItsOffset) {
    for (const double offset : {-300.0, 0.0, 210.0, 300.0}) {
        SCOPED_TRACE(offset);
        testsig::SignalParams p;
        p.sample_rate = 11025;
        p.snr_db = 30.0;
        p.tuning_offset_hz = offset;
        p.line_offset = 0.4;
        const auto tx =
            testsig::standard_transmission(p, 576, testsig::test_chart(1810, 100), 4.0, 25.0, 4.0);
        const Receiver rx = receive(tx.samples, p.sample_rate, config_for(576));
        ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
        ASSERT_TRUE(rx.tuning_offset().has_value());
        EXPECT_NEAR(*rx.tuning_offset(), offset, 3.0);
        const auto m = measure(rx, tx);
        EXPECT_LE(m.first_row, 0);  // no phasing lines above the chart
        EXPECT_GE(m.match.correlation, 0.97);
        EXPECT_LE(std::abs(m.drift), 2.0);
    }
}

// Under noise the offset of a station heard 300 Hz low is not found, and its chart's greys read
// as black: phasing still ends where the chart begins, not at the longest phasing.
TEST(Reception, AStationHeardLowThroughNoiseEndsPhasingWhereTheChartBegins) {
    testsig::SignalParams p;
    p.sample_rate = 11025;
    p.snr_db = 15.0;
    p.tuning_offset_hz = -300.0;
    p.line_offset = 0.4;
    const auto tx =
        testsig::standard_transmission(p, 576, testsig::test_chart(1810, 100), 4.0, 25.0, 4.0);
    const Receiver rx = receive(tx.samples, p.sample_rate, config_for(576));
    ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
    EXPECT_FALSE(rx.tuning_offset().has_value());
    const auto m = measure(rx, tx);
    EXPECT_LE(m.first_row, 0);
    EXPECT_GE(m.first_row, -6);  // the two seconds that tell content from phasing, and no more
}

// Line-clock errors: corrected by the phasing fit with normal phasing, and by slant tracking
// and the final refinement when phasing is too short for a drift measurement.
TEST(Reception, LineClockErrorsAreCorrected) {
    struct Case {
        double ppm;
        double phasing_seconds;
        bool tracking;
    };
    const Case cases[] = {
        {100.0, 25.0, true}, {-100.0, 25.0, true}, {100.0, 8.0, true},
        {-100.0, 8.0, true}, {100.0, 8.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ppm) + " ppm, " + std::to_string(c.phasing_seconds) + " s" +
                     (c.tracking ? "" : ", no tracking"));
        testsig::SignalParams p;
        p.sample_rate = 11025;
        p.clock_error_ppm = c.ppm;
        p.line_offset = 0.21;
        const auto tx = testsig::standard_transmission(p, 576, testsig::test_chart(1810, 220), 4.0,
                                                       c.phasing_seconds, 4.0);
        const Receiver rx = receive(tx.samples, p.sample_rate, config_for(576, c.tracking));
        ASSERT_TRUE(std::holds_alternative<Complete>(rx.state()));
        const auto m = measure(rx, tx);
        EXPECT_GE(m.match.rows, 190U);
        if (c.tracking) {
            EXPECT_LE(std::abs(m.drift), 2.0);
            EXPECT_GE(m.match.correlation, 0.9);
        } else {
            // Uncorrected: 1810 pixels x 100 ppm per line over the 166 lines between the middles
            // of the first and the last 50 rows; the chart's plain margins pull the measured
            // middles inward a little.
            const double implied = 1810.0 * c.ppm * 1e-6 * static_cast<double>(m.match.rows - 50);
            EXPECT_NEAR(m.drift, implied, 0.2 * std::abs(implied));
        }
    }
}

// Leaning content (contours, coastlines) fools the slant estimate; a clock measured over the
// phasing blocks must not be bent by it.
TEST(Reception, MapLikeChartStaysStraightWithTracking) {
    testsig::SignalParams p;
    p.sample_rate = 11025;
    p.line_offset = 0.5;
    const auto tx =
        testsig::standard_transmission(p, 576, testsig::map_chart(1810, 300, 7), 4.0, 25.0, 4.0);
    const Receiver on = receive(tx.samples, p.sample_rate, config_for(576, true));
    const Receiver off = receive(tx.samples, p.sample_rate, config_for(576, false));
    const auto m_on = measure(on, tx);
    const auto m_off = measure(off, tx);
    EXPECT_LE(std::abs(m_on.drift - m_off.drift), 2.0);
    EXPECT_LE(std::abs(m_on.drift), 2.0);
    EXPECT_EQ(on.line_clock()->samples_per_line, off.line_clock()->samples_per_line);
}

// Below the fit gate (too few block pulses for a measured clock) tracking stays on; leaning
// map content must still not bend the chart further than no tracking leaves it.
TEST(Reception, MapLikeChartWithWeakPhasingFitIsNotBentByTracking) {
    struct Case {
        int lpm;
        double phasing_seconds;
        double ppm;
        std::optional<double> snr_db;
        std::size_t rows;
        std::uint64_t map_seed;
        std::uint64_t noise_seed = 1;
    };
    const Case cases[] = {
        {60, 30.0, 0.0, std::nullopt, 300, 11},  // three block pulses at fit time
        {60, 30.0, -30.0, 15.0, 300, 11},
        {120, 8.0, 100.0, std::nullopt, 300, 11},  // tuned in late: two block pulses
        // Contours that lean alike over three quarters of the row for a while: their estimate
        // lies far beyond 60 ppm of the fitted clock.
        {120, 14.0, 100.0, std::nullopt, 400, 7},
        // Once in a long map they lean alike by 31 ppm: within the fit's 60 ppm, yet seen by
        // one check only.
        {60, 30.0, -30.0, 15.0, 600, 24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lpm) + " LPM, " + std::to_string(c.phasing_seconds) + " s, " +
                     std::to_string(c.ppm) + " ppm" + (c.snr_db ? ", noisy" : "") + ", map " +
                     std::to_string(c.map_seed));
        testsig::SignalParams p;
        p.sample_rate = 11025;
        p.lines_per_minute = c.lpm;
        p.clock_error_ppm = c.ppm;
        p.snr_db = c.snr_db;
        p.seed = c.noise_seed;
        p.line_offset = 0.5;
        const auto tx = testsig::standard_transmission(
            p, 576, testsig::map_chart(1810, c.rows, c.map_seed), 4.0, c.phasing_seconds, 4.0);
        ReceiverConfig on = config_for(576, true);
        ReceiverConfig off = config_for(576, false);
        on.line_rate = off.line_rate = c.lpm == 60 ? LineRate::Lpm60 : LineRate::Lpm120;
        const auto m_on = measure(receive(tx.samples, p.sample_rate, on), tx);
        const auto m_off = measure(receive(tx.samples, p.sample_rate, off), tx);
        EXPECT_GE(m_on.match.rows, c.rows - 10);
        EXPECT_LE(std::abs(m_on.drift - m_off.drift), 3.0)
            << "on " << m_on.drift << ", off " << m_off.drift;
    }
}

}  // namespace
}  // namespace wefax
