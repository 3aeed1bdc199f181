/*
 * Tests the FM front end, which turns audio into instantaneous frequency and reports APT tone
 * events through its detector. Signals come from fm_signal: steady tones and black/white square
 * waves. In these tests 300 Hz modulation confirms an IOC 576 start, 675 Hz an IOC 288 start, and
 * 450 Hz a stop. run_sample_by_sample feeds one sample at a time and rebuilds, from the levels the
 * detector exposes, the events it ought to report, so several tests compare the detector against
 * that model. Each test builds its own front end, so no state carries between cases.
 */
#include "wefax/front_end.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "fm_signal.hpp"

namespace {

using namespace wefax;

FrontEnd make_front_end(std::uint32_t rate) {
    auto fe = FrontEnd::create(rate, CENTRE_FREQUENCY_HZ, DEVIATION_HZ);
    EXPECT_TRUE(fe);
    return std::move(*fe);
}

TEST(FrontEnd, SteadyTonesReadTheirFrequencyWithinTheClamp) {
    struct Case {
        double tone;
        double reads;
    };
    // Tones outside the range read at its ends: 500 Hz reads 1000 and 3000 Hz reads 2800. Only the
    // last sample is checked, after the smoothing has settled, within 2 Hz.
    const Case cases[] = {{2300.0, 2300.0}, {500.0, 1000.0}, {3000.0, 2800.0}};
    for (std::uint32_t rate : {8000u, 11025u, 48000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << c.tone);
            FrontEnd fe = make_front_end(rate);
            std::vector<float> x;
            double phase = 0.0;
            fm_signal::append_tone(x, phase, rate, 0.5, c.tone);
            auto block = fe.process_block(x);
            ASSERT_TRUE(block);
            EXPECT_NEAR(block->samples.back(), c.reads, 2.0);
        }
    }
}

TEST(FrontEnd, OutputRisesFromRestAndSettlesAtCentreInSilence) {
    FrontEnd fe = make_front_end(11025);
    const std::vector<float> silence(11025, 0.0f);
    auto block = fe.process_block(silence);
    ASSERT_TRUE(block);
    EXPECT_LT(block->samples[0], 1500.0f);  // black until the smoothing has risen
    // Silence settles at 1900 Hz, midway between black 1500 and white 2300, and an all-zero input
    // gives zero power.
    EXPECT_NEAR(block->samples.back(), 1900.0f, 1e-3);
    EXPECT_TRUE(block->tone_events.empty());
    EXPECT_EQ(fe.power(), 0.0);
}

// first_sample is the block's position in the whole stream. An empty block moves nothing, and
// after two blocks of 100 the next reports 200.
TEST(FrontEnd, BlocksContinueAndEmptyBlocksChangeNothing) {
    FrontEnd fe = make_front_end(8000);
    EXPECT_EQ(fe.level(AptTone::StartIoc576), 0.0);
    auto empty = fe.process_block({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first_sample, 0u);
    EXPECT_TRUE(empty->samples.empty());
    EXPECT_EQ(fe.sample_counter(), 0u);

    const std::vector<float> x(100, 0.25f);
    EXPECT_EQ(fe.process_block(x)->first_sample, 0u);
    EXPECT_EQ(fe.process_block(x)->first_sample, 100u);
    EXPECT_EQ(fe.process_block({})->first_sample, 200u);
    EXPECT_EQ(fe.sample_counter(), 200u);
}

// A NaN or infinity refuses the whole block with its index inside the block (5). The counter stays
// at 64, and the next good block resumes at 64 with finite output, so the refused block leaves no
// trace.
TEST(FrontEnd, NonFiniteSampleRefusesTheBlock) {
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        FrontEnd fe = make_front_end(8000);
        std::vector<float> x(64, 0.1f);
        ASSERT_TRUE(fe.process_block(x));
        x[5] = bad;
        auto refused = fe.process_block(x);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), ReceiverError{NonFiniteInput{5}});
        EXPECT_EQ(fe.sample_counter(), 64u);
        x[5] = 0.1f;
        auto next = fe.process_block(x);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->first_sample, 64u);
        EXPECT_TRUE(std::isfinite(next->samples.back()));
    }
}

// What the tone logic should report, worked out from the levels seen after every sample: a tone
// is confirmed on a sample that qualifies for it once it has been heard for the minimum duration
// (since its first qualifying sample after a whole window without one) and has qualified on at
// least 40 % of the last window of that length.
struct Observed {
    // What the front end actually reported, next to what the model below predicts.
    std::vector<ToneEvent> events;
    std::vector<ToneEvent> expected;
};

