// ALSA backend: devices from the PCM name hints, one capture thread per stream that polls the
// PCM's descriptors together with a wake-up descriptor.

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/host.hpp"
#include "shell/utf8.hpp"

namespace audio {

namespace {

// Staging for one read; a period of about this many frames is asked for.
constexpr snd_pcm_uframes_t kPeriodFrames = 1024;
// Together with kPeriodFrames, this asks for a buffer of 8 × 1024 = 8192 frames; ALSA may settle
// on a nearby size.
constexpr unsigned kPeriods = 8;
// How long a running PCM may report errors without delivering a sample before it counts as lost.
constexpr std::chrono::seconds kErrorsWithoutSound{2};

// ALSA calls return negative errno values, so the sign is flipped before matching. For example,
// -EPIPE, an overrun, maps to BufferXrun, and unlisted codes map to BackendSpecific.
HostErrorKind kind_of(int error) {
    switch (-error) {
        case ENODEV:
        case ENOENT:
        case ENXIO:
            return HostErrorKind::DeviceNotAvailable;
        case EBUSY:
        case EAGAIN:
            return HostErrorKind::DeviceBusy;
        case EACCES:
        case EPERM:
            return HostErrorKind::PermissionDenied;
        case EINVAL:
            return HostErrorKind::InvalidArgument;
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return HostErrorKind::ResourceExhausted;
        case ENOSYS:
        case EOPNOTSUPP:
            return HostErrorKind::UnsupportedOperation;
        case EPIPE:
            return HostErrorKind::BufferXrun;
        default:
            return HostErrorKind::BackendSpecific;
    }
}

// ALSA's own text for the code becomes the message, which display_text then shows instead of the
// kind's standard sentence.
HostError error_from(int error) { return {kind_of(error), std::string(snd_strerror(error))}; }

// ALSA prints its diagnostics to standard error unless told otherwise.
void silent_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// The formats named are ALSA's native-endian ones. Other maps to SND_PCM_FORMAT_UNKNOWN, which
// build_input_stream refuses.
snd_pcm_format_t alsa_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
            return SND_PCM_FORMAT_FLOAT;
        case SampleFormat::I32:
            return SND_PCM_FORMAT_S32;
        case SampleFormat::I16:
            return SND_PCM_FORMAT_S16;
        case SampleFormat::U16:
            return SND_PCM_FORMAT_U16;
        case SampleFormat::Other:
            break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// The order is the order of preference: default_input_config takes the first format the PCM
// accepts.
constexpr SampleFormat kFormats[] = {SampleFormat::F32, SampleFormat::I32, SampleFormat::I16,
                                     SampleFormat::U16};

// Gives the bytes per sample used to size the read buffer; every format that is not 32 bits wide
// counts as two bytes.
std::size_t sample_bytes(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I32 ? 4 : 2;
}

// Closes the PCM when it goes out of scope, unless ownership was taken by setting pcm to nullptr,
// as build_input_stream does once the stream is built.
struct PcmHandle {
    snd_pcm_t* pcm = nullptr;
    ~PcmHandle() {
        if (pcm != nullptr) snd_pcm_close(pcm);
    }
};

// A scoped hardware-parameter container, freed on every return path of its callers.
struct HwParams {
    snd_pcm_hw_params_t* params = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
};

// What a capture PCM allows, read from its full hardware configuration space.
struct Capabilities {
    std::vector<SampleFormat> formats;
    unsigned min_channels = 0;
    unsigned min_rate = 0;
    unsigned max_rate = 0;
};

// Opens the PCM non-blocking only to read its configuration space, and closes it again on return.
// A device held by another program may therefore fail here with EBUSY, which is reported as
// DeviceBusy.
std::expected<Capabilities, HostError> query_capabilities(const std::string& name) {
    PcmHandle handle;
    if (const int err =
            snd_pcm_open(&handle.pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0) {
        return std::unexpected(error_from(err));
    }
    HwParams hw;
    if (const int err = snd_pcm_hw_params_any(handle.pcm, hw.params); err < 0) {
        return std::unexpected(error_from(err));
    }
    Capabilities caps;
    for (const SampleFormat f : kFormats) {
        // A zero result means the format lies within the configuration space.
        if (snd_pcm_hw_params_test_format(handle.pcm, hw.params, alsa_format(f)) == 0) {
            caps.formats.push_back(f);
        }
    }
    // The direction output of the range getters is not needed; the minimum and maximum are taken
    // as reported.
    int dir = 0;
    snd_pcm_hw_params_get_channels_min(hw.params, &caps.min_channels);
    snd_pcm_hw_params_get_rate_min(hw.params, &caps.min_rate, &dir);
    snd_pcm_hw_params_get_rate_max(hw.params, &caps.max_rate, &dir);
    return caps;
}

class AlsaInputStream final : public InputStream {
  public:
    // Takes ownership of pcm and wake_fd, which the destructor closes. buffer_ holds one period of
    // interleaved frames, e.g. 1024 frames of 2 channels of 16-bit samples take 4096 bytes.
    AlsaInputStream(snd_pcm_t* pcm, int wake_fd, StreamConfig config, snd_pcm_uframes_t period,
                    DataCallback data, ErrorCallback error)
        : pcm_(pcm),
          wake_fd_(wake_fd),
          config_(config),
          period_(period),
          buffer_(period * config.channels * sample_bytes(config.format)),
          data_(std::move(data)),
          error_(std::move(error)),
          clockless_(snd_pcm_type(pcm) == SND_PCM_TYPE_NULL ||
                     snd_pcm_type(pcm) == SND_PCM_TYPE_FILE) {
        // The PCM's own descriptors fill the front of fds_, and the wake-up descriptor always sits
        // last, where run looks for it. A negative count leaves only the wake-up descriptor.
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        fds_.resize(static_cast<std::size_t>(std::max(count, 0)) + 1);
        if (count > 0) snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count));
        fds_.back() = {wake_fd_, POLLIN, 0};
    }

