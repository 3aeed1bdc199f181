#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "receiver_test_access.hpp"
#include "wefax/receiver.hpp"

namespace wefax {
namespace {

using A = ReceiverTestAccess;

Receiver make_receiver(std::uint32_t rate, ReceiverConfig config = {}) {
    auto r = Receiver::create(rate, config);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
}

// Starts imaging on the nominal clock of `rate`, row 0 at `epoch`.
void image_from(Receiver& rx, LineRate rate, double epoch = 0.0, std::uint64_t pulses = 0) {
    const LineClockFit fit{epoch, nominal_samples_per_line(rx.sample_rate(), rate), Ioc::Ioc576,
                           rate, pulses};
    ASSERT_TRUE(rx.start_imaging(fit, 0).has_value());
}

std::vector<std::uint8_t> row_of(const Receiver& rx, std::uint64_t row) {
    const auto r = rx.raster()->row(row);
    return {r.begin(), r.end()};
}

TEST(Decode, PixelsAverageTheMiddleOfTheirTime) {
    struct Case {
        std::uint32_t sample_rate;
        LineRate rate;
        double hz_per_sample;  // sample k carries 1500 + k * step Hz
        std::uint8_t pixel0, pixel1;
    };
    const Case cases[] = {
        // 13.26 samples per pixel: pixel 0 is the mean of samples 3..10, pixel 1 of 16..24.
        {48000, LineRate::Lpm120, 10.0, 21, 64},
        // 0.83 samples per pixel: each pixel is one sample, 0 and 1.
        {6000, LineRate::Lpm240, 40.0, 0, 13},
    };
    for (const Case& c : cases) {
        Receiver rx = make_receiver(c.sample_rate);
        image_from(rx, c.rate);
        const auto line = static_cast<std::size_t>(nominal_samples_per_line(c.sample_rate, c.rate));
        std::vector<float> samples(line + 1, 1500.0F);
        for (std::size_t k = 0; k < 30; ++k) {
            samples[k] = static_cast<float>(1500.0 + static_cast<double>(k) * c.hz_per_sample);
        }
        const auto decoded = rx.decode(samples, 0);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->first, ReceiverState{Imaging{1}});
        const auto row = row_of(rx, 0);
        EXPECT_EQ(row[0], c.pixel0) << c.sample_rate;
        EXPECT_EQ(row[1], c.pixel1) << c.sample_rate;
        EXPECT_LE(A::ring_length(rx), 3 * line);
    }
}

TEST(Decode, GreyMappingAndInversion) {
    struct Case {
        float hz;
        std::uint8_t grey, inverted;
    };
    const Case cases[] = {{1500.0F, 0, 255},
                          {1900.0F, 128, 127},
                          {2300.0F, 255, 0},
                          {1400.0F, 0, 255},
                          {2450.0F, 255, 0}};
    for (const Case& c : cases) {
        for (const bool inverted : {false, true}) {
            ReceiverConfig config;
            config.inverted = inverted;
            Receiver rx = make_receiver(6000, config);
            image_from(rx, LineRate::Lpm240);
            const std::vector<float> samples(1501, c.hz);
            ASSERT_TRUE(rx.decode(samples, 0).has_value());
            const auto row = row_of(rx, 0);
            const std::uint8_t want = inverted ? c.inverted : c.grey;
            EXPECT_TRUE(
                std::all_of(row.begin(), row.end(), [&](std::uint8_t p) { return p == want; }))
                << c.hz << (inverted ? " inverted" : "") << " got " << int{row[0]};
        }
    }
}

TEST(Decode, APhaseShiftRightBeforeTheFirstRowEndsKeepsDecoding) {
    // Moving the line start earlier puts row 0 ahead of the first retained sample; those
    // pixels take that sample instead of ending the reception.
    struct Case {
        std::uint32_t sample_rate;
        LineRate rate;
    };
    for (const Case c : {Case{8000, LineRate::Lpm120}, Case{6000, LineRate::Lpm240}}) {
        Receiver rx = make_receiver(c.sample_rate);
        image_from(rx, c.rate, 100.0);
        const auto line = static_cast<std::size_t>(nominal_samples_per_line(c.sample_rate, c.rate));
        std::vector<float> samples(100 + 3 * line, 1500.0F);
        std::fill(samples.begin() + 100, samples.begin() + 110, 2300.0F);
        const std::size_t half = 100 + line / 2;
        ASSERT_TRUE(rx.decode(std::span(samples).first(half), 0).has_value());
        ASSERT_TRUE(rx.shift_phase(-16));
        const auto decoded = rx.decode(std::span(samples).subspan(half), half);
        ASSERT_TRUE(decoded.has_value()) << c.sample_rate << ": " << to_string(decoded.error());
        EXPECT_EQ(decoded->first, ReceiverState{Imaging{3}});
        const auto row = row_of(rx, 0);
        EXPECT_EQ(row[0], 255U) << c.sample_rate;
        EXPECT_EQ(row[line / 2 % 1810], 0U) << c.sample_rate;
    }
}

TEST(Decode, StopsWhenTheNextRowWouldPassTheHeightLimit) {
    Receiver rx = make_receiver(6000);
    image_from(rx, LineRate::Lpm120);
    EXPECT_EQ(rx.raster()->height_limit, 3600U);
    A::raster(rx)->height_limit = 3;  // the same check as at 3600 rows, without the 18 minutes

    const std::vector<float> samples(5 * 3000, 1900.0F);
    const auto decoded = rx.decode(samples, 0);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->first, (ReceiverState{Stopped{StopReason::LimitReached, 3}}));
    EXPECT_EQ(decoded->second, 4U * 3000U);  // the sample on which row 4 fell due ends it
    EXPECT_EQ(rx.raster()->rows, 3U);
    EXPECT_EQ(rx.decode(samples, 4 * 3000).error(), ReceiverError{AlreadyEnded{}});
}

