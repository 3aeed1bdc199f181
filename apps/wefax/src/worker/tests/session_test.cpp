// The receive session on a real thread, fed through a queue with synthesised transmissions.

#include "worker/receive/session/session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session_harness.hpp"

namespace app {
namespace {

using namespace app::testing;

ReceptionOptions short_options(bool auto_start) {
    ReceptionOptions o;
    o.ioc = wefax::Ioc::Ioc288;
    o.line_rate = wefax::LineRate::Lpm240;  // 240 LPM
    o.auto_start = auto_start;
    o.auto_stop = true;
    o.infer_lines_per_minute = auto_start;
    o.slant_tracking = true;
    return o;
}

class Session : public ::testing::Test {
  protected:
    void start(const ReceptionOptions& options, std::uint32_t sample_rate = 8000,
               const std::function<void(SessionControl&)>& before = {},
               bool producer_waits = false) {
        auto queue = audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
        ASSERT_TRUE(queue);
        producer.emplace(std::move(queue->producer));
        control = std::make_shared<SessionControl>(pack_session_settings(options));
        if (before) {
            before(*control);
        }
        audio::SampleSource source{std::move(queue->consumer), dropped, 0, sample_rate,
                                   producer_waits};
        thread = std::thread(run_receive_session, std::move(source), status, stop_flag, control);
    }

    void TearDown() override {
        stop_flag->store(true);
        if (thread.joinable()) {
            thread.join();
        }
    }

