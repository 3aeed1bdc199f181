// Worker error texts, the packed options and the publication of snapshots.

#include "worker/status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "worker/session_control.hpp"
#include "worker/worker_error.hpp"

namespace app {
namespace {

// Each case sits at the index of its variant's tag, so the array order must follow the variant
// order in WorkerError.
TEST(WorkerErrorText, EachVariantReadsAsItsOwnText) {
    const struct {
        WorkerError error;
        const char* text;
    } cases[] = {
        {{WorkerError::Audio{audio::AudioError::no_such_device("Line In")}},
         "no audio device named `Line In` is available"},
        {{WorkerError::ReceiverFailed{wefax::SampleRateTooLow{5000}}},
         "sample rate 5000 Hz is below the supported minimum"},
        {{WorkerError::DecodeFailed{96000, wefax::NoRaster{}}},
         "receive decoding failed at sample 96000: no raster is being drawn"},
        {{WorkerError::RestartAfterOverrun{}},
         "reception could not be restarted after a capture overrun"},
        {{WorkerError::Wav{"the file has no channels"}}, "the file has no channels"},
        {{WorkerError::Unavailable{"file reading"}}, "file reading state is unavailable"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].error.tag(), i);
        EXPECT_EQ(format_worker_error(cases[i].error), cases[i].text);
    }
}

// Packs one byte per option, from the low byte up: IOC, line rate, then auto start, auto stop,
// infer LPM, slant tracking, inverted and narrow shift.
TEST(PackedSessionSettings, ByteLayoutAndTheSessionsStartingValues) {
    ReceptionOptions options;
    options.ioc = wefax::Ioc::Ioc288;
    options.line_rate = wefax::LineRate::Lpm240;
    options.auto_start = true;
    options.auto_stop = false;
    options.infer_lines_per_minute = true;
    options.slant_tracking = false;
    options.inverted = false;
    options.narrow_shift = true;
    const PackedSessionSettings packed = pack_session_settings(options);
    // Read from the low byte: 01 is IOC 288, 05 is the 240 LPM index, then 01, 00, 01, 00, 00, 01
    // for the six flags in the order they are set above.
    EXPECT_EQ(packed.value, 0x01'00'00'01'00'01'05'01ull);

    const SessionControl control(packed);
    EXPECT_EQ(control.ioc.load(), 288u);
    EXPECT_EQ(control.lines_per_minute.load(), 240u);
    EXPECT_TRUE(control.flag(&ReceptionOptions::auto_start).load());
    EXPECT_FALSE(control.flag(&ReceptionOptions::auto_stop).load());
    EXPECT_TRUE(control.flag(&ReceptionOptions::infer_lines_per_minute).load());
    EXPECT_FALSE(control.flag(&ReceptionOptions::slant_tracking).load());
    EXPECT_FALSE(control.flag(&ReceptionOptions::inverted).load());
    EXPECT_TRUE(control.flag(&ReceptionOptions::narrow_shift).load());
    // A freshly built control carries no pending start, stop or clear request.
    EXPECT_FALSE(control.start_requested.load() || control.stop_requested.load() ||
                 control.clear_requested.load());

    // Any non-zero flag byte is true; IOC 576 leaves bit 0 clear.
    const SessionControl other(PackedSessionSettings{0x00'00'00'00'00'07'00'00ull});
    // The value has a zero low byte, which gives IOC 576, and a zero line-rate byte, which gives
    // 60 LPM. Its auto-start byte is 07, so the flag reads true.
    EXPECT_EQ(other.ioc.load(), 576u);
    EXPECT_EQ(other.lines_per_minute.load(), 60u);
    EXPECT_TRUE(other.flag(&ReceptionOptions::auto_start).load());
}

// Counts repaint requests so each test can tell which publications asked the window to redraw.
struct CountingRepaint : RepaintHandle {
    void request_repaint() override { ++count; }
    int count = 0;
};

// Builds count rows of the given width, all filled with value. With the default width of 4,
// rows(10, 5, 2) holds 20 pixels for rows 10 to 14.
RowUpdate rows(std::uint64_t first, std::uint64_t count, std::uint8_t value, bool restart = false,
               std::uint64_t width = 4) {
    return RowUpdate{std::vector<std::uint8_t>(count * width, value), width, first, restart};
}

SessionSnapshot with_rows(RowUpdate update) {
    SessionSnapshot s;
    s.rows = std::move(update);
    return s;
}

// Holds a SharedStatus wired to the counting repaint handle. pending() fails the test when nothing
// is waiting to be taken.
class Publication : public ::testing::Test {
  protected:
    std::shared_ptr<CountingRepaint> repaint = std::make_shared<CountingRepaint>();
    SharedStatus status{repaint};

    const SessionSnapshot& pending() {
        EXPECT_TRUE(status.pending.has_value());
        return *status.pending;
    }
};

TEST_F(Publication, ConsecutiveAppendsJoinAndAnythingElseReplaces) {
    publish_snapshot(status, with_rows(rows(0, 10, 1)));
    // Rows 0 to 9 and then rows 10 to 14 merge into one update starting at row 0 with 15 rows.
    // Pixel 40, the first of row 10, comes from the second update.
    publish_snapshot(status, with_rows(rows(10, 5, 2)));
    ASSERT_TRUE(pending().rows);
    EXPECT_EQ(pending().rows->first_row, 0u);
    EXPECT_EQ(pending().rows->row_count(), 15u);
    EXPECT_FALSE(pending().rows->restart);
    EXPECT_EQ(pending().rows->pixels[10 * 4], 2);

    // A gap: rows 15-19 would continue, 22 does not.
    publish_snapshot(status, with_rows(rows(22, 3, 3)));
    // The pending rows end at row 15, so an update starting at 22 replaces them instead of joining
    // them.
    EXPECT_EQ(pending().rows, rows(22, 3, 3));

    // A whole-chart resend replaces, whatever its first row.
    publish_snapshot(status, with_rows(rows(25, 2, 4)));
    publish_snapshot(status, with_rows(rows(0, 30, 5, true)));
    EXPECT_EQ(pending().rows, rows(0, 30, 5, true));

    // Rows after a restart continue it, keeping the restart flag.
    publish_snapshot(status, with_rows(rows(30, 1, 6)));
    EXPECT_EQ(pending().rows->row_count(), 31u);
    EXPECT_TRUE(pending().rows->restart);

    // A snapshot without rows keeps the unread ones; a taken snapshot is gone.
    publish_snapshot(status, SessionSnapshot{});
    EXPECT_EQ(pending().rows->row_count(), 31u);
    EXPECT_TRUE(take_pending_snapshot(status).has_value());
    EXPECT_FALSE(take_pending_snapshot(status).has_value());
    // After the take nothing is pending, so row 31 stands alone and is not merged.
    publish_snapshot(status, with_rows(rows(31, 1, 7)));
    EXPECT_EQ(pending().rows, rows(31, 1, 7));
}

// A later snapshot without an error or a chart keeps the unread ones while taking its own line
// count. A newer error or chart replaces them.
TEST_F(Publication, UnreadErrorAndChartSurviveUntilANewerOne) {
    SessionSnapshot first;
    first.error = WorkerError{WorkerError::RestartAfterOverrun{}};
    first.completed = CompletedChart{{1, 2}, 2, 1, 0, 3};
    first.lines = 1;
    publish_snapshot(status, first);

    SessionSnapshot later;
    later.lines = 9;
    publish_snapshot(status, later);
    EXPECT_EQ(pending().error, first.error);
    EXPECT_EQ(pending().completed, first.completed);
    EXPECT_EQ(pending().lines, 9u);

    SessionSnapshot newer;
    newer.error = WorkerError{WorkerError::Wav{"x"}};
    newer.completed = CompletedChart{{9}, 1, 1, 1, 5};
    publish_snapshot(status, newer);
    EXPECT_EQ(pending().error, newer.error);
    EXPECT_EQ(pending().completed, newer.completed);
}

// The cases fit the level times 64 truncated and clamped to 0 to 64, with NaN giving 0. For
// example, 0.51 gives 32.64, so step 32, and 0.999 gives 63.9, so step 63.
TEST(LevelStep, QuantisesToSixtyFiveSteps) {
    const struct {
        float level;
        std::uint8_t step;
    } cases[] = {
        {1.5f, 64},
        {1.0f, 64},
        {0.5f, 32},
        {0.51f, 32},
        {-0.2f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 64},
        {0.0156f, 0},
        {0.999f, 63},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(level_step(c.level), c.step) << c.level;
    }
}

TEST_F(Publication, RepaintsOnlyWhenTheVisibleSummaryChanged) {
    auto snapshot = [](std::uint64_t state, std::uint64_t lines, float signal) {
        SessionSnapshot s;
        s.state = state;
        s.lines = lines;
        s.levels[0] = signal;
        return s;
    };
    const struct {
        SessionSnapshot next;
        bool repaint;
        const char* what;
    } steps[] = {
        {snapshot(0, 0, 0.50f), true, "signal step 0 -> 32"},
        {snapshot(0, 0, 0.51f), false, "same step"},
        {snapshot(0, 5, 0.51f), false, "lines do not show while idle"},
        {snapshot(3, 7, 0.51f), true, "imaging"},
        {snapshot(3, 8, 0.51f), true, "one more line"},
        {snapshot(3, 8, 0.51f), false, "nothing new"},
        {with_rows(rows(0, 1, 0)), true, "rows appear (and state changes)"},
    };
    // A running total of the repaints each step should have added, compared with the handle's
    // count after every publish.
    int expected = 0;
    for (const auto& step : steps) {
        publish_snapshot(status, step.next);
        expected += step.repaint ? 1 : 0;
        EXPECT_EQ(repaint->count, expected) << step.what;
    }

    // The detected format: only the IOC counts while none is detected.
    SessionSnapshot format = *status.pending;
    // Moving the line rate alone does not repaint while the IOC is still 0, meaning none detected.
    // Once the IOC is set, each line-rate change repaints.
    format.lpm_index = 4;
    publish_snapshot(status, format);
    EXPECT_EQ(repaint->count, expected) << "line rate without an IOC";
    format.ioc = 1;
    publish_snapshot(status, format);
    EXPECT_EQ(repaint->count, ++expected) << "IOC detected";
    format.lpm_index = 2;
    publish_snapshot(status, format);
    EXPECT_EQ(repaint->count, ++expected) << "line rate with an IOC";

    // The tuning offset: once measured, and then only a change of the 10 Hz shown.
    const struct {
        std::optional<double> hz;
        bool repaint;
    } tunings[] = {{207.0, true}, {212.0, false}, {216.0, true}, {std::nullopt, true}};
    // These cases fit rounding to the nearest 10 Hz: 207 and 212 both show as 210, 216 shows as
    // 220. Losing the measurement also repaints.
    for (const auto& t : tunings) {
        format.tuning_offset = t.hz;
        publish_snapshot(status, format);
        expected += t.repaint ? 1 : 0;
        EXPECT_EQ(repaint->count, expected) << "tuned " << t.hz.value_or(-1.0);
    }
}

// The snapshot's predicates agree with the core's own view of each receiver state.
TEST(StateTag, PredicatesFollowTheCoresStates) {
    const wefax::ReceiverState states[] = {wefax::Idle{},    wefax::Starting{}, wefax::Phasing{},
                                           wefax::Imaging{}, wefax::Complete{}, wefax::Stopped{}};
    for (const wefax::ReceiverState& state : states) {
        const std::uint64_t tag = wefax::state_tag(state);
        const bool begun = std::holds_alternative<wefax::Starting>(state) ||
                           std::holds_alternative<wefax::Phasing>(state) ||
                           std::holds_alternative<wefax::Imaging>(state);
        // Only Starting, Phasing and Imaging count as receiving. The other two predicates must
        // agree with the core's state_lines and is_ended.
        EXPECT_EQ(is_receiving_state(tag), begun) << tag;
        EXPECT_EQ(state_shows_lines(tag), wefax::state_lines(state).has_value()) << tag;
        EXPECT_EQ(is_ended_state(tag), wefax::is_ended(state)) << tag;
    }
    // Tag 6 lies past the six states, and every predicate answers false for it.
    EXPECT_FALSE(is_receiving_state(6) || state_shows_lines(6) || is_ended_state(6));
}

}  // namespace
}  // namespace app