TEST(Decode, BlocksMustContinueUntilAFormatIsSelected) {
    Receiver rx = make_receiver(8000);
    const std::vector<float> block(4096, 1900.0F);
    ASSERT_TRUE(rx.decode(block, 0).has_value());
    EXPECT_EQ(rx.decode(block, 5000).error(), (ReceiverError{UnexpectedBlockStart{4096, 5000}}));
    const auto empty = rx.decode({}, 4096);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->second, 0U);

    ASSERT_TRUE(rx.select_format(Ioc::Ioc288, LineRate::Lpm60, 9000).has_value());
    EXPECT_EQ(rx.state(), ReceiverState{Phasing{}});
    EXPECT_EQ(rx.current_format(),
              (std::pair<std::optional<Ioc>, LineRate>{Ioc::Ioc288, LineRate::Lpm60}));
    EXPECT_TRUE(rx.decode(block, 9000).has_value());  // any start, once
    EXPECT_EQ(rx.decode(block, 1).error(), (ReceiverError{UnexpectedBlockStart{9000 + 4096, 1}}));
}

TEST(ToneEvents, DriveTheStatesOnlyWhereTheyMayAndWhenEnabled) {
    ReceiverConfig off;
    off.auto_start = false;
    off.auto_stop = false;
    Receiver manual = make_receiver(8000, off);
    ASSERT_TRUE(manual.apply_tone_event({ToneEventKind::StartTone, Ioc::Ioc288, 10}).has_value());
    EXPECT_EQ(manual.state(), ReceiverState{Idle{}});
    image_from(manual, LineRate::Lpm120);
    ASSERT_TRUE(manual.apply_tone_event({ToneEventKind::StopTone, Ioc::Ioc576, 20}).has_value());
    EXPECT_EQ(manual.state(), ReceiverState{Imaging{0}});

    Receiver rx = make_receiver(8000);
    ASSERT_TRUE(rx.apply_tone_event({ToneEventKind::StartToneEnded, Ioc::Ioc576, 5}).has_value());
    EXPECT_EQ(rx.state(), ReceiverState{Idle{}});
    ASSERT_TRUE(rx.apply_tone_event({ToneEventKind::StartTone, Ioc::Ioc288, 10}).has_value());
    EXPECT_EQ(rx.state(), ReceiverState{Starting{Ioc::Ioc288}});
    ASSERT_TRUE(rx.apply_tone_event({ToneEventKind::StartToneEnded, Ioc::Ioc576, 99}).has_value());
    EXPECT_EQ(rx.state(), ReceiverState{Phasing{}});
    EXPECT_EQ(A::phasing_start(rx), 100U);
    EXPECT_EQ(A::phasing_ioc(rx), Ioc::Ioc288);
    ASSERT_TRUE(A::candidates(rx).has_value());
    EXPECT_EQ(A::candidates(rx)->size(), 6U);
    EXPECT_EQ(A::candidates(rx)->front().sums.size(), 905U);
    // The IOC in effect stays the configured one until a fit replaces it.
    EXPECT_EQ(rx.current_format().first, Ioc::Ioc576);

    image_from(rx, LineRate::Lpm120);
    ASSERT_TRUE(rx.apply_tone_event({ToneEventKind::StopTone, Ioc::Ioc576, 200}).has_value());
    EXPECT_EQ(rx.state(), ReceiverState{Complete{0}});
}

