/*
 * Checks that the receiver's output does not depend on how the sample stream is split into blocks,
 * apart from one case at the start tone's end, and that bad or junk input is refused or absorbed
 * without breaking the receiver. Most tests render one short transmission, find where its start
 * tone ends with a separate front end run over the whole signal, and then feed receivers that same
 * signal in different block layouts. Results are compared through the public accessors and, for
 * internal counters and buffers, through the test access helper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "receiver_test_access.hpp"
#include "reception.hpp"

namespace wefax {
namespace {

using testing::config_for;
using testing::receive;

// A short but complete transmission: start tone, 10 s of phasing, 24 chart lines, stop tone.
testsig::Rendered short_transmission() {
    testsig::SignalParams p;
    p.sample_rate = 8000;
    p.lines_per_minute = 240;
    p.line_offset = 0.4;
    // At 8000 Hz and 240 lines per minute a line is 2000 samples, so the 24 chart lines take six
    // seconds of signal.
    return testsig::standard_transmission(p, 576, testsig::test_chart(1810, 24), 3.0, 10.0, 3.0);
}

// The first sample after the start tone: the one on which its end is detected.
std::uint64_t start_tone_end(const testsig::Rendered& tx) {
    // A fresh front end sees the whole signal as one block, so the event it reports cannot depend
    // on any block boundary.
    auto fe = FrontEnd::create(tx.sample_rate, CENTRE_FREQUENCY_HZ, DEVIATION_HZ);
    EXPECT_TRUE(fe.has_value());
    const auto block = fe->process_block(tx.samples);
    EXPECT_TRUE(block.has_value());
    for (const ToneEvent& e : block->tone_events) {
        if (e.kind == ToneEventKind::StartToneEnded) {
            // The event names the last sample of the tone, and phasing begins on the next one.
            return e.sample + 1;
        }
    }
    // Returning 0 only lets the caller go on and fail its own checks; the failure is already
    // recorded.
    ADD_FAILURE() << "no start tone end";
    return 0;
}

void expect_same(const Receiver& a, const Receiver& b, const char* what) {
    EXPECT_EQ(a.state(), b.state()) << what;
    EXPECT_EQ(a.revision(), b.revision()) << what;
    EXPECT_EQ(a.line_clock(), b.line_clock()) << what;
    EXPECT_EQ(a.current_format(), b.current_format()) << what;
    // An ASSERT here leaves only this helper, so the caller keeps running when either receiver has
    // no raster.
    ASSERT_TRUE(a.raster() != nullptr && b.raster() != nullptr) << what;
    EXPECT_EQ(a.raster()->pixels, b.raster()->pixels) << what;
    EXPECT_EQ(a.raster()->row_offsets, b.raster()->row_offsets) << what;
}

TEST(Blocks, TheDecodeDoesNotDependOnHowTheStreamIsCut) {
    const auto tx = short_transmission();
    const std::uint64_t tone_end = start_tone_end(tx);
    const std::size_t n = tx.samples.size();
    const ReceiverConfig config = config_for(576);
    // A block size of n + 1 is longer than the signal, so this reference decode receives it uncut.
    const Receiver whole = receive(tx.samples, tx.sample_rate, config, n + 1);
    ASSERT_TRUE(std::holds_alternative<Complete>(whole.state()));
    EXPECT_EQ(whole.raster()->rows, 24U);

    // Block sizes from a few samples to more than 65536 put boundaries at many different points in
    // the transmission.
    for (const std::size_t block : {7UL, 1000UL, 4096UL, 65537UL}) {
        std::vector<std::size_t> cuts;
        for (std::size_t c = block; c < n; c += block) {
            // A block that opens on that sample starts phasing one sample later, so this cut would
            // make the results differ.
            if (c != tone_end) {  // a cut there is the one case that differs, tested below
                cuts.push_back(c);
            }
        }
        const Receiver cut = receive(tx.samples, tx.sample_rate, config, 0, cuts);
        expect_same(whole, cut, std::to_string(block).c_str());
    }
}

TEST(Blocks, ABlockOpeningOnTheStartToneEndStartsPhasingOneSampleLater) {
    const auto tx = short_transmission();
    const std::uint64_t tone_end = start_tone_end(tx);
    // At 8000 Hz, 8000 samples are one second.
    const std::uint64_t later = tone_end + 8000;  // one second into phasing
    const std::span<const float> head = std::span(tx.samples).first(later);
    const ReceiverConfig config = config_for(576);

    // Sums the counts of the first phasing candidate; the checks below expect this total to equal
    // the samples decoded since phasing began.
    auto counted = [](const Receiver& rx) {
        std::uint64_t total = 0;
        for (const std::uint32_t c : ReceiverTestAccess::candidates(rx)->front().counts) {
            total += c;
        }
        return total;
    };
    const std::size_t at_end[] = {static_cast<std::size_t>(tone_end)};
    const std::size_t before_end[] = {static_cast<std::size_t>(tone_end - 1)};
    Receiver plain = Receiver::create(tx.sample_rate, config).value();
    Receiver opened = Receiver::create(tx.sample_rate, config).value();
    Receiver other = Receiver::create(tx.sample_rate, config).value();
    // Three layouts of the same head: uncut, cut so that a block opens exactly on the tone-end
    // sample, and cut one sample earlier. An empty cut list leaves only the final receive_block
    // call.
    for (auto [rx, cut] : {std::pair{&plain, std::span<const std::size_t>()},
                           std::pair{&opened, std::span<const std::size_t>(at_end)},
                           std::pair{&other, std::span<const std::size_t>(before_end)}}) {
        std::size_t from = 0;
        for (const std::size_t to : cut) {
            ASSERT_TRUE(rx->receive_block(head.subspan(from, to - from)).has_value());
            from = to;
        }
        ASSERT_TRUE(rx->receive_block(head.subspan(from)).has_value());
        ASSERT_EQ(rx->state(), ReceiverState{Phasing{}});
        // Every layout must place phasing's start on the same sample.
        EXPECT_EQ(ReceiverTestAccess::phasing_start(*rx), tone_end);
    }
    // A cut one sample before the tone end changes nothing; only a block that opens on the
    // tone-end sample drops one sample from the counts.
    EXPECT_EQ(counted(plain), later - tone_end);
    EXPECT_EQ(counted(other), later - tone_end);
    // The tone-end sample opened the block: it was decoded before the event acted.
    EXPECT_EQ(counted(opened), later - tone_end - 1);
}

TEST(Blocks, NonFiniteInputRefusesTheBlockAndLeavesTheReceiverUsable) {
    const auto tx = short_transmission();
    const ReceiverConfig config = config_for(576);
    const Receiver reference = receive(tx.samples, tx.sample_rate, config, 4096);

    Receiver rx = Receiver::create(tx.sample_rate, config).value();
    std::vector<float> poisoned(tx.samples.begin(), tx.samples.begin() + 4096);
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        poisoned[5] = bad;
        EXPECT_EQ(rx.receive_block(poisoned).error(), ReceiverError{NonFiniteInput{5}});
        // The counter staying at zero shows that the whole block was refused, not just the samples
        // from index 5 onward.
        EXPECT_EQ(rx.front_end().sample_counter(), 0U);
    }
    // The refused block is sent again, clean; then the rest.
    Receiver resumed = std::move(rx);
    // Starting again from sample 0 resends the refused block, so the result must match an
    // uninterrupted decode.
    for (std::size_t from = 0; from < tx.samples.size(); from += 4096) {
        const std::size_t len = std::min<std::size_t>(4096, tx.samples.size() - from);
        ASSERT_TRUE(resumed.receive_block(std::span(tx.samples).subspan(from, len)).has_value());
    }
    ASSERT_TRUE(std::holds_alternative<Complete>(resumed.state()));
    EXPECT_EQ(resumed.raster()->pixels, reference.raster()->pixels);

    // An ended reception is given nothing.
    const std::uint64_t counter = resumed.front_end().sample_counter();
    // After the reception has ended, a block still returns success, but its samples are not
    // counted.
    EXPECT_TRUE(resumed.receive_block(std::span(tx.samples).first(100)).has_value());
    EXPECT_EQ(resumed.front_end().sample_counter(), counter);
}

TEST(Blocks, JunkNeverCrashesNorGrowsWithoutBound) {
    struct Case {
        const char* what;
        testsig::Rendered tx;
        std::size_t tag;  // expected state tag at the end
    };
    testsig::SignalParams p;
    p.sample_rate = 8000;
    p.lines_per_minute = 240;
    std::vector<Case> cases;
    cases.push_back({"noise", testsig::TransmissionBuilder(p).add_noise(20.0).render(), 0});
    cases.push_back({"silence", testsig::TransmissionBuilder(p).add_silence(10.0).render(), 0});
    cases.push_back({"stop tone while listening",
                     testsig::TransmissionBuilder(p).add_stop_tone(4.0).render(), 0});
    // The nominal clock takes over after 45 s of phasing that is no phasing at all.
    cases.push_back(
        {"start tone, then noise",
         testsig::TransmissionBuilder(p).add_start_tone(576, 4.0).add_noise(50.0).render(), 3});
    for (const Case& c : cases) {
        ReceiverConfig config = config_for(576);
        // With the rate fixed at 240 lines per minute a line is 2000 samples at 8000 Hz, which is
        // the unit of the ring bound below.
        config.line_rate = LineRate::Lpm240;
        Receiver rx = Receiver::create(p.sample_rate, config).value();
        std::size_t largest_ring = 0;
        for (std::size_t from = 0; from < c.tx.samples.size(); from += 1024) {
            const std::size_t len = std::min<std::size_t>(1024, c.tx.samples.size() - from);
            ASSERT_TRUE(rx.receive_block(std::span(c.tx.samples).subspan(from, len)).has_value())
                << c.what;
            // The ring length is sampled after every 1024-sample block, so growth that is trimmed
            // later is still caught.
            largest_ring = std::max(largest_ring, ReceiverTestAccess::ring_length(rx));
        }
        EXPECT_EQ(state_tag(rx.state()), c.tag) << c.what;
        EXPECT_LT(static_cast<double>(largest_ring), 3.0 * 2000.0) << c.what;  // three lines
        // When a raster was created, its rows must never pass its height limit, even on noise.
        if (rx.raster() != nullptr) {
            EXPECT_LE(rx.raster()->rows, rx.raster()->height_limit);
        }
    }
}

}  // namespace
}  // namespace wefax
