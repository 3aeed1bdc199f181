#include "worker/receive/session/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shell/log.hpp"
#include "wefax/input_rate.hpp"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

bool has_ended(const wefax::Receiver& receiver) { return wefax::is_ended(receiver.state()); }

// The stop tone or the height limit ended the reception, not the operator.
bool ended_by_itself(const wefax::Receiver& receiver) {
    const wefax::ReceiverState& state = receiver.state();
    if (std::holds_alternative<wefax::Complete>(state)) return true;
    const auto* stopped = std::get_if<wefax::Stopped>(&state);
    return stopped != nullptr && stopped->reason == wefax::StopReason::LimitReached;
}

std::uint64_t load_dropped(const audio::SampleSource& source) {
    return source.dropped_samples->load(std::memory_order_relaxed);
}

// The nudges are taken and zeroed under their own mutexes, one at a time.
std::int64_t take_phase_nudge(SessionControl& control) {
    std::lock_guard lock(control.phase_nudge_mutex);
    return std::exchange(control.phase_nudge, 0);
}

double take_slant_nudge(SessionControl& control) {
    std::lock_guard lock(control.slant_nudge_mutex);
    return std::exchange(control.slant_nudge_ppm, 0.0);
}

SessionSnapshot failure_snapshot(WorkerError error) {
    SessionSnapshot snapshot = idle_snapshot();
    snapshot.error = std::move(error);
    return snapshot;
}

}  // namespace

wefax::ReceiverConfig session_receiver_config(const ReceptionOptions& options) {
    wefax::ReceiverConfig config;
    config.centre_frequency = wefax::CENTRE_FREQUENCY_HZ;
    config.deviation = options.narrow_shift ? wefax::NARROW_DEVIATION_HZ : wefax::DEVIATION_HZ;
    config.min_phasing_seconds = 5.0;
    config.max_phasing_seconds = 45.0;
    config.ioc = options.ioc;
    config.line_rate = options.line_rate;
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (option.receiver_flag) config.*option.receiver_flag = options.*option.flag;
    }
    return config;
}

PassOptions read_pass_options(const SessionControl& control) {
    const ReceptionOptions reception = control.load_options();
    return {
        .reception = reception,
        .config = session_receiver_config(reception),
        .auto_save = control.auto_save.load(std::memory_order_relaxed),
    };
}

std::optional<WorkerError> rebuild_receiver(ReceiveSession& session,
                                            const wefax::ReceiverConfig& config) {
    auto receiver = wefax::Receiver::create(session.sample_rate, config);
    if (!receiver) {
        return WorkerError{WorkerError::ReceiverFailed{receiver.error()}};
    }
    session.receiver = std::move(*receiver);
    session.config = config;
    session.finished = false;
    session.rearm_pending = false;
    session.rows_published = 0;
    session.revision_published = 0;
    return std::nullopt;
}

void finish_reception(ReceiveSession& session) {
    if (session.finished) {
        return;
    }
    if (session.config.slant_tracking) {
        session.receiver.refine_slant();
    }
    const auto [ioc, rate] = session.receiver.current_format();
    const wefax::Raster* raster = session.receiver.raster();
    if (!ioc || raster == nullptr || raster->rows == 0) {
        return;
    }
    session.finished = true;
    CompletedChart chart;
    chart.pixels.assign(
        raster->pixels.begin(),
        raster->pixels.begin() + static_cast<std::ptrdiff_t>(raster->rows * raster->width));
    chart.width = raster->width;
    chart.rows = raster->rows;
    chart.ioc = static_cast<std::uint8_t>(*ioc);
    chart.lpm_index = wefax::line_rate_index(rate);
    session.completed = std::move(chart);
}

