/*
 * Builds FM discriminators from a 13-tap Hilbert transformer and a third-order low-pass at 8000
 * Hz. It checks that block processing matches sample-by-sample processing for lags 1, 2 and 4. It
 * also checks that the estimate stays at 1900 Hz through silence, follows a 2300 Hz tone, holds
 * once the signal fades and that the lag is limited to MAX_LAG.
 */
#include "dsp/fm_discriminator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using dsp::FmDiscriminator;

// A 13-tap Hilbert transformer (Hamming window) at 8000 Hz, enough to form an analytic pair.
FmDiscriminator make(std::size_t lag) {
    std::vector<double> h(13, 0.0);
    for (int k = 0; k < 13; ++k) {
        const int m = k - 6;
        // The centre tap stays zero.
        if (m == 0) continue;
        const double ideal = (std::cos(2.0 * std::numbers::pi * 100.0 * m / 8000.0) -
                              std::cos(2.0 * std::numbers::pi * 3900.0 * m / 8000.0)) /
                             (std::numbers::pi * m);
        // The ideal response for offset m from the centre is windowed by Hamming weights over k =
        // 0..12.
        h[k] = ideal * (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * k / 12.0));
    }
    auto smoothing = dsp::design_low_pass({.order = 3, .sample_rate = 8000.0, .cutoff = 1800.0});
    return FmDiscriminator(dsp::FirFilter::create(h).value(), std::move(*smoothing), 1000.0, 2800.0,
                           lag, 8000.0 / (2.0 * std::numbers::pi * lag), 1900.0);
}

TEST(FmDiscriminator, BlockProcessingMatchesSampleBySample) {
    for (std::size_t lag : {1u, 2u, 4u}) {
        FmDiscriminator single = make(lag);
        FmDiscriminator blocked = make(lag);
        std::vector<double> t(700);
        // A slowly rising frequency keeps the estimate changing throughout.
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = 0.4 * std::sin(0.3 * i + 1e-4 * i * i);
        std::vector<double> out(t.size());
        // The first block of three samples ends before any history is full, so the split lands
        // during start-up.
        blocked.process_block(std::span(t).first(3), out);
        blocked.process_block(std::span(t).subspan(3), std::span(out).subspan(3));
        for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(out[i], single.process(t[i])) << i;
        EXPECT_EQ(blocked.last_frequency(), single.last_frequency());
    }
}

TEST(FmDiscriminator, HoldsItsEstimateUntilTheHistoryFillsAndWhileTheSignalIsWeak) {
    FmDiscriminator fm = make(1);  // at 8000 Hz a longer lag would alias 2300 Hz
    for (int i = 0; i < 50; ++i) fm.process(0.0);
    // The last constructor argument, 1900 Hz, is held while only silence has arrived.
    EXPECT_EQ(fm.last_frequency(), 1900.0);
    for (int i = 0; i < 400; ++i)
        fm.process(0.5 * std::sin(2.0 * std::numbers::pi * 2300.0 * i / 8000.0));
    EXPECT_NEAR(fm.last_frequency(), 2300.0, 30.0);
    for (int i = 0; i < 20; ++i) fm.process(0.0);  // the tone leaves the Hilbert filter
    const double held = fm.last_frequency();
    for (int i = 0; i < 50; ++i) fm.process(0.0);
    EXPECT_EQ(fm.last_frequency(), held);
    EXPECT_EQ(make(4).lag(), 4u);
    // A lag above the limit comes back as MAX_LAG.
    EXPECT_EQ(make(9).lag(), FmDiscriminator::MAX_LAG);
}

}  // namespace