TEST(RequestStop, EndsAnyReceptionOnce) {
    Receiver rx = make_receiver(8000);
    rx.request_stop();
    EXPECT_EQ(rx.state(), (ReceiverState{Stopped{StopReason::Requested, 0}}));
    EXPECT_EQ(rx.select_format(Ioc::Ioc576, LineRate::Lpm120, 0).error(),
              ReceiverError{AlreadyEnded{}});

    Receiver done = make_receiver(8000);
    image_from(done, LineRate::Lpm120);
    ASSERT_TRUE(done.apply_tone_event({ToneEventKind::StopTone, Ioc::Ioc576, 0}).has_value());
    done.request_stop();
    EXPECT_EQ(done.state(), ReceiverState{Complete{0}});
}

// Phasing lines as demodulated frequencies: black with a white pulse over the first 5 %.
std::vector<float> phasing_lines(double samples_per_line, std::size_t samples,
                                 double pulse_at = 0.3) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / samples_per_line + (1.0 - pulse_at);
        out[i] = t - std::floor(t) < 0.05 ? 2300.0F : 1500.0F;
    }
    return out;
}

TEST(Phasing, NoFitIsTriedWhilePhasingGoesOnUntilTheLongestPhasing) {
    ReceiverConfig config;
    config.auto_start = false;
    Receiver rx = make_receiver(6000, config);
    ASSERT_TRUE(rx.select_format(Ioc::Ioc576, LineRate::Lpm240, 0).has_value());
    const std::size_t at_45s = 45 * 6000;
    const auto lines = phasing_lines(1500.0, at_45s + 10);
    auto decoded = rx.decode(std::span(lines).first(at_45s), 0);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->first, ReceiverState{Phasing{}});
    decoded = rx.decode(std::span(lines).subspan(at_45s), at_45s);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(rx.state(), ReceiverState{Imaging{0}});
    ASSERT_TRUE(rx.line_clock().has_value());
    // The pulse at 0.3 of the line fixes the epoch: a line start at or after sample 270000.
    const double epoch = rx.line_clock()->epoch;
    const double phase = std::fmod(epoch - 0.3 * 1500.0, 1500.0);
    EXPECT_LT(std::min(phase, 1500.0 - phase), 1.0);
    EXPECT_GE(epoch, static_cast<double>(at_45s));
    EXPECT_LT(epoch, static_cast<double>(at_45s) + 1500.0);
    EXPECT_NEAR(rx.line_clock()->samples_per_line, 1500.0, 0.01);
}