SessionSnapshot take_snapshot(ReceiveSession& session, std::uint64_t dropped_samples,
                              std::optional<WorkerError> error) {
    const wefax::Receiver& receiver = session.receiver;
    SessionSnapshot snapshot;
    if (const wefax::Raster* raster = receiver.raster()) {
        const std::uint64_t rows = raster->rows;
        const std::uint64_t revision = receiver.revision();
        if (rows != session.rows_published || revision != session.revision_published) {
            const std::uint64_t dr = rows - session.rows_published;
            const std::uint64_t dv = revision - session.revision_published;
            // Revisions beyond the new rows mean rows already sent were changed.
            const bool restart = dv != dr;
            const std::uint64_t first = restart ? 0 : session.rows_published;
            const std::uint64_t width = raster->width;
            RowUpdate update;
            update.pixels.assign(
                raster->pixels.begin() + static_cast<std::ptrdiff_t>(first * width),
                raster->pixels.begin() + static_cast<std::ptrdiff_t>(rows * width));
            update.width = width;
            update.first_row = first;
            update.restart = restart;
            snapshot.rows = std::move(update);
            session.rows_published = rows;
            session.revision_published = revision;
        }
    }
    snapshot.completed = std::exchange(session.completed, std::nullopt);
    snapshot.error = std::move(error);
    snapshot.state = wefax::state_tag(receiver.state());
    snapshot.lines = wefax::state_lines(receiver.state()).value_or(0);
    if (const auto clock = receiver.line_clock()) {
        // In samples of the input, which the window measures against.
        snapshot.line_period = clock->samples_per_line * session.decimator.factor();
    }
    const auto [ioc, rate] = receiver.current_format();
    snapshot.ioc = wefax::ioc_to_byte(ioc);
    snapshot.lpm_index = wefax::line_rate_index(rate);
    snapshot.tuning_offset = receiver.tuning_offset();
    const wefax::FrontEnd& front = receiver.front_end();
    snapshot.levels = {
        static_cast<float>(std::sqrt(front.power())),
        static_cast<float>(front.level(wefax::AptTone::StartIoc576)),
        static_cast<float>(front.level(wefax::AptTone::StartIoc288)),
        static_cast<float>(front.level(wefax::AptTone::Stop)),
    };
    snapshot.dropped_samples = dropped_samples;
    return snapshot;
}

namespace {

void stop_receiver(ReceiveSession& session) {
    if (!has_ended(session.receiver)) session.receiver.request_stop();
}

// The options a running receiver takes without new filters.
void apply_live_options(ReceiveSession& session, const PassOptions& options) {
    const wefax::ReceiverConfig& config = options.config;
    session.config = config;
    wefax::ReceiverConfig& live = session.receiver.config_mut();
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (option.takes_effect == OptionTakesEffect::AtOnce && option.receiver_flag) {
            live.*option.receiver_flag = config.*option.receiver_flag;
        }
    }
    // A re-arm is awaited only while both options that ask for it stay on.
    if (!config.auto_start || !options.auto_save) {
        session.rearm_pending = false;
    }
}

// False when replacing the receiver failed: what was asked after it waits for the next pass.
bool take_rearm(ReceiveSession& session, SessionControl& control, ControlsOutcome& outcome) {
    if (control.rearm_declined.exchange(false)) session.rearm_pending = false;
    // Only the receiver whose chart the window saved is replaced; a request that finds another
    // one (after Clear, Start or an overrun) is dropped.
    if (!control.rearm_requested.exchange(false) || !session.rearm_pending) return true;
    outcome.error = rebuild_receiver(session, outcome.options.config);
    if (outcome.error) {
        session.rearm_pending = false;
        return false;
    }
    outcome.changed = true;
    return true;
}

// False when the fresh receiver could not be built or given the chosen format.
bool take_start(ReceiveSession& session, SessionControl& control, ControlsOutcome& outcome) {
    if (!control.start_requested.exchange(false)) return true;
    finish_reception(session);
    outcome.error = rebuild_receiver(session, outcome.options.config);
    if (outcome.error) return false;
    const auto start = session.receiver.front_end().sample_counter();
    const ReceptionOptions& options = outcome.options.reception;
    auto selected = session.receiver.select_format(options.ioc, options.line_rate, start);
    if (!selected) {
        outcome.error = WorkerError{WorkerError::ReceiverFailed{selected.error()}};
        return false;
    }
    outcome.changed = true;
    return true;
}