    // The thread is stopped and joined before the PCM and the descriptor it uses are closed.
    ~AlsaInputStream() override {
        halt();
        snd_pcm_close(pcm_);
        close(wake_fd_);
    }

    std::expected<void, HostError> start() override {
        // A running thread makes start a no-op, so a second call starts nothing new.
        if (thread_.joinable()) return {};
        if (const int err = snd_pcm_start(pcm_); err < 0) return std::unexpected(error_from(err));
        // The flag is cleared before the thread starts, since a stop left by an earlier halt would
        // otherwise end it at once.
        stop_flag_.store(false);
        // Out of threads or memory: a failure like any other of the host, not an exception
        // through the caller's frame.
        std::string why;
        try {
            thread_ = std::thread([this] { run(); });
            return {};
        } catch (const std::system_error& e) {
            why = e.code().message();
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        // Stops the PCM started above, so it does not run on without a reader.
        snd_pcm_drop(pcm_);
        return std::unexpected(
            HostError{HostErrorKind::ResourceExhausted, "cannot start the capture thread: " + why});
    }

  private:
    // Sets the flag first, then writes to the eventfd so that a poll blocked in run wakes up.
    // After the join, the counter is read back to zero, so a later start does not find the
    // descriptor already readable.
    void halt() {
        if (!thread_.joinable()) return;
        stop_flag_.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
        thread_.join();
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t read_back = read(wake_fd_, &drained, sizeof drained);
    }

    // Reinterprets the read buffer as the sample type of the callback's variant alternative: 0 to
    // 3 for float, 32-bit, 16-bit and unsigned 16-bit. The count is in samples, so 512 frames of 2
    // channels pass 1024 values.
    void deliver(snd_pcm_sframes_t frames) {
        const std::size_t n = static_cast<std::size_t>(frames) * config_.channels;
        const void* bytes = buffer_.data();
        switch (data_.index()) {
            case 0:
                std::get<0>(data_)(std::span(static_cast<const float*>(bytes), n));
                break;
            case 1:
                std::get<1>(data_)(std::span(static_cast<const std::int32_t*>(bytes), n));
                break;
            case 2:
                std::get<2>(data_)(std::span(static_cast<const std::int16_t*>(bytes), n));
                break;
            case 3:
                std::get<3>(data_)(std::span(static_cast<const std::uint16_t*>(bytes), n));
                break;
            default:
                break;
        }
    }

    // Recovers from an overrun or a suspend; false when the stream cannot go on.
    bool recover(int err) {
        // An overrun is reported as BufferXrun, which the capture side ignores. The PCM is then
        // prepared and started again, so capture goes on.
        if (err == -EPIPE) {
            error_({HostErrorKind::BufferXrun, std::nullopt});
            return snd_pcm_prepare(pcm_) >= 0 && snd_pcm_start(pcm_) >= 0;
        }
        if (err == -ESTRPIPE) {
            int resumed = 0;
            // A suspended device answers EAGAIN until it has resumed. The loop retries every 10 ms
            // and gives up only when a stop is requested.
            while ((resumed = snd_pcm_resume(pcm_)) == -EAGAIN) {
                if (stop_flag_.load()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // When resume fails, the PCM is restarted from scratch with prepare and start.
            if (resumed < 0) return snd_pcm_prepare(pcm_) >= 0 && snd_pcm_start(pcm_) >= 0;
            return true;
        }
        // Any other code, such as -ENODEV from a disconnected device, is reported and ends
        // capture; on the capture side DeviceNotAvailable becomes a Disconnected fault.
        error_(error_from(err));
        return false;
    }

    // Software PCMs without a clock of their own ("null", "file") deliver as fast as they are
    // read; hold such a stream to its nominal rate so that it cannot spin the capture thread
    // and the decoder. Only those: a device with a clock runs a little fast or slow against
    // ours, and holding it back would pile up its buffer until it overran and lost samples.
    // False when the wake-up descriptor fired while waiting.
    bool pace(std::chrono::steady_clock::time_point started, std::uint64_t delivered) {
        // Measures how far the delivered audio runs ahead of the wall clock. At 48000 Hz, 96000
        // frames delivered after 1.5 s put it 0.5 s ahead. With 1024-frame periods the slack is
        // about 0.021 s, so the thread waits (0.5 − 0.021) × 1000, truncated, plus 1, which is 479
        // ms.
        const double ahead_s =
            static_cast<double>(delivered) / config_.sample_rate -
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double slack_s = static_cast<double>(period_) / config_.sample_rate;
        if (ahead_s <= slack_s) return true;
        pollfd wake{wake_fd_, POLLIN, 0};
        const int wait_ms = static_cast<int>((ahead_s - slack_s) * 1000.0) + 1;
        // A timeout or a poll error counts as a finished wait; only a readable wake-up descriptor
        // ends pacing early.
        return poll(&wake, 1, wait_ms) <= 0 || (wake.revents & POLLIN) == 0;
    }

    // The capture thread: all callbacks run here.
    void run() {
        // Every descriptor but the last belongs to the PCM.
        const unsigned pcm_fds = static_cast<unsigned>(fds_.size() - 1);
        bool failed = false;
        // While errors come without sound: since when; max() while sound flows.
        auto error_since = std::chrono::steady_clock::time_point::max();
        // The pacing clock starts with the thread, so pace measures against the time since start.
        const auto started = std::chrono::steady_clock::now();
        std::uint64_t delivered = 0;
        while (!stop_flag_.load()) {
            if (failed) {
                // Only the wake-up descriptor is left to wait for.
                pollfd wake{wake_fd_, POLLIN, 0};
                // After a fatal error no more callbacks run; the thread only waits for halt to
                // wake it.
                poll(&wake, 1, -1);
                continue;
            }
            // Blocks until the PCM or the wake-up descriptor is ready.
            if (poll(fds_.data(), fds_.size(), -1) < 0) {
                if (errno == EINTR) continue;
                error_({HostErrorKind::BackendSpecific, std::string(std::strerror(errno))});
                failed = true;
                continue;
            }
            // A wake-up from halt ends the thread even when the PCM also has data ready.
            if (stop_flag_.load() || (fds_.back().revents & POLLIN) != 0) break;
            unsigned short revents = 0;
            // ALSA translates the raw descriptor events into the PCM's own readiness, which may
            // differ from what poll reported.
            if (const int err =
                    snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), pcm_fds, &revents);
                err < 0) {
                failed = !recover(err);
                continue;
            }
            const bool error_seen = (revents & (POLLERR | POLLNVAL)) != 0;
            if (error_seen) {
                const snd_pcm_state_t state = snd_pcm_state(pcm_);
                // The state is turned into the error code that a failing call would have returned,
                // so recover handles it the same way. A disconnected device becomes -ENODEV and
                // ends capture.
                const int err = state == SND_PCM_STATE_XRUN           ? -EPIPE
                                : state == SND_PCM_STATE_SUSPENDED    ? -ESTRPIPE
                                : state == SND_PCM_STATE_DISCONNECTED ? -ENODEV
                                                                      : 0;
                if (err != 0) {
                    failed = !recover(err);
                    continue;
                }
                if (state == SND_PCM_STATE_PREPARED) {
                    // Ready but stopped (another program's drop and prepare): start it again.
                    if (const int started_again = snd_pcm_start(pcm_); started_again < 0) {
                        failed = !recover(started_again);
                    }
                    continue;
                }
                if (state != SND_PCM_STATE_RUNNING) {
                    // Stopped under us (another program's drop, a pause) or in any other state
                    // the loop has no way out of: its descriptor reports the error again at
                    // once, so polling on would only spin.
                    error_({HostErrorKind::BackendSpecific,
                            std::string("the capture device stopped unexpectedly (state ") +
                                snd_pcm_state_name(state) + ")"});
                    failed = true;
                    continue;
                }
                // Running: whatever the driver reported did not stop the stream, so read on. A
                // device that keeps reporting errors without delivering anything is given up.
                const auto now = std::chrono::steady_clock::now();
                // min keeps the time of the first error in a run of errors without sound, so the
                // limit is counted from there.
                error_since = std::min(error_since, now);
                if (now - error_since > kErrorsWithoutSound) {
                    error_({HostErrorKind::BackendSpecific,
                            "the capture device reports errors and delivers nothing"});
                    failed = true;
                    continue;
                }
            } else if ((revents & POLLIN) == 0) {
                continue;
            }
            bool read_any = false;
            for (;;) {
                // Reads at most one period. The non-blocking PCM returns -EAGAIN once no frames
                // are ready, which ends the draining loop.
                const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, buffer_.data(), period_);
                if (got == -EAGAIN || got == 0) break;
                if (got < 0) {
                    failed = !recover(static_cast<int>(got));
                    break;
                }
                deliver(got);
                read_any = true;
                delivered += static_cast<std::uint64_t>(got);
                // For clockless PCMs, pacing happens between reads. A wake-up during the wait
                // leaves the loop, so the outer check can see the stop flag.
                if (stop_flag_.load() || (clockless_ && !pace(started, delivered))) break;
            }
            if (read_any) {
                // Any sound resets the error timer, so only errors that continue for
                // kErrorsWithoutSound give the device up.
                error_since = std::chrono::steady_clock::time_point::max();
            } else if (error_seen && !wait_a_little()) {
                break;
            }
        }
    }