Observed run_sample_by_sample(FrontEnd& fe, const std::vector<float>& x) {
    Observed o;
    // If the window were 16000 samples (2 s at 8000 Hz), needed would be ceil(6400) = 6400
    // qualifying samples.
    const std::uint64_t window = fe.detector().min_tone_samples();
    const auto needed = static_cast<std::uint64_t>(std::ceil(0.4 * static_cast<double>(window)));
    // Qualifying samples of each tone before sample i: prefix[k][i].
    std::array<std::vector<std::uint64_t>, 3> prefix{{{0}, {0}, {0}}};
    // Where each tone was first heard after a whole window without it. NONE marks that no tone is
    // confirmed.
    std::array<std::uint64_t, 3> heard_since{};
    constexpr std::size_t NONE = 3;
    std::size_t confirmed = NONE;
    // Prefix difference, clamped at sample 0 early on. With window 4 and i = 2 it is prefix[k][3]
    // - prefix[k][0].
    const auto count = [&](std::size_t k, std::size_t i) {  // over the window ending at i
        return prefix[k][i + 1] - prefix[k][i + 1 > window ? i + 1 - window : 0];
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        // One-sample spans so that the levels can be read after every sample.
        auto block = fe.process_block(std::span(&x[i], 1));
        EXPECT_TRUE(block);
        for (const ToneEvent& e : block->tone_events) o.events.push_back(e);

        // Index 0 is the IOC 576 start, 1 the IOC 288 start and 2 the stop, the same indices used
        // for the events below.
        const std::array<double, 3> l{fe.level(AptTone::StartIoc576),
                                      fe.level(AptTone::StartIoc288), fe.level(AptTone::Stop)};
        std::size_t best = 0;
        for (std::size_t k = 1; k < 3; ++k)
            if (l[k] > l[best]) best = k;
        double other = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            if (k != best) other = std::max(other, l[k]);
        // Example: a best level of 0.8 against 0.3 gives 0.727 and qualifies. Against 0.4 it gives
        // 0.667 and does not.
        const bool qualifies = l[best] >= 0.55 && l[best] / (l[best] + other) >= 0.7;
        for (std::size_t k = 0; k < 3; ++k)
            prefix[k].push_back(prefix[k].back() + (qualifies && k == best));
        // Only a start tone (index 0 or 1) reports an end, dated on sample i - 1, its last
        // qualifying sample. A stop tone ends silently.
        const auto end_confirmed = [&] {
            if (confirmed < 2)
                o.expected.push_back({ToneEventKind::StartToneEnded,
                                      confirmed == 1 ? Ioc::Ioc288 : Ioc::Ioc576, i - 1});
            confirmed = NONE;
        };
        if (!qualifies) {
            end_confirmed();
            continue;
        }
        // A count of 1 means this is the tone's only qualifying sample in the last window, so a
        // new hearing starts here.
        if (count(best, i) == 1) heard_since[best] = i;
        if (confirmed != NONE && best != confirmed) {
            end_confirmed();
            // This sample was spent ending the old tone, so the new tone's hearing cannot begin on
            // it.
            if (count(best, i) == 1) heard_since[best] = i + 1;  // heard from the next sample
            continue;
        }
        // A tone that stays confirmed adds no further events until it stops qualifying.
        if (confirmed != NONE) continue;
        // With heard_since 100 and a 16000-sample window, the earliest confirmation is sample
        // 16099, and only if enough of that window qualified.
        if (i + 1 >= heard_since[best] + window && count(best, i) >= needed) {
            confirmed = best;
            o.expected.push_back(best == 2 ? ToneEvent{ToneEventKind::StopTone, Ioc::Ioc576, i}
                                           : ToneEvent{ToneEventKind::StartTone,
                                                       best == 1 ? Ioc::Ioc288 : Ioc::Ioc576, i});
        }
    }
    return o;
}

std::vector<ToneEventKind> kinds(const std::vector<ToneEvent>& events) {
    std::vector<ToneEventKind> k;
    for (const ToneEvent& e : events) k.push_back(e.kind);
    return k;
}