    bool wait(const std::function<bool()>& done) { return wait_for(*status, seen, done); }
    void feed(std::span<const float> samples) { testing::feed(*producer, samples); }
    void feed_and_drain(std::span<const float> samples) {
        feed(samples);
        drain(*producer);
        wait([] { return true; });
    }
    std::uint64_t state() const { return seen.last ? seen.last->state : 0; }

    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    audio::DroppedCounter dropped = audio::create_dropped_counter();
    std::shared_ptr<SessionControl> control;
    std::optional<audio::SampleProducer> producer;
    std::thread thread;
    Seen seen;
};

TEST_F(Session, AutomaticReceptionPublishesTheRasterRowsAndOneChart) {
    const auto truth = testsig::test_chart(905, 40);
    const auto tx = testsig::standard_transmission(short_params(), 288, truth, 3.0, 8.0, 3.0);
    start(short_options(true));
    feed(tx.samples);
    ASSERT_TRUE(wait([&] { return !seen.charts.empty(); }));
    drain(*producer);
    wait([] { return true; });

    ASSERT_EQ(seen.charts.size(), 1u);
    const CompletedChart& chart = seen.charts.front();
    EXPECT_EQ(chart.width, 905u);
    EXPECT_EQ(chart.ioc, 1);
    EXPECT_EQ(chart.lpm_index, 5);
    EXPECT_EQ(state(), 4u);  // Complete
    EXPECT_EQ(seen.last->lines, chart.rows);
    // The rows the window assembled are the chart, byte for byte.
    EXPECT_EQ(seen.gaps, 0);
    EXPECT_EQ(seen.width, chart.width);
    EXPECT_EQ(seen.strip, chart.pixels);
    const auto match = best_match(chart.pixels, chart.width, truth);
    EXPECT_GE(match.rows, 28u);
    EXPECT_GE(match.correlation, 0.9);
}

TEST_F(Session, ManualStartPhasesFromTheFirstBlock) {
    const auto truth = testsig::test_chart(905, 30);
    const auto tx = testsig::TransmissionBuilder(short_params())
                        .add_phasing(32)
                        .add_image(truth)
                        .add_stop_tone(3.0)
                        .render();
    start(short_options(false));
    feed(std::span(tx.samples).first(4096));
    ASSERT_TRUE(wait([&] { return !seen.states.empty(); }));
    EXPECT_EQ(seen.states.front(), 2u);  // Phasing, never Idle
    feed(std::span(tx.samples).subspan(4096));
    ASSERT_TRUE(wait([&] { return !seen.charts.empty(); }));
    EXPECT_GE(best_match(seen.charts[0].pixels, 905, truth).correlation, 0.9);
}

TEST_F(Session, ClearAndStartTogetherAreBothHandled) {
    start(short_options(true), 8000, [](SessionControl& c) {
        c.clear_requested = true;
        c.start_requested = true;
    });
    ASSERT_TRUE(wait([&] { return state() == 2; }));  // Phasing after the Start
    EXPECT_FALSE(control->clear_requested.load());
    EXPECT_FALSE(control->start_requested.load());
    EXPECT_TRUE(seen.charts.empty());
}

TEST_F(Session, StopWhileListeningEndsWithoutAChartAndFreezesTheLevels) {
    const auto tone =
        testsig::TransmissionBuilder(short_params()).add_start_tone(288, 3.0).render();
    start(short_options(true));
    feed_and_drain(std::span(tone.samples).first(8000));
    control->stop_requested = true;
    ASSERT_TRUE(wait([&] { return state() == 5; }));
    EXPECT_EQ(seen.last->lines, 0u);
    const auto frozen = seen.last->levels;

    feed_and_drain(tone.samples);
    EXPECT_EQ(state(), 5u);
    EXPECT_EQ(seen.last->levels, frozen);
    EXPECT_TRUE(seen.charts.empty());
    EXPECT_TRUE(seen.errors.empty());
}

// Two transmissions back to back, the second a different chart, with a second of silence
// between them.
struct BackToBack {
    BackToBack()
        : first(testsig::test_chart(905, 30)),
          second(testsig::map_chart(905, 30, 5)),
          first_tx(testsig::standard_transmission(short_params(), 288, first, 3.0, 8.0, 3.0)),
          second_tx(testsig::standard_transmission(short_params(), 288, second, 3.0, 8.0, 3.0)) {
        samples = first_tx.samples;
        samples.resize(samples.size() + 8000, 0.0f);
        samples.insert(samples.end(), second_tx.samples.begin(), second_tx.samples.end());
    }
    testsig::GreyImage first, second;
    testsig::Rendered first_tx, second_tx;
    std::vector<float> samples;
};

// Reception as a recording feeds it: the feeder waits whenever the queue is full.
class SessionRearm : public Session {
  protected:
    void TearDown() override {
        quit = true;
        if (feeder.joinable()) {
            feeder.join();
        }
        Session::TearDown();
    }
    void start_recording(bool producer_waits) {
        start(
            short_options(true), 8000, [](SessionControl& c) { c.auto_save = true; },
            producer_waits);
        feeder = std::thread([this] {
            std::span<const float> rest(tx.samples);
            while (!rest.empty() && !quit) {
                const std::size_t n = producer->push_samples(rest);
                rest = rest.subspan(n);
                fed += n;
                if (n == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    bool first_chart() {
        return wait([&] { return !seen.charts.empty(); });
    }

    BackToBack tx;
    std::atomic<bool> quit{false};
    std::atomic<std::size_t> fed{0};
    std::thread feeder;
};

TEST_F(SessionRearm, ARecordingWaitsForTheSaveThenTheNextTransmissionIsReceived) {
    start_recording(true);
    ASSERT_TRUE(first_chart());
    // Far longer than the rest of the recording takes to decode: it must wait, not be dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wait([] { return true; });
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(seen.charts.size(), 1u);
    EXPECT_LT(fed.load(), tx.samples.size()) << "the queue is not drained while held";

    control->rearm_requested = true;
    ASSERT_TRUE(wait([&] { return seen.charts.size() == 2; }));
    EXPECT_GE(best_match(seen.charts[0].pixels, 905, tx.first).correlation, 0.9);
    const auto second = best_match(seen.charts[1].pixels, 905, tx.second);
    EXPECT_GE(second.correlation, 0.9);
    EXPECT_GE(second.rows, 20u);
}

TEST_F(SessionRearm, LiveSoundIsNotHeldAndARearmListensAfresh) {
    start_recording(false);
    ASSERT_TRUE(first_chart());
    // The samples after the chart are taken and dropped as after any ended reception.
    ASSERT_TRUE(wait([&] { return fed.load() == tx.samples.size(); }));
    drain(*producer);
    wait([] { return true; });
    EXPECT_EQ(state(), 4u);

    control->rearm_requested = true;
    ASSERT_TRUE(wait([&] { return state() == 0; }));
    feed_and_drain(tx.second_tx.samples);
    ASSERT_TRUE(wait([&] { return seen.charts.size() == 2; }));
    EXPECT_GE(best_match(seen.charts[1].pixels, 905, tx.second).correlation, 0.9);
}

TEST_F(SessionRearm, ADeclinedSaveKeepsTheChartAndTheRestIsDropped) {
    start_recording(true);
    ASSERT_TRUE(first_chart());
    control->rearm_declined = true;
    ASSERT_TRUE(wait([&] { return fed.load() == tx.samples.size(); }));
    drain(*producer);
    control->rearm_requested = true;  // too late: nothing awaits it any more
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wait([] { return true; });
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(seen.charts.size(), 1u);
}

TEST_F(Session, AReceptionStoppedByTheOperatorIsNotRearmed) {
    const BackToBack tx;
    start(short_options(true), 8000, [](SessionControl& c) { c.auto_save = true; });
    const std::size_t into_image =
        static_cast<std::size_t>(*tx.first_tx.first_image_sample) + 20000;
    feed_and_drain(std::span(tx.first_tx.samples).first(into_image));
    ASSERT_EQ(state(), 3u);
    control->stop_requested = true;
    ASSERT_TRUE(wait([&] { return !seen.charts.empty(); }));
    control->rearm_requested = true;
    feed_and_drain(tx.second_tx.samples);
    EXPECT_EQ(state(), 5u);
    EXPECT_EQ(seen.charts.size(), 1u);
}

class SessionImaging : public Session {
  protected:
    // Manual start on a long image without a stop tone; returns once rows are shown.
    void image_until(std::uint64_t rows) {
        tx = testsig::TransmissionBuilder(short_params())
                 .add_phasing(32)
                 .add_image(testsig::test_chart(905, 60))
                 .render();
        start(short_options(false));
        const std::size_t line = 2000;  // samples per line at 8000 Hz, 240 LPM
        while (seen.rows() < rows && fed < tx.samples.size()) {
            const std::size_t n = std::min(line * 2, tx.samples.size() - fed);
            feed_and_drain(std::span(tx.samples).subspan(fed, n));
            fed += n;
        }
        ASSERT_GE(seen.rows(), rows);
        ASSERT_EQ(state(), 3u);
    }

    testsig::Rendered tx;
    std::size_t fed = 0;
};

TEST_F(SessionImaging, APhaseNudgeResendsTheWholeChart) {
    image_until(10);
    const std::uint64_t rows = seen.rows();
    {
        std::lock_guard lock(control->phase_nudge_mutex);
        control->phase_nudge += 16;
    }
    ASSERT_TRUE(wait([&] { return seen.restarts > 0; }));
    EXPECT_GE(seen.rows(), rows);
    EXPECT_EQ(seen.gaps, 0);
}

// One transmission through a session fed as live sound; `produce` queues it.
Seen receive_live(
    const std::function<void(audio::SampleProducer&, audio::DroppedCounter&)>& produce,
    std::uint32_t sample_rate = 8000) {
    auto queue = audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
    auto control = std::make_shared<SessionControl>(pack_session_settings(short_options(true)));
    auto status = std::make_shared<SharedStatus>();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    audio::DroppedCounter dropped = audio::create_dropped_counter();
    audio::SampleSource source{std::move(queue->consumer), dropped, 0, sample_rate, false};
    std::thread thread(run_receive_session, std::move(source), status, stop_flag, control);
    produce(queue->producer, dropped);
    drain(queue->producer);
    Seen seen;
    wait_for(
        *status, seen, [&] { return !seen.charts.empty(); }, std::chrono::seconds(20));
    stop_flag->store(true);
    thread.join();
    return seen;
}

TEST(SessionLoss, SamplesLostInAStallGoOnAsSilenceAndTheChartIsKept) {
    const testsig::GreyImage image = testsig::test_chart(905, 30);
    const testsig::Rendered tx =
        testsig::standard_transmission(short_params(), 288, image, 3.0, 8.0, 3.0);
    // A second and a half lost ten lines into the image, the way a full queue loses them.
    const std::size_t at = static_cast<std::size_t>(*tx.first_image_sample) + 10 * 2000;
    const std::size_t lost = 12000;
    const std::span<const float> all(tx.samples);

    std::vector<float> with_silence(all.begin(), all.end());
    std::fill_n(with_silence.begin() + static_cast<std::ptrdiff_t>(at), lost, 0.0F);
    const Seen expected =
        receive_live([&](audio::SampleProducer& producer, audio::DroppedCounter&) {
            feed(producer, with_silence);
        });
    ASSERT_EQ(expected.charts.size(), 1u);

    ::testing::internal::CaptureStderr();
    const Seen stalled =
        receive_live([&](audio::SampleProducer& producer, audio::DroppedCounter& dropped) {
            feed(producer, all.first(at));
            dropped->fetch_add(lost);
            producer.lose_samples(lost);
            feed(producer, all.subspan(at + lost));
        });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(stalled.charts.size(), 1u);
    EXPECT_TRUE(stalled.errors.empty());
    EXPECT_EQ(stalled.last->state, 4u);
    EXPECT_EQ(stalled.last->dropped_samples, lost);
    EXPECT_EQ(stalled.charts[0].rows, expected.charts[0].rows);
    EXPECT_EQ(stalled.charts[0].pixels, expected.charts[0].pixels);
    EXPECT_NE(log.find("12000 samples (1.5 s) of input were lost"), std::string::npos) << log;
}

// Every rate a sound card or a recording may have, from the slowest the decoder takes to the
// fastest, which is decimated on its way in: the start tone begins the chart, the stop tone ends
// it where the image ends, and it matches what was sent as closely as at the common rates
// (0.99 and better; a rate the receiver's filters do not suit well fell to 0.93 or drew 20 rows
// beyond the stop tone).
TEST(SessionRates, EveryAcceptedRateDecodesStartToStop) {
    for (const std::uint32_t rate : {6000u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 150000u,
                                     176400u, 192000u, 300000u, 384000u}) {
        SCOPED_TRACE(rate);
        testsig::SignalParams params = short_params();
        params.sample_rate = rate;
        const testsig::GreyImage image = testsig::test_chart(905, 30);
        const testsig::Rendered tx =
            testsig::standard_transmission(params, 288, image, 3.0, 8.0, 3.0);
        const Seen seen = receive_live([&](audio::SampleProducer& producer,
                                           audio::DroppedCounter&) { feed(producer, tx.samples); },
                                       rate);
        // Automatic start begins only on the start tone, and only the stop tone completes.
        ASSERT_EQ(seen.charts.size(), 1u);
        EXPECT_EQ(seen.last->state, 4u) << "COMPLETE";
        EXPECT_EQ(seen.charts[0].width, 905u);
        EXPECT_NEAR(static_cast<double>(seen.charts[0].rows), 30.0, 2.0);
        EXPECT_GE(best_match(seen.charts[0].pixels, 905, image).correlation, 0.95);
        // The line period in samples of the input, as the window's slant readout takes it.
        ASSERT_TRUE(seen.last->line_period);
        EXPECT_NEAR(*seen.last->line_period, rate / 4.0, rate / 4.0 * 1e-3);
    }
}

TEST_F(SessionImaging, TickingNarrowShiftRebuildsTheReceiver) {
    image_until(5);
    control->flag(&ReceptionOptions::narrow_shift) = true;
    feed(std::span(tx.samples).subspan(fed, 4096));
    ASSERT_TRUE(wait([&] { return state() == 2; }));
    drain(*producer);
    wait([] { return true; });
    EXPECT_TRUE(seen.charts.empty());
    EXPECT_TRUE(seen.errors.empty());
}

TEST_F(Session, ADecodingErrorIsPublishedAtOnceWithTheBlockStart) {
    start(short_options(true));
    // The bad block follows the first one by far less than a publication interval, so only
    // the error itself can make that pass publish; the pass after it starts without one.
    std::vector<float> samples(4096 + 100, 0.0f);
    samples[4096 + 10] = std::numeric_limits<float>::quiet_NaN();
    feed(samples);
    ASSERT_TRUE(wait([&] { return !seen.errors.empty(); }));
    const WorkerError expected{WorkerError::DecodeFailed{4096, wefax::NonFiniteInput{10}}};
    EXPECT_EQ(seen.errors.front(), expected);

    // The front end did not count the refused block, so the next one decodes where it began.
    const std::vector<float> silence(4096, 0.0f);
    feed_and_drain(silence);
    EXPECT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(state(), 0u);
}

TEST_F(Session, AReceiverThatCannotBeBuiltEndsTheSession) {
    start(short_options(true), 5000);
    thread.join();  // without the stop flag
    wait([] { return true; });
    ASSERT_EQ(seen.errors.size(), 1u);
    const WorkerError expected{WorkerError::ReceiverFailed{wefax::SampleRateTooLow{5000}}};
    EXPECT_EQ(seen.errors.front(), expected);
    EXPECT_EQ(state(), 0u);
}

// A window that ticks narrow shift while the session reads: each read of the options answers
// the next value of `narrow`, the last one for good.
class ChangingControl : public SessionControl {
  public:
    ChangingControl(const ReceptionOptions& options, std::vector<bool> narrow)
        : SessionControl(pack_session_settings(options)), narrow_(std::move(narrow)) {}

    ReceptionOptions load_options() const override {
        ReceptionOptions options = SessionControl::load_options();
        options.narrow_shift = narrow_[std::min(reads_++, narrow_.size() - 1)];
        return options;
    }

  private:
    std::vector<bool> narrow_;
    mutable std::size_t reads_ = 0;
};

TEST(SessionPass, TheReceiverBuiltInAPassHasTheOptionsThatPassApplied) {
    const ReceptionOptions options = short_options(true);
    const wefax::ReceiverConfig wide = session_receiver_config(options);
    auto receiver = wefax::Receiver::create(8000, wide);
    ASSERT_TRUE(receiver);
    ReceiveSession session{
        .receiver = std::move(*receiver),
        .config = wide,
        .completed = std::nullopt,
        .rows_published = 0,
        .revision_published = 0,
        .sample_rate = 8000,
        .finished = false,
        .rearm_pending = false,
    };

    // On, off, on: whatever each pass saw, the receiver it leaves demodulates the way its
    // configuration says, and the last pass leaves the option as the window left it.
    ChangingControl control(options, {true, false, true});
    for (int pass = 0; pass < 3; ++pass) {
        const ControlsOutcome outcome = apply_controls(session, control);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(session.receiver.config().deviation, session.config.deviation) << pass;
    }
    EXPECT_EQ(session.receiver.config().deviation, wefax::NARROW_DEVIATION_HZ);
}

}  // namespace
}  // namespace app