    // Keeps a descriptor that reports an error at once from spinning the loop; false when the
    // wake-up descriptor fired meanwhile.
    bool wait_a_little() {
        pollfd wake{wake_fd_, POLLIN, 0};
        return poll(&wake, 1, 5) <= 0 || (wake.revents & POLLIN) == 0;
    }

    snd_pcm_t* pcm_;
    int wake_fd_;
    StreamConfig config_;
    // The period ALSA actually granted, which is also the number of frames asked for in each read.
    snd_pcm_uframes_t period_;
    std::vector<unsigned char> buffer_;
    std::vector<pollfd> fds_;
    DataCallback data_;
    ErrorCallback error_;
    // True for null and file PCMs only; this flag alone decides whether reads are paced.
    const bool clockless_;
    // Written by start and halt on the caller's thread and read by run on the capture thread.
    std::atomic<bool> stop_flag_{false};
    std::thread thread_;
};

class AlsaDevice final : public Device {
  public:
    // name is the ALSA PCM name and also serves as the id; description is the hint's DESC text, if
    // any.
    AlsaDevice(std::string name, std::optional<std::string> description)
        : name_(std::move(name)), description_(std::move(description)) {}

    // The id never fails: it is the PCM name tagged as an ALSA device.
    std::expected<DeviceId, HostError> id() const override {
        return DeviceId{name_, HostKind::Alsa};
    }