void take_nudges(ReceiveSession& session, SessionControl& control, ControlsOutcome& outcome) {
    const std::int64_t pixels = take_phase_nudge(control);
    const auto [ioc, rate] = session.receiver.current_format();
    if (pixels != 0 && session.receiver.line_clock() && session.receiver.raster() != nullptr &&
        ioc) {
        outcome.changed = session.receiver.shift_phase(pixels) || outcome.changed;
    }
    const double ppm = take_slant_nudge(control);
    // NaN counts as a nudge; the trim itself refuses it.
    if (!(ppm == 0.0) && ioc) {
        outcome.changed = session.receiver.trim_line_rate(ppm) || outcome.changed;
    }
}

// Clear, Stop, re-arm, Start and the nudges, in that order.
void take_requests(ReceiveSession& session, SessionControl& control, ControlsOutcome& outcome) {
    if (control.clear_requested.exchange(false)) {
        // Start, Stop and nudges given at the same time wait for the next pass.
        stop_receiver(session);
        finish_reception(session);
        outcome.error = rebuild_receiver(session, outcome.options.config);
        outcome.changed = true;
        return;
    }
    if (control.stop_requested.exchange(false)) {
        stop_receiver(session);
        outcome.changed = true;
        finish_reception(session);
        session.rearm_pending = false;
    }
    if (!take_rearm(session, control, outcome)) return;
    if (!take_start(session, control, outcome)) return;
    take_nudges(session, control, outcome);
}

}  // namespace

ControlsOutcome apply_controls(ReceiveSession& session, SessionControl& control) {
    // Read once: the window may write the options at any moment, and a receiver built later in
    // this pass must get the ones this pass applied.
    ControlsOutcome outcome{
        .options = read_pass_options(control), .error = std::nullopt, .changed = false};
    const wefax::ReceiverConfig& config = outcome.options.config;
    // A new deviation needs new filters: rebuild, and retry next pass if that fails.
    if (session.config.centre_frequency != wefax::CENTRE_FREQUENCY_HZ ||
        session.config.deviation != config.deviation) {
        outcome.error = rebuild_receiver(session, config);
        if (outcome.error) return outcome;
    }
    apply_live_options(session, outcome.options);
    take_requests(session, control, outcome);
    return outcome;
}

namespace {

// Feeds one batch to the receiver and hands over the chart of a reception that ended in it.
std::optional<WorkerError> decode_batch(ReceiveSession& session, const PassOptions& options,
                                        std::span<const float> samples) {
    if (session.decimator.factor() > 1) {
        samples = std::span<const float>(session.decimated)
                      .first(session.decimator.process(samples, session.decimated));
    }
    if (!has_ended(session.receiver)) {
        const std::uint64_t block_start =
            session.receiver.front_end().sample_counter() * session.decimator.factor();
        auto received = session.receiver.receive_block(samples);
        if (!received) return WorkerError{WorkerError::DecodeFailed{block_start, received.error()}};
    }
    if (has_ended(session.receiver)) {
        const bool handed_over = session.finished;
        finish_reception(session);
        if (!handed_over && session.finished && ended_by_itself(session.receiver) &&
            session.config.auto_start && options.auto_save) {
            session.rearm_pending = true;
        }
    }
    return std::nullopt;
}

// Samples the queue could not take while the session was held up (the machine swapped, the
// program was stopped) go on as silence in their place, so that the line clock and the rows
// after them stay where they belong and the reception is kept.
std::optional<WorkerError> decode_silence(ReceiveSession& session, const PassOptions& options,
                                          std::uint64_t count) {
    static const std::vector<float> silence(SESSION_BATCH_SAMPLES, 0.0F);
    while (count > 0 && !has_ended(session.receiver)) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, silence.size()));
        if (auto error = decode_batch(session, options, std::span(silence).first(n))) return error;
        count -= n;
    }
    return std::nullopt;
}