// After 8 s of phasing, one-second windows black for the given shares: phasing ends after two
// windows under 80 % black only when one of them is under half black, as content is; static
// greys phasing's black no further than that.
TEST(Phasing, EndsOnTwoNonPhasingWindowsOneOfThemContent) {
    struct Case {
        std::vector<double> black;
        bool imaging;
    };
    const Case cases[] = {
        {{0.75, 0.75, 0.7}, false},  // phasing greyed by static crashes
        {{0.3, 0.6}, true},
        {{0.6, 0.3}, true},   // the window that phasing's end cuts in two, then content
        {{0.2, 0.51}, true},  // content, then a dark band
        {{0.3, 0.9, 0.3}, false},
    };
    constexpr std::size_t RATE = 6000;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.black));
        ReceiverConfig config;
        config.auto_start = false;
        Receiver rx = make_receiver(RATE, config);
        ASSERT_TRUE(rx.select_format(Ioc::Ioc576, LineRate::Lpm240, 0).has_value());
        std::vector<float> samples = phasing_lines(1500.0, 8 * RATE);
        for (const double black : c.black) {
            const auto n = static_cast<std::size_t>(black * RATE);
            samples.insert(samples.end(), n, 1500.0F);
            samples.insert(samples.end(), RATE - n, 2300.0F);
        }
        ASSERT_TRUE(rx.decode(samples, 0).has_value());
        EXPECT_EQ(std::holds_alternative<Imaging>(rx.state()), c.imaging);
    }
}

TEST(Phasing, WithoutAPulseTheNominalClockStartsAtTheLongestPhasing) {
    // An IOC 288 start tone with IOC 576 configured, then no pulse in 45 s: imaging starts on
    // the nominal clock with the IOC in effect, 576. At 6000 Hz and 240 LPM the first pixel is
    // the very sample imaging starts on.
    ReceiverConfig config;
    config.infer_lines_per_minute = false;
    config.line_rate = LineRate::Lpm240;
    Receiver rx = make_receiver(6000, config);
    ASSERT_TRUE(rx.apply_tone_event({ToneEventKind::StartTone, Ioc::Ioc288, 0}).has_value());
    ASSERT_TRUE(rx.apply_tone_event({ToneEventKind::StartToneEnded, Ioc::Ioc288, 99}).has_value());
    const std::size_t start = 100 + 45 * 6000;
    std::vector<float> samples(start + 3 * 1500 + 1, 1500.0F);
    const auto decoded = rx.decode(std::span(samples).subspan(100), 100);
    ASSERT_TRUE(decoded.has_value()) << to_string(decoded.error());
    EXPECT_EQ(rx.state(), ReceiverState{Imaging{3}});
    EXPECT_EQ(rx.line_clock(), (LineClock{static_cast<double>(start), 1500.0}));
    EXPECT_EQ(rx.current_format(),
              (std::pair<std::optional<Ioc>, LineRate>{Ioc::Ioc576, LineRate::Lpm240}));
    EXPECT_EQ(rx.raster()->width, 1810U);
}