    // Labels are stored in the settings file, which holds UTF-8 only; ALSA's texts are bytes
    // in whatever encoding the card's driver or configuration used.
    std::expected<DeviceDescription, HostError> description() const override {
        std::string first = name_;
        if (description_) {
            // Only the first line of the description is kept, with a trailing carriage return
            // dropped, and the PCM name becomes the secondary description. Without a description,
            // both texts are the PCM name, and list_input_devices then leaves the equal secondary
            // out.
            first = description_->substr(0, description_->find('\n'));
            if (!first.empty() && first.back() == '\r') first.pop_back();
        }
        return DeviceDescription{shell::utf8::replace_each_byte(first),
                                 shell::utf8::replace_each_byte(name_)};
    }

    // The first of float, 32-bit, 16-bit and unsigned 16-bit the PCM takes, its fewest channels
    // and the rate nearest 48000 Hz.
    std::expected<StreamConfig, HostError> default_input_config() const override {
        auto caps = query_capabilities(name_);
        if (!caps) return std::unexpected(caps.error());
        // 48000 Hz is clamped into the PCM's rate range: a range of 8000–44100 gives 44100, and
        // one of 96000–192000 gives 96000. The inner max keeps the upper bound from falling below
        // the lower one, as clamp requires.
        const unsigned rate =
            std::clamp(48000U, caps->min_rate, std::max(caps->min_rate, caps->max_rate));
        // A PCM that takes none of the four formats yields Other, which start_capture refuses.
        const SampleFormat format =
            caps->formats.empty() ? SampleFormat::Other : caps->formats.front();
        // At least one channel is asked for, even when the reported minimum is zero.
        return StreamConfig{rate, static_cast<std::uint16_t>(std::max(caps->min_channels, 1U)),
                            format};
    }