// Half a second of centre carrier, three seconds of start tone, then black. The end event must
// fall after the 3.5 s at which the square wave stops.
TEST(AptDetector, StartTonesAreConfirmedAfterTwoSecondsAndEndOnTheirLastSample) {
    struct Case {
        std::uint32_t rate;
        double modulation;
        Ioc ioc;
    };
    const Case cases[] = {{8000, 300.0, Ioc::Ioc576}, {11025, 675.0, Ioc::Ioc288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modulation);
        FrontEnd fe = make_front_end(c.rate);
        std::vector<float> x;
        double phase = 0.0;
        fm_signal::append_tone(x, phase, c.rate, 0.5, 1900.0);
        fm_signal::append_square(x, phase, c.rate, 3.0, c.modulation);
        fm_signal::append_tone(x, phase, c.rate, 1.5, 1500.0);
        const Observed o = run_sample_by_sample(fe, x);
        ASSERT_EQ(kinds(o.events),
                  (std::vector{ToneEventKind::StartTone, ToneEventKind::StartToneEnded}));
        EXPECT_EQ(o.events[0].ioc, c.ioc);
        EXPECT_EQ(o.events, o.expected);
        // The tone qualifies within its first second and ends soon after it stops.
        EXPECT_LT(o.events[0].sample, 0.5 * c.rate + 3.0 * c.rate);
        EXPECT_GT(o.events[1].sample, 3.5 * c.rate);
    }
}

// Fading and static cut a real tone into runs well under a second long: it must still be
// confirmed, once it has been heard for 2 s and qualified on 40 % of them; a tone heard less
// than that is not.
TEST(AptDetector, ToneBrokenIntoRunsIsConfirmedWhenHeardOftenEnough) {
    struct Case {
        double on;   // seconds of tone
        double off;  // seconds of plain carrier
        double modulation;
        bool confirmed;
    };
    // The share of time on is 67 % and 50 % for the confirmed cases, and 20 % and about 17 % for
    // the others, either side of the 40 % rule.
    constexpr Case cases[] = {
        {0.6, 0.3, 300.0, true},  {0.4, 0.4, 450.0, true},   {0.5, 0.5, 675.0, true},
        {0.2, 0.8, 300.0, false}, {0.25, 1.2, 450.0, false},
    };
    const std::uint32_t rate = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " s on, " << c.off << " s off");
        FrontEnd fe = make_front_end(rate);
        std::vector<float> x;
        double phase = 0.0;
        for (int k = 0; k < 8; ++k) {
            fm_signal::append_square(x, phase, rate, c.on, c.modulation);
            fm_signal::append_tone(x, phase, rate, c.off, 1900.0);
        }
        const Observed o = run_sample_by_sample(fe, x);
        EXPECT_EQ(o.events, o.expected);
        const auto confirming = std::ranges::count_if(o.events, [](const ToneEvent& e) {
            return e.kind == ToneEventKind::StartTone || e.kind == ToneEventKind::StopTone;
        });
        EXPECT_EQ(confirming > 0, c.confirmed);
        if (c.confirmed) {
            const ToneEvent& first = o.events.front();
            // The first event's kind and IOC follow from the modulation, as listed in the
            // overview.
            EXPECT_EQ(first.kind,
                      c.modulation == 450.0 ? ToneEventKind::StopTone : ToneEventKind::StartTone);
            EXPECT_EQ(first.ioc, c.modulation == 675.0 ? Ioc::Ioc288 : Ioc::Ioc576);
            EXPECT_GE(first.sample, 2 * rate);  // never before 2 s of tone have passed
        }
    }
}

// A stop tone alone gives a single StopTone with no end event. Straight after a start tone, the
// start ends as the stop tone takes over.
TEST(AptDetector, StopToneEndsWithoutAnEventAndMayFollowAStartTone) {
    const std::uint32_t rate = 8000;
    FrontEnd alone = make_front_end(rate);
    std::vector<float> x;
    double phase = 0.0;
    fm_signal::append_square(x, phase, rate, 3.0, 450.0);
    fm_signal::append_tone(x, phase, rate, 1.0, 1900.0);
    Observed o = run_sample_by_sample(alone, x);
    EXPECT_EQ(kinds(o.events), std::vector{ToneEventKind::StopTone});
    EXPECT_EQ(o.events, o.expected);

    FrontEnd both = make_front_end(rate);
    x.clear();
    fm_signal::append_square(x, phase, rate, 3.0, 300.0);
    fm_signal::append_square(x, phase, rate, 3.0, 450.0);
    o = run_sample_by_sample(both, x);
    EXPECT_EQ(kinds(o.events), (std::vector{ToneEventKind::StartTone, ToneEventKind::StartToneEnded,
                                            ToneEventKind::StopTone}));
    EXPECT_EQ(o.events, o.expected);
}