TEST(StartImaging, BeginsOnTheFirstLineStartAtOrAfterNow) {
    struct Case {
        std::uint64_t now;
        double epoch;
    };
    const Case cases[] = {{900, 1000.0}, {1000, 1000.0}, {1250, 1300.0}};
    for (const Case& c : cases) {
        Receiver rx = make_receiver(8000);
        ASSERT_TRUE(rx.select_format(Ioc::Ioc288, LineRate::Lpm90, 0).has_value());
        const auto epoch =
            rx.start_imaging({1000.0, 100.0, Ioc::Ioc288, LineRate::Lpm90, 0}, c.now);
        ASSERT_TRUE(epoch.has_value());
        EXPECT_DOUBLE_EQ(*epoch, c.epoch);
        EXPECT_EQ(rx.line_clock(), (LineClock{c.epoch, 100.0}));
        EXPECT_EQ(rx.state(), ReceiverState{Imaging{0}});
        EXPECT_FALSE(A::candidates(rx).has_value());
        EXPECT_EQ(A::ring_start(rx), static_cast<std::uint64_t>(c.epoch));
        EXPECT_EQ(rx.raster()->width, 905U);
        EXPECT_EQ(rx.raster()->height_limit, 2700U);
        EXPECT_EQ(rx.raster()->growth, 90U);
    }

    Receiver rx = make_receiver(8000);
    const double nan = std::nan("");
    for (const LineClockFit& bad : {LineClockFit{nan, 100.0, Ioc::Ioc576, LineRate::Lpm120, 0},
                                    LineClockFit{0.0, 0.0, Ioc::Ioc576, LineRate::Lpm120, 0},
                                    LineClockFit{0.0, -1.0, Ioc::Ioc576, LineRate::Lpm120, 0}}) {
        EXPECT_EQ(rx.start_imaging(bad, 10).error(), ReceiverError{InvalidLineClock{}});
    }
    EXPECT_EQ(rx.state(), ReceiverState{Idle{}});
    EXPECT_EQ(rx.raster(), nullptr);
}

// Rows of four dots, one in each quarter of the line, that drift `drift` pixels to the right
// per line on a receiver at 48000 Hz and 240 LPM: the transmitter's line is that much longer
// than the receiver's.
std::vector<float> drifting_dots(std::size_t lines, double drift) {
    const double line = 12000.0 * (1.0 + drift / 1810.0);
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(lines) * line));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / line;
        const double x = std::fmod((t - std::floor(t)) * 1810.0, 1810.0 / 4.0);
        out[i] = (x >= 200.0 && x < 210.0) ? 2300.0F : 1500.0F;
    }
    return out;
}

// Row counts after which the next slant check was scheduled, recorded row by row.
struct SlantRun {
    std::vector<std::uint64_t> next_check;  // index: rows completed
    std::vector<std::uint64_t> hold_off;
    double final_length = 0.0;
};

SlantRun run_slant(std::uint64_t block_pulses, bool tracking, bool slope_rejected = false,
                   double drift = 1.0) {
    ReceiverConfig config;
    config.slant_tracking = tracking;
    Receiver rx = make_receiver(48000, config);
    LineClockFit fit{0.0, 12000.0, Ioc::Ioc576, LineRate::Lpm240, block_pulses};
    fit.slope_rejected = slope_rejected;
    EXPECT_TRUE(rx.start_imaging(fit, 0).has_value());
    const auto samples = drifting_dots(130, drift);
    SlantRun run;
    run.next_check.push_back(0);
    run.hold_off.push_back(0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_TRUE(rx.decode(std::span(samples).subspan(i, 1), i).has_value());
        if (A::rows_completed(rx) == run.next_check.size()) {
            run.next_check.push_back(A::next_slant_check(rx));
            run.hold_off.push_back(A::slant_hold_off(rx));
        }
    }
    run.final_length = rx.line_clock()->samples_per_line;
    return run;
}