    std::expected<std::vector<ConfigRange>, HostError> supported_input_configs() const override {
        auto caps = query_capabilities(name_);
        if (!caps) return std::unexpected(caps.error());
        std::vector<ConfigRange> ranges;
        // Produces one range per accepted format, all with the same channel minimum and rate
        // bounds.
        for (const SampleFormat f : caps->formats) {
            ranges.push_back({static_cast<std::uint16_t>(std::max(caps->min_channels, 1U)), f,
                              caps->min_rate, caps->max_rate});
        }
        return ranges;
    }

    std::expected<std::unique_ptr<InputStream>, HostError> build_input_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) const override {
        const snd_pcm_format_t format = alsa_format(config.format);
        const std::size_t expected_index = static_cast<std::size_t>(config.format);
        // The callback's variant index must equal the format's enumerator value, the same mapping
        // deliver relies on when it reinterprets the buffer.
        if (format == SND_PCM_FORMAT_UNKNOWN || data.index() != expected_index ||
            config.channels == 0) {
            return std::unexpected(HostError{HostErrorKind::InvalidArgument, std::nullopt});
        }
        PcmHandle handle;
        if (const int err =
                snd_pcm_open(&handle.pcm, name_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
            err < 0) {
            return std::unexpected(error_from(err));
        }
        HwParams hw;
        snd_pcm_uframes_t period = kPeriodFrames;
        snd_pcm_uframes_t buffer = kPeriodFrames * kPeriods;
        int dir = 0;
        const auto refused = [](int err) {
            return std::unexpected(
                HostError{HostErrorKind::UnsupportedConfig, std::string(snd_strerror(err))});
        };
        // The steps narrow the configuration space in order: access, format, channels, then the
        // exact rate. A refusal at any step reports UnsupportedConfig with ALSA's text.
        if (int err = snd_pcm_hw_params_any(handle.pcm, hw.params); err < 0) return refused(err);
        if (int err =
                snd_pcm_hw_params_set_access(handle.pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED);
            err < 0) {
            return refused(err);
        }
        if (int err = snd_pcm_hw_params_set_format(handle.pcm, hw.params, format); err < 0)
            return refused(err);
        if (int err = snd_pcm_hw_params_set_channels(handle.pcm, hw.params, config.channels);
            err < 0) {
            return refused(err);
        }
        if (int err = snd_pcm_hw_params_set_rate(handle.pcm, hw.params, config.sample_rate, 0);
            err < 0) {
            return refused(err);
        }
        // Period and buffer sizes are requests that ALSA may adjust; the period actually granted
        // is read back after the parameters are applied.
        snd_pcm_hw_params_set_period_size_near(handle.pcm, hw.params, &period, &dir);
        snd_pcm_hw_params_set_buffer_size_near(handle.pcm, hw.params, &buffer);
        if (int err = snd_pcm_hw_params(handle.pcm, hw.params); err < 0) return refused(err);
        snd_pcm_hw_params_get_period_size(hw.params, &period, &dir);
        // A zero period would make every read empty, so the default is used instead.
        if (period == 0) period = kPeriodFrames;

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(handle.pcm, sw);
        // The PCM reports readiness only once a full period is available, so each wake-up has a
        // whole read's worth of frames.
        snd_pcm_sw_params_set_avail_min(handle.pcm, sw, period);
        snd_pcm_sw_params(handle.pcm, sw);
        // Preparing leaves the PCM ready for start to begin capture.
        if (int err = snd_pcm_prepare(handle.pcm); err < 0) return std::unexpected(error_from(err));

        // Non-blocking, so a read of a zero counter returns at once instead of hanging;
        // close-on-exec keeps the descriptor out of child processes.
        const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0)
            return std::unexpected(HostError{HostErrorKind::ResourceExhausted, std::nullopt});
        // The stream takes over the PCM, and clearing the handle keeps its destructor from closing
        // it.
        snd_pcm_t* pcm = std::exchange(handle.pcm, nullptr);
        return std::make_unique<AlsaInputStream>(pcm, wake_fd, config, period, std::move(data),
                                                 std::move(error));
    }