// The same signal fed whole and in cuts of 1, 7 and 4096 samples must give identical samples and
// events. Each block's first_sample must equal its offset.
TEST(FrontEnd, ResultDoesNotDependOnBlockCuts) {
    const std::uint32_t rate = 8000;
    std::vector<float> x;
    double phase = 0.0;
    fm_signal::append_square(x, phase, rate, 2.5, 675.0);
    fm_signal::append_tone(x, phase, rate, 0.3, 2100.0);
    fm_signal::append_square(x, phase, rate, 2.4, 450.0);

    auto run = [&](std::size_t cut) {
        FrontEnd fe = make_front_end(rate);
        DemodulatedBlock all;
        for (std::size_t i = 0; i < x.size(); i += cut) {
            const std::size_t n = std::min(cut, x.size() - i);
            auto block = fe.process_block(std::span(x).subspan(i, n));
            EXPECT_EQ(block->first_sample, i);
            all.samples.insert(all.samples.end(), block->samples.begin(), block->samples.end());
            all.tone_events.insert(all.tone_events.end(), block->tone_events.begin(),
                                   block->tone_events.end());
        }
        return all;
    };
    const DemodulatedBlock whole = run(x.size());
    EXPECT_EQ(kinds(whole.tone_events),
              (std::vector{ToneEventKind::StartTone, ToneEventKind::StartToneEnded,
                           ToneEventKind::StopTone}));
    for (std::size_t cut : {1u, 7u, 4096u}) {
        const DemodulatedBlock cut_up = run(cut);
        EXPECT_EQ(cut_up.samples, whole.samples) << "cut " << cut;
        EXPECT_EQ(cut_up.tone_events, whole.tone_events) << "cut " << cut;
    }
}

// Feeds a ±1 square wave at the stop tone's 450 Hz straight into two copies of the detector,
// skipping demodulation. Indices start at 100, and the second block starts at 1100 to match the
// split at 1000.
TEST(AptDetector, BlockProcessingMatchesSampleBySample) {
    const FrontEnd fe = make_front_end(8000);
    AptDetector single = fe.detector();
    AptDetector blocked = fe.detector();
    std::vector<double> e;
    for (int i = 0; i < 40000; ++i)
        e.push_back(std::fmod(i * 450.0 / 8000.0, 1.0) < 0.5 ? -1.0 : 1.0);
    std::vector<ToneEvent> expected;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (auto event = single.process(e[i], 100 + i)) expected.push_back(*event);
    }
    std::vector<ToneEvent> events;
    blocked.process_block(std::span(e).first(1000), 100, events);
    blocked.process_block(std::span(e).subspan(1000), 1100, events);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(kinds(events), std::vector{ToneEventKind::StopTone});
    EXPECT_EQ(blocked.tone_state(), single.tone_state());
    EXPECT_EQ(blocked.level(AptTone::Stop), single.level(AptTone::Stop));
}

TEST(AptDetector, TwoEquallyStrongTonesNeverQualify) {
    // Two channels on the same tone read exactly the same level: neither dominates, however
    // strong, so nothing may even become a candidate.
    const double fs = 8000.0;
    auto channel = [&](double tone) {
        auto c = dsp::ToneChannel::create(fs, tone, 25.0, 4.0);
        EXPECT_TRUE(c);
        return CalibratedChannel{
            .channel = *c, .normaliser = calibrate_tone_channel(*c, tone, fs), .level = 0.0};
    };
    // Both start slots are tuned to 300 Hz, so their levels tie, and the ratio to the strongest
    // other is at most 0.5, below 0.7.
    AptDetector detector({channel(300.0), channel(300.0), channel(450.0)}, 2 * 8000);
    double peak = 0.0;
    for (int i = 0; i < 3 * 8000; ++i) {
        const double e = std::fmod(i * 300.0 / fs, 1.0) < 0.5 ? -1.0 : 1.0;
        ASSERT_EQ(detector.process(e, i), std::nullopt) << "sample " << i;
        ASSERT_EQ(detector.tone_state(), ToneState{}) << "sample " << i;
        ASSERT_EQ(detector.level(AptTone::StartIoc576), detector.level(AptTone::StartIoc288));
        peak = std::max(peak, detector.level(AptTone::StartIoc576));
    }
    // The level alone would pass the 0.55 floor, so only the ratio keeps the tone from qualifying.
    EXPECT_GT(peak, 0.55);
}

TEST(FrontEnd, LevelsAreNeverNegative) {
    FrontEnd fe = make_front_end(8000);
    std::vector<float> x;
    double phase = 0.0;
    fm_signal::append_square(x, phase, 8000, 0.5, 300.0);
    // Levels and power are checked after every 97-sample block, not only at the end.
    for (std::size_t i = 0; i < x.size(); i += 97) {
        ASSERT_TRUE(
            fe.process_block(std::span(x).subspan(i, std::min<std::size_t>(97, x.size() - i))));
        for (AptTone t : {AptTone::StartIoc576, AptTone::StartIoc288, AptTone::Stop})
            ASSERT_GE(fe.level(t), 0.0);
        ASSERT_GE(fe.power(), 0.0);
    }
    EXPECT_GT(fe.power(), 0.0);
}

}  // namespace