void log_lost_stretch(std::uint64_t count, std::uint32_t input_rate) {
    shell::log_line(
        fmt::format("{} samples ({:.1f} s) of input were lost while the reception "
                    "was held up; silence takes their place",
                    count, static_cast<double>(count) / input_rate));
}

// Snapshots for the window: at most one a publication interval while samples flow, at once for
// a failure or a finished chart, and once more when the flow stops with something unsent.
class Publisher {
  public:
    Publisher(std::shared_ptr<SharedStatus> status, const audio::SampleSource& source)
        : status_(std::move(status)), source_(source) {}

    void after_idle_pass(ReceiveSession& session, ControlsOutcome outcome) {
        if (owed_ || outcome.changed || outcome.error) publish(session, std::move(outcome.error));
        owed_ = false;
    }

    void after_batch(ReceiveSession& session, std::optional<WorkerError> error) {
        const auto since = Clock::now() - last_;
        const bool due = since >= PUBLISH_INTERVAL;  // a clock that went back is not due
        if (error || due || session.completed) {
            publish(session, std::move(error));
        } else {
            owed_ = true;
        }
    }

  private:
    void publish(ReceiveSession& session, std::optional<WorkerError> error) {
        last_ = Clock::now();
        publish_snapshot(*status_, take_snapshot(session, load_dropped(source_), std::move(error)));
        owed_ = false;
    }

    std::shared_ptr<SharedStatus> status_;
    const audio::SampleSource& source_;
    Clock::time_point last_ = Clock::now() - PUBLISH_INTERVAL;
    bool owed_ = false;
};

}  // namespace

void run_receive_session(audio::SampleSource source, std::shared_ptr<SharedStatus> status,
                         std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<SessionControl> control) {
    const wefax::ReceiverConfig first_config = session_receiver_config(control->load_options());
    const wefax::InputDecimation input = wefax::input_decimation(source.sample_rate);
    auto first = wefax::Receiver::create(input.decoded_rate, first_config);
    if (!first) {
        publish_snapshot(*status,
                         failure_snapshot(WorkerError{WorkerError::ReceiverFailed{first.error()}}));
        return;
    }
    ReceiveSession session{
        .receiver = std::move(*first),
        .config = first_config,
        .completed = std::nullopt,
        .rows_published = 0,
        .revision_published = 0,
        .sample_rate = input.decoded_rate,
        .finished = false,
        .rearm_pending = false,
        .decimator = *dsp::Decimator::create(input.factor),
        .decimated = std::vector<float>(SESSION_BATCH_SAMPLES / input.factor + 1),
        .input_rate = source.sample_rate,
    };
    std::vector<float> buffer(SESSION_BATCH_SAMPLES, 0.0f);
    Publisher publisher(std::move(status), source);

    while (!stop_flag->load(std::memory_order_relaxed)) {
        ControlsOutcome outcome = apply_controls(session, *control);

        // A recording waits for the window's save, so that the next transmission is not lost
        // meanwhile; live sound cannot wait and is dropped, as after any ended reception.
        const bool hold = session.rearm_pending && source.producer_waits;
        const audio::TakenSamples taken =
            hold ? audio::TakenSamples{} : source.consumer.take_samples(buffer);
        if (taken.samples == 0) {
            publisher.after_idle_pass(session, std::move(outcome));
            std::this_thread::sleep_for(SESSION_IDLE_SLEEP);
            continue;
        }

        std::optional<WorkerError> error = std::move(outcome.error);
        if (taken.lost_before > 0) {
            log_lost_stretch(taken.lost_before, session.input_rate);
            if (!error) error = decode_silence(session, outcome.options, taken.lost_before);
        }
        if (!error) {
            error = decode_batch(session, outcome.options,
                                 std::span<const float>(buffer.data(), taken.samples));
        }
        publisher.after_batch(session, std::move(error));
    }
}

}  // namespace app
