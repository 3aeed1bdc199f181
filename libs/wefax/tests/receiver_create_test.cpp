/*
 * Tests how Receiver::create derives its filters and constants from the sample rate and in which
 * order it refuses bad input. Further tests check the state of a new receiver, and the band-pass
 * and Hilbert designers and tone-channel calibration on their own. Two helpers evaluate a filter's
 * magnitude response at one frequency, so passband gains are checked without running samples
 * through the filters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "wefax/front_end.hpp"
#include "wefax/receiver.hpp"

namespace {

using namespace wefax;

// The magnitude of the FIR's transfer function, |Σ h[k] e^(−j2πfk/fs)|, at one frequency.
double fir_magnitude(const std::vector<double>& h, double frequency, double fs) {
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) {
        sum += h[k] * std::polar(1.0, -2.0 * std::numbers::pi * frequency * k / fs);
    }
    return std::abs(sum);
}

// The product of every section's response at z⁻¹ = e^(−j2πf/fs); the denominators take each
// section's a0 as 1.
double cascade_magnitude(const dsp::BiquadCascade& cascade, double frequency, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / fs);
    std::complex<double> h = 1.0;
    for (const dsp::BiquadSection& s : cascade.sections()) {
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return std::abs(h);
}

// The band-pass order is 24 fs / 11025 rounded, raised by one when odd: at 16000 Hz, 34.8 rounds
// to 35, becomes 36, giving 37 taps. Hilbert length and discriminator lag step up at 16000 and
// 40000 Hz. The calibration tail is fs / 20 rounded down (11025 gives 551).
TEST(ReceiverCreate, DerivedConstantsByRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t band_pass_taps;
        std::size_t hilbert_taps;
        std::size_t lag;
        std::uint64_t calibration_tail;
    };
    const Case cases[] = {
        {6000, 15, 13, 1, 300},       {8000, 19, 13, 1, 400},      {11025, 25, 13, 1, 551},
        {15999, 37, 13, 1, 799},      {16000, 36 + 1, 25, 2, 800}, {22050, 49, 25, 2, 1102},
        {40000, 88 + 1, 49, 4, 2000}, {44100, 97, 49, 4, 2205},    {48000, 105, 49, 4, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto receiver = Receiver::create(c.rate, ReceiverConfig{});
        ASSERT_TRUE(receiver);
        const FrontEnd& fe = receiver->front_end();
        const double fs = c.rate;
        EXPECT_EQ(fe.band_pass().size(), c.band_pass_taps);
        EXPECT_EQ(fe.discriminator().hilbert().size(), c.hilbert_taps);
        EXPECT_EQ(fe.discriminator().lag(), c.lag);
        // The scale turns a phase step over `lag` samples into Hz: f = Δφ · fs / (2π · lag).
        EXPECT_DOUBLE_EQ(fe.discriminator().scale(), fs / (2.0 * std::numbers::pi * c.lag));
        EXPECT_EQ(fe.discriminator().min_frequency(), 1000.0);
        EXPECT_EQ(fe.discriminator().max_frequency(), 2800.0);
        EXPECT_EQ(fe.discriminator().last_frequency(), 1900.0);
        EXPECT_EQ(fe.discriminator().low_pass().sections().size(), 2u);  // order 3
        EXPECT_EQ(fe.power_filter().sections().size(), 1u);              // order 2
        // Both IIR low-passes are checked at their −3 dB point (√0.5): 1800 Hz for the
        // discriminator and 5 Hz for the power filter, at every rate.
        EXPECT_NEAR(cascade_magnitude(fe.discriminator().low_pass(), 1800.0, fs), std::sqrt(0.5),
                    1e-6);
        EXPECT_NEAR(cascade_magnitude(fe.power_filter(), 5.0, fs), std::sqrt(0.5), 1e-6);
        // The detector needs two seconds of samples before it accepts a tone.
        EXPECT_EQ(fe.detector().min_tone_samples(), 2u * c.rate);
        EXPECT_EQ(calibration_tail(fs), c.calibration_tail);
    }
    // The discriminator's scale at the lowest rate, and the rounding of 24 fs / 11025.
    EXPECT_NEAR(6000.0 / (2.0 * std::numbers::pi), 954.93, 0.005);
    EXPECT_EQ(band_pass_order(11025), 24u);
    EXPECT_EQ(band_pass_order(44100), 96u);
    EXPECT_EQ(band_pass_order(48000), 104u);
}

// The format check comes before the rate check: 5999 Hz with no format reports FormatNotSelected,
// not SampleRateTooLow. A rate of 0 is refused as too low rather than failing elsewhere.
TEST(ReceiverCreate, RefusesInOrder) {
    ReceiverConfig no_format;
    no_format.ioc = std::nullopt;
    no_format.auto_start = false;
    EXPECT_EQ(Receiver::create(5999, no_format).error(), ReceiverError{FormatNotSelected{}});
    EXPECT_EQ(Receiver::create(48000, no_format).error(), ReceiverError{FormatNotSelected{}});
    EXPECT_EQ(Receiver::create(5999, ReceiverConfig{}).error(),
              ReceiverError{SampleRateTooLow{5999}});
    EXPECT_EQ(Receiver::create(0, ReceiverConfig{}).error(), ReceiverError{SampleRateTooLow{0}});

    ReceiverConfig tone_chooses;
    tone_chooses.ioc = std::nullopt;
    // The default config leaves auto_start on, so a missing IOC is allowed.
    EXPECT_TRUE(Receiver::create(6000, tone_chooses));  // the start tone brings the IOC
}

// Non-default IOC, line rate and deviation show that the config reaches the receiver and front end
// unchanged, while the counters, power and tone state start at zero.
TEST(ReceiverCreate, NewReceiverStartsAtRest) {
    ReceiverConfig config;
    config.ioc = Ioc::Ioc288;
    config.line_rate = LineRate::Lpm60;
    config.deviation = 150.0;
    auto receiver = Receiver::create(11025, config);
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->state(), ReceiverState{Idle{}});
    EXPECT_EQ(receiver->revision(), 0u);
    EXPECT_EQ(receiver->raster(), nullptr);
    EXPECT_EQ(receiver->line_clock(), std::nullopt);
    EXPECT_EQ(receiver->current_format().first, Ioc::Ioc288);
    EXPECT_EQ(receiver->current_format().second, LineRate::Lpm60);
    EXPECT_FALSE(receiver->first_block_done());
    EXPECT_EQ(receiver->config(), config);
    EXPECT_EQ(receiver->sample_rate(), 11025u);

    const FrontEnd& fe = receiver->front_end();
    EXPECT_EQ(fe.sample_counter(), 0u);
    EXPECT_EQ(fe.power(), 0.0);
    EXPECT_EQ(fe.centre_frequency(), 1900.0);
    EXPECT_EQ(fe.deviation(), 150.0);
    EXPECT_EQ(fe.detector().tone_state(), ToneState{});
    // Every channel has a positive, finite normaliser but zero filter state, because calibration
    // runs on a copy (see CalibrateToneChannel below).
    for (const CalibratedChannel& c : fe.detector().channels()) {
        EXPECT_GT(c.normaliser, 0.0);
        EXPECT_TRUE(std::isfinite(c.normaliser));
        EXPECT_EQ(c.level, 0.0);
        EXPECT_EQ(c.channel.y1(), 0.0);  // the stored channel was never run
        EXPECT_EQ(c.channel.y2(), 0.0);
    }
}

// Exact tap symmetry means linear phase. The gain is 1.0 at the 1900 Hz centre, about 1.23 at 1500
// and 2300 Hz, and about 0.53 at the 1000 and 2800 Hz edges.
TEST(DesignBandPass, SymmetricWithTheExpectedPassband) {
    for (std::uint32_t rate : {11025u, 48000u}) {
        SCOPED_TRACE(rate);
        const double fs = rate;
        auto h = design_band_pass(band_pass_order(rate), fs, 1000.0, 2800.0, 1.0);
        ASSERT_TRUE(h);
        ASSERT_EQ(h->size(), band_pass_order(rate) + 1u);
        for (std::size_t k = 0; k < h->size(); ++k) EXPECT_EQ((*h)[k], (*h)[h->size() - 1 - k]);
        EXPECT_NEAR(fir_magnitude(*h, 1900.0, fs), 1.00, 0.03);
        EXPECT_NEAR(fir_magnitude(*h, 1500.0, fs), 1.23, 0.03);
        EXPECT_NEAR(fir_magnitude(*h, 2300.0, fs), 1.23, 0.03);
        EXPECT_NEAR(fir_magnitude(*h, 1000.0, fs), 0.53, 0.03);
        EXPECT_NEAR(fir_magnitude(*h, 2800.0, fs), 0.53, 0.03);
    }
    // The last argument scales every tap linearly; tap 3 stands for all of them.
    auto doubled = design_band_pass(24, 11025.0, 1000.0, 2800.0, 2.0);
    auto single = design_band_pass(24, 11025.0, 1000.0, 2800.0, 1.0);
    EXPECT_EQ((*doubled)[3], 2.0 * (*single)[3]);
}

// An antisymmetric response with a zero centre tap, checked with 1e-15 tolerance, and unit gain at
// the 1900 Hz centre for three rate bands.
TEST(DesignHilbert, AntisymmetricWithUnitGainMidBand) {
    for (std::uint32_t rate : {8000u, 22050u, 48000u}) {
        SCOPED_TRACE(rate);
        const double fs = rate;
        auto h = design_hilbert(hilbert_order(rate), fs, 100.0, fs / 2.0 - 100.0);
        ASSERT_TRUE(h);
        const std::size_t n = h->size();
        EXPECT_EQ((*h)[n / 2], 0.0);
        for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR((*h)[k], -(*h)[n - 1 - k], 1e-15);
        EXPECT_NEAR(fir_magnitude(*h, 1900.0, fs), 1.00, 0.03);
    }
}

// Checks come in this order: order, then sample rate, then frequencies. Order 0 with fs −1 still
// reports InvalidOrder, and the odd order 13 is refused. Low must be above 0 and below high, high
// must be below fs/2 (4000 at 8000 Hz fails), and NaN is refused at every step.
TEST(FilterDesign, RefusesBadParametersInOrder) {
    const double nan = std::nan("");
    using dsp::DspError;
    struct BandCase {
        unsigned n;
        double fs, low, high;
        DspError error;
    };
    const BandCase band[] = {
        {0, -1.0, 1000.0, 2800.0, DspError::InvalidOrder},
        {13, 8000.0, 1000.0, 2800.0, DspError::InvalidOrder},
        {14, 0.0, 1000.0, 2800.0, DspError::InvalidSampleRate},
        {14, nan, 1000.0, 2800.0, DspError::InvalidSampleRate},
        {14, 8000.0, 0.0, 2800.0, DspError::InvalidFrequency},
        {14, 8000.0, 2800.0, 2800.0, DspError::InvalidFrequency},
        {14, 8000.0, 1000.0, 4000.0, DspError::InvalidFrequency},
        {14, 8000.0, nan, 2800.0, DspError::InvalidFrequency},
    };
    for (const BandCase& c : band) {
        EXPECT_EQ(design_band_pass(c.n, c.fs, c.low, c.high, 1.0).error(), c.error);
    }
    EXPECT_EQ(design_hilbert(12, 8000.0, 100.0, 4000.0).error(), DspError::InvalidFrequency);
    EXPECT_EQ(design_hilbert(12, 8000.0, 3000.0, 2000.0).error(), DspError::InvalidFrequency);
    EXPECT_EQ(design_hilbert(12, 8000.0, 100.0, nan).error(), DspError::InvalidFrequency);
    EXPECT_EQ(design_hilbert(12, 8000.0, -100.0, -50.0).error(), DspError::InvalidFrequency);
}

// Calibration must not run the caller's channel: y1 stays 0, and a second call returns the
// identical normaliser.
TEST(CalibrateToneChannel, LeavesTheCallersChannelUntouched) {
    auto channel = dsp::ToneChannel::create(8000.0, 300.0, 25.0, 4.0);
    ASSERT_TRUE(channel);
    const double normaliser = calibrate_tone_channel(*channel, 300.0, 8000.0);
    EXPECT_GT(normaliser, 0.0);
    EXPECT_EQ(channel->y1(), 0.0);
    EXPECT_EQ(calibrate_tone_channel(*channel, 300.0, 8000.0), normaliser);
    // Nothing to average still gives a positive normaliser.
    EXPECT_EQ(calibrate_tone_channel(*channel, 300.0, 0.5), dsp::SMALLEST_NORMAL);
}

}  // namespace