TEST(SlantTracking, ChecksFromRow64Every16RowsAndHoldsOffAfterACorrection) {
    const SlantRun run = run_slant(0, true);
    ASSERT_GE(run.next_check.size(), 113U);
    EXPECT_EQ(run.next_check[63], 0U);
    EXPECT_EQ(run.next_check[64], 80U);
    EXPECT_EQ(run.hold_off[64], 96U);    // the drift was corrected at row 64
    EXPECT_EQ(run.next_check[80], 80U);  // held off
    EXPECT_EQ(run.next_check[96], 112U);
    EXPECT_EQ(run.hold_off[96], 96U);  // the clock is right now: no correction
    EXPECT_EQ(run.next_check[112], 128U);
    EXPECT_NEAR(run.final_length, 12000.0 * (1.0 + 1.0 / 1810.0), 0.2);

    // A line clock measured over 4 block pulses is left alone, as it is with tracking off.
    for (const SlantRun& still : {run_slant(4, true), run_slant(0, false)}) {
        EXPECT_EQ(still.next_check.back(), 0U);
        EXPECT_DOUBLE_EQ(still.final_length, 12000.0);
    }
    // Three block pulses do not make a measured clock.
    EXPECT_EQ(run_slant(3, true).hold_off[64], 96U);
    // Four that scatter too much for their slope to be used do not either.
    EXPECT_NEAR(run_slant(4, true, true).final_length, 12000.0 * (1.0 + 1.0 / 1810.0), 0.2);
}

// After a fit with a slope, a drift that would take the line length further than 60 ppm from
// the fitted one is leaning content, not clock: it is not applied, not even in part. Within
// that, and without a fitted slope, the correction is free.
TEST(SlantTracking, EstimatesFarFromALineLengthFittedWithASlopeAreNotApplied) {
    const SlantRun fitted = run_slant(3, true);
    EXPECT_EQ(fitted.hold_off[64], 96U);  // estimated, and rejected
    EXPECT_DOUBLE_EQ(fitted.final_length, 12000.0);
    const double near = 0.08;  // pixels per line: 44 ppm
    EXPECT_NEAR(run_slant(3, true, false, near).final_length, 12000.0 * (1.0 + near / 1810.0), 0.2);
    EXPECT_NEAR(run_slant(3, true, true).final_length, 12000.0 * (1.0 + 1.0 / 1810.0), 0.2);
    EXPECT_NEAR(run_slant(2, true).final_length, 12000.0 * (1.0 + 1.0 / 1810.0), 0.2);
}

// A receiver imaging at 6000 Hz / 240 LPM with `rows` rows of a counting pattern.
Receiver imaged_rows(std::uint64_t rows) {
    Receiver rx = make_receiver(6000);
    image_from(rx, LineRate::Lpm240, 0.0);
    Raster& raster = *A::raster(rx);
    for (std::uint64_t i = 0; i < rows; ++i) {
        raster.append_row();
        auto row = raster.row(i);
        for (std::size_t x = 0; x < row.size(); ++x) {
            row[x] = static_cast<std::uint8_t>(x % 251);
        }
    }
    return rx;
}

TEST(CorrectLineRate, KeepsTheAnchorRowAndChangesTheLineLength) {
    Receiver rx = imaged_rows(5);
    const auto before = rx.raster()->pixels;
    ASSERT_EQ(rx.correct_line_rate(2, 0.0), 1500.0);
    EXPECT_EQ(rx.revision(), 1U);
    EXPECT_EQ(rx.raster()->pixels, before);
    EXPECT_EQ(rx.line_clock(), (LineClock{0.0, 1500.0}));

    // 2 pixels per line at 1500 / 1810 samples per pixel.
    const double g = 1500.0 / 1810.0 * 2.0 + 1500.0;
    ASSERT_EQ(rx.correct_line_rate(2, 2.0), g);
    EXPECT_DOUBLE_EQ(rx.line_clock()->epoch, 1500.0 * 2.0 - g * 2.0);
    EXPECT_EQ(rx.raster()->row_offsets, (std::vector<double>{-4.0, -2.0, 0.0, 2.0, 4.0}));
    EXPECT_EQ(row_of(rx, 3)[0], 2U);  // moved left by 2
    EXPECT_EQ(row_of(rx, 0)[4], 0U);  // moved right by 4
    EXPECT_DOUBLE_EQ(A::row0_shift(rx), -4.0);
    EXPECT_EQ(rx.revision(), 2U);

    const auto clock = rx.line_clock();
    EXPECT_EQ(rx.correct_line_rate(2, std::nan("")).error(), ReceiverError{InvalidLineClock{}});
    EXPECT_EQ(rx.correct_line_rate(2, -5000.0).error(), ReceiverError{InvalidLineClock{}});
    EXPECT_EQ(rx.line_clock(), clock);
    EXPECT_EQ(rx.revision(), 2U);

    Receiver idle = make_receiver(6000);
    EXPECT_EQ(idle.correct_line_rate(0, 1.0).error(), ReceiverError{NoRaster{}});
    EXPECT_FALSE(idle.trim_line_rate(10.0));
    EXPECT_FALSE(idle.shift_phase(3));
}