  private:
    std::string name_;
    std::optional<std::string> description_;
};

struct Hint {
    std::string name;
    std::optional<std::string> description;
};

// Lists the PCM name hints with their descriptions, keeping those marked for input and those with
// no direction given.
std::expected<std::vector<Hint>, HostError> capture_hints() {
    void** hints = nullptr;
    if (const int err = snd_device_name_hint(-1, "pcm", &hints); err < 0) {
        return std::unexpected(error_from(err));
    }
    std::vector<Hint> result;
    // Each hint value is a copy allocated by ALSA; it is copied into a string and then freed with
    // free.
    const auto take = [](void* hint, const char* id) -> std::optional<std::string> {
        char* value = snd_device_name_get_hint(hint, id);
        if (value == nullptr) return std::nullopt;
        std::string text(value);
        std::free(value);
        return text;
    };
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const auto name = take(*hint, "NAME");
        const auto ioid = take(*hint, "IOID");
        // No IOID means both directions.
        if (!name || (ioid && *ioid != "Input")) continue;
        result.push_back({*name, take(*hint, "DESC")});
    }
    // The hint array is freed only after every needed string has been copied out.
    snd_device_name_free_hint(hints);
    return result;
}

class AlsaHost final : public Host {
  public:
    // Every capture hint becomes a device; whether it can actually be opened shows only when its
    // configuration is queried.
    std::expected<std::vector<std::unique_ptr<Device>>, HostError> input_devices() override {
        auto hints = capture_hints();
        if (!hints) return std::unexpected(hints.error());
        std::vector<std::unique_ptr<Device>> devices;
        for (auto& hint : *hints) {
            devices.push_back(
                std::make_unique<AlsaDevice>(std::move(hint.name), std::move(hint.description)));
        }
        return devices;
    }

    // Always returns the "default" PCM. Its description comes from a hint of that name when one
    // exists, and a failure to read hints only leaves it without one.
    std::unique_ptr<Device> default_input_device() override {
        std::optional<std::string> description;
        if (auto hints = capture_hints()) {
            for (auto& hint : *hints) {
                if (hint.name == "default") description = std::move(hint.description);
            }
        }
        return std::make_unique<AlsaDevice>("default", std::move(description));
    }
};

}  // namespace

std::expected<std::unique_ptr<Host>, HostError> open_alsa_host() {
    // The handler is process-wide, so it is installed once however many hosts are opened.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&silent_alsa_errors); });
    return std::make_unique<AlsaHost>();
}

}  // namespace audio
