/*
 * Tests the tone channel's parameter checks, its resonator coefficients and its level output.
 * Levels must be never negative, zero for silence and NaN, and larger for the channel's own tone
 * than for its neighbours. Three channels run together through process_three must match three run
 * one sample at a time.
 */
#include "dsp/tone_channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using dsp::DspError;
using dsp::ToneChannel;

TEST(ToneChannel, RefusesBadParametersInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double fs, f, bw, fe;
        DspError error;
    };
    // Each case also breaks a later parameter, so the first error reported shows the order of the
    // checks: sample rate, then frequency, then bandwidth, then the envelope frequency.
    const Case cases[] = {
        {0.0, 0.0, -1.0, 4.0, DspError::InvalidSampleRate},
        {nan, 300.0, 25.0, 4.0, DspError::InvalidSampleRate},
        {8000.0, 0.0, -1.0, 4.0, DspError::InvalidFrequency},  // a tone at 0 Hz is refused
        {8000.0, 4000.0, 25.0, 4.0, DspError::InvalidFrequency},
        {8000.0, -300.0, 25.0, 4.0, DspError::InvalidFrequency},
        {8000.0, 300.0, -1.0, 4.0, DspError::InvalidBandwidth},
        {8000.0, 300.0, inf, 4.0, DspError::InvalidBandwidth},
        {8000.0, 300.0, nan, 4.0, DspError::InvalidBandwidth},
        {8000.0, 300.0, 25.0, 4000.0, DspError::InvalidFrequency},  // from the envelope design
    };
    for (const Case& c : cases) {
        auto channel = ToneChannel::create(c.fs, c.f, c.bw, c.fe);
        ASSERT_FALSE(channel);
        EXPECT_EQ(channel.error(), c.error);
    }
}

TEST(ToneChannel, Coefficients) {
    // w is about 0.2356 rad per sample.
    const double w = 2.0 * std::numbers::pi * 300.0 / 8000.0;
    auto undamped = ToneChannel::create(8000.0, 300.0, 0.0, 4.0);
    ASSERT_TRUE(undamped);
    // With zero bandwidth a2 is exactly -1, so the resonator is not damped.
    EXPECT_DOUBLE_EQ(undamped->gain(), std::sin(w));
    EXPECT_DOUBLE_EQ(undamped->a1(), 2.0 * std::cos(w));
    EXPECT_EQ(undamped->a2(), -1.0);

    auto damped = ToneChannel::create(8000.0, 300.0, 25.0, 4.0);
    ASSERT_TRUE(damped);
    // The gain is scaled by bw / (fs / 6): 25 / 1333.3 is 0.01875.
    EXPECT_DOUBLE_EQ(damped->gain(), std::sin(w) * 25.0 / (8000.0 / 6.0));
    // This is -exp(-0.019635), about -0.98056.
    EXPECT_DOUBLE_EQ(damped->a2(), -std::exp(-2.0 * std::numbers::pi * 25.0 / 8000.0));
    EXPECT_EQ(damped->y1(), 0.0);
    EXPECT_EQ(damped->y2(), 0.0);
}

TEST(ToneChannel, LevelIsNeverNegativeAndZeroForSilence) {
    auto channel = ToneChannel::create(11025.0, 450.0, 25.0, 4.0);
    ASSERT_TRUE(channel);
    // With zero input from a zero state the output stays exactly zero.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(channel->process(0.0), 0.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) ASSERT_GE(channel->process(d(rng)), 0.0);
    // A NaN sample gives a level of 0.
    EXPECT_EQ(channel->process(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(ToneChannel, ThreeSideBySideMatchOneAtATime) {
    std::vector<ToneChannel> single{ToneChannel::create(8000.0, 300.0, 25.0, 4.0).value(),
                                    ToneChannel::create(8000.0, 675.0, 25.0, 4.0).value(),
                                    ToneChannel::create(8000.0, 450.0, 0.0, 4.0).value()};
    // The copies start in the same state as the originals, so the outputs must agree exactly.
    std::vector<ToneChannel> side = single;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    // The empty block checks that processing nothing leaves the states as they were.
    for (std::size_t len : {1u, 50u, 0u, 300u}) {
        std::vector<double> in(len);
        for (double& v : in) v = d(rng);
        std::vector<std::vector<double>> out(3, std::vector<double>(len));
        ToneChannel::process_three(side[0], side[1], side[2], in, out[0].data(), out[1].data(),
                                   out[2].data());
        for (std::size_t k = 0; k < len; ++k) {
            for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(out[c][k], single[c].process(in[k]));
        }
    }
    // The final states must also match after all the blocks.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(side[c].y1(), single[c].y1());
}

TEST(ToneChannel, RespondsToItsToneMoreThanToNeighbours) {
    const double fs = 8000.0;
    // Each call builds a fresh 450 Hz channel and returns its level after one second of input.
    auto level_for = [fs](double tone) {
        auto channel = ToneChannel::create(fs, 450.0, 25.0, 4.0);
        double level = 0.0;
        for (int i = 0; i < 8000; ++i)
            level = channel->process(std::sin(2.0 * std::numbers::pi * tone * i / fs));
        return level;
    };
    const double on = level_for(450.0);
    // The on-tone level must exceed each neighbour's level by more than a factor of five.
    EXPECT_GT(on, 5.0 * level_for(300.0));
    EXPECT_GT(on, 5.0 * level_for(675.0));
}

}  // namespace