TEST(TrimAndShift, MoveTheClockAndTheRows) {
    Receiver rx = imaged_rows(3);
    EXPECT_FALSE(rx.shift_phase(0));
    ASSERT_TRUE(rx.shift_phase(-3));
    EXPECT_EQ(row_of(rx, 2)[3], 0U);
    EXPECT_DOUBLE_EQ(rx.line_clock()->epoch, -3.0 * 1500.0 / 1810.0);
    EXPECT_EQ(rx.revision(), 1U);

    // While imaging the trim keeps the last completed row in place.
    Receiver live = imaged_rows(0);
    const std::vector<float> samples(3 * 1500 + 1, 1900.0F);
    ASSERT_TRUE(live.decode(samples, 0).has_value());
    const double before = live.line_clock()->epoch;
    EXPECT_FALSE(live.trim_line_rate(0.0));
    ASSERT_TRUE(live.trim_line_rate(100.0));
    const double x = 100.0e-6 * 1810.0;
    EXPECT_DOUBLE_EQ(live.line_clock()->samples_per_line, 1500.0 + 1500.0 / 1810.0 * x);
    EXPECT_DOUBLE_EQ(live.line_clock()->epoch + 2.0 * live.line_clock()->samples_per_line,
                     before + 2.0 * 1500.0);

    // An ended reception anchors on row 0.
    live.request_stop();
    const double ended = live.line_clock()->epoch;
    ASSERT_TRUE(live.trim_line_rate(-100.0));
    EXPECT_DOUBLE_EQ(live.line_clock()->epoch, ended);
    EXPECT_NEAR(live.line_clock()->samples_per_line, 1500.0, 1e-9);
}

TEST(Recentre, UndoesTheRoundedShiftOfRowZero) {
    struct Case {
        double row0_shift;
        std::int64_t applied;
    };
    for (const Case c : {Case{2.5, -3}, Case{-2.5, 2}, Case{0.4, 0}}) {
        Receiver rx = imaged_rows(2);
        A::row0_shift(rx) = c.row0_shift;
        rx.recentre();
        EXPECT_EQ(A::row0_shift(rx), 0.0);
        EXPECT_EQ(rx.raster()->row_offsets[1], static_cast<double>(c.applied)) << c.row0_shift;
        EXPECT_DOUBLE_EQ(rx.line_clock()->epoch, static_cast<double>(c.applied) * 1500.0 / 1810.0);
        EXPECT_EQ(rx.revision(), c.applied != 0 ? 1U : 0U);
    }
}

TEST(RefineSlant, ShortOrRunningChartsOnlyRecentre) {
    Receiver running = imaged_rows(40);
    A::row0_shift(running) = 1.0;
    running.refine_slant();
    EXPECT_EQ(A::row0_shift(running), 1.0);  // not ended: nothing

    Receiver rx = imaged_rows(20);
    A::row0_shift(rx) = 1.0;
    rx.request_stop();
    rx.refine_slant();
    EXPECT_EQ(A::row0_shift(rx), 0.0);
    EXPECT_EQ(rx.raster()->row_offsets[0], -1.0);
    EXPECT_EQ(rx.line_clock()->samples_per_line, 1500.0);
}

}  // namespace
}  // namespace wefax
