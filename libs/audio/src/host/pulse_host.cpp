// PulseAudio backend: one threaded main loop and context per host; every callback below runs on
// the main loop's thread with the loop lock held.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/host.hpp"
#include "record_delivery.hpp"
#include "shell/log.hpp"
#include "shell/utf8.hpp"

namespace audio {

namespace {

// Client name that the context registers with the server in connect().
constexpr const char* kClientName = "velmaris-wefax";
// About 50 ms per delivery: the server's own default record fragment is far larger than the
// sample queue, which would overflow it on every delivery; smaller ones wake the client thread
// more often than the session takes the samples.
constexpr pa_usec_t kFragmentUsec = 50'000;

// Maps a PulseAudio error code to a HostErrorKind; any code not listed here becomes
// BackendSpecific.
HostErrorKind kind_of(int error) {
    switch (error) {
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
            return HostErrorKind::PermissionDenied;
        case PA_ERR_INVALID:
        case PA_ERR_INVALIDSERVER:
            return HostErrorKind::InvalidArgument;
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
        case PA_ERR_CONNECTIONTERMINATED:
            return HostErrorKind::DeviceNotAvailable;
        case PA_ERR_CONNECTIONREFUSED:
            return HostErrorKind::HostUnavailable;
        case PA_ERR_BUSY:
            return HostErrorKind::DeviceBusy;
        case PA_ERR_NOTSUPPORTED:
            return HostErrorKind::UnsupportedConfig;
        case PA_ERR_NOTIMPLEMENTED:
            return HostErrorKind::UnsupportedOperation;
        case PA_ERR_TOOLARGE:
            return HostErrorKind::ResourceExhausted;
        default:
            return HostErrorKind::BackendSpecific;
    }
}

// Pairs the mapped kind with the server library's own text for the code.
HostError error_from(int error) { return {kind_of(error), std::string(pa_strerror(error))}; }

// Scoped holder of the loop lock, which client threads must hold around every context, stream or
// operation call. Callbacks already run with it held, so they must never construct one.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

struct StreamState;

// The client connection, shared by the host, its devices and its streams, so that a stream
// outlives the host handle that made it.
class PulseConnection {
  public:
    // Returns a connection whose context has reached READY, or the reason it could not.
    static std::expected<std::shared_ptr<PulseConnection>, HostError> connect();
    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // The loop owns the thread that runs every callback; the context lives on it and is only
    // touched under its lock.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Streams to tell when the server goes away; guarded by the loop lock.
    std::vector<StreamState*> streams;
    // Set by the destructor so that the disconnect it starts is not reported to streams as a lost
    // server.
    bool closing = false;

    // Caller holds the loop lock.
    bool ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }
    // The server went away or dropped us; this connection never comes back. Loop lock held.
    bool failed() const { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }
    // Reads the context's last error code, so it is only meaningful right after a failed call or
    // state change.
    HostError context_error() const { return error_from(pa_context_errno(context)); }
    // Waits (loop lock held) until the operation ends; false when it was cancelled.
    bool wait(pa_operation* op) {
        // A null operation means the request could not even be issued, which counts as failure.
        // The loop below relies on the operation's callback calling pa_threaded_mainloop_signal,
        // and the wait releases the lock while it sleeps.
        if (op == nullptr) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        // Read the final state before unref, because the operation may be freed by it.
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    // Context state callback; registered in connect() with the connection as userdata.
    static void on_context_state(pa_context* context, void* userdata);
};

// What a record stream's callbacks need.
struct StreamState {
    // Not owning: the PulseInputStream that owns this state also holds the shared_ptr that keeps
    // the connection alive.
    PulseConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    // Optional only so that it can be emplaced after construction; on_stream_read dereferences it
    // unchecked, so it must be set before the read callback is registered.
    std::optional<detail::RecordDelivery> record;
    ErrorCallback error;
    // Tells a failure while connecting, which build_input_stream returns as its error, from a
    // failure after READY, which is reported through the callback.
    bool ready_seen = false;

    // Does nothing when the caller gave no error callback.
    void report(const HostError& e) {
        if (error) error(e);
    }
};

// Copy of the fields of a server source record, taken inside the info callback so that it outlives
// that callback.
struct SourceInfo {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
};

// Picks the native-endian sample format that matches the source; build_input_stream maps the
// result back to the same three server formats.
SampleFormat format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_FLOAT32NE:
            return SampleFormat::F32;
        case PA_SAMPLE_S32NE:
            return SampleFormat::I32;
        case PA_SAMPLE_S16NE:
            return SampleFormat::I16;
        default:
            // The server converts every other format (8-bit, 24-bit, A-law, the other byte order)
            // for its clients; floats lose nothing of any of them.
            return SampleFormat::F32;
    }
}

// Fans a server loss out to every registered stream. It signals the loop on every state change, so
// the wait loops in connect() and the destructor's peers wake up to re-check.
void PulseConnection::on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    // Both states are final; closing suppresses the report when the destructor caused the
    // disconnect itself.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !self->closing) {
        const HostError lost{HostErrorKind::DeviceNotAvailable,
                             std::string(pa_strerror(pa_context_errno(context)))};
        for (StreamState* stream : self->streams) stream->report(lost);
    }
    pa_threaded_mainloop_signal(self->loop, 0);
}

// Each early return drops the shared_ptr, and the destructor tears down whatever was built; it
// copes with a null loop or a null context.
std::expected<std::shared_ptr<PulseConnection>, HostError> PulseConnection::connect() {
    auto connection = std::make_shared<PulseConnection>();
    connection->loop = pa_threaded_mainloop_new();
    if (connection->loop == nullptr) {
        return std::unexpected(HostError{HostErrorKind::ResourceExhausted, std::nullopt});
    }
    connection->context =
        pa_context_new(pa_threaded_mainloop_get_api(connection->loop), kClientName);
    if (connection->context == nullptr) {
        return std::unexpected(HostError{HostErrorKind::ResourceExhausted, std::nullopt});
    }
    // Registered before the loop thread starts, so no state change can be missed.
    pa_context_set_state_callback(connection->context, &PulseConnection::on_context_state,
                                  connection.get());
    if (pa_threaded_mainloop_start(connection->loop) < 0) {
        return std::unexpected(HostError{HostErrorKind::ResourceExhausted, std::nullopt});
    }
    // Declared after connection, so on every return the lock is released before a failed
    // connection's destructor takes it again.
    LoopLock lock(connection->loop);
    // NOAUTOSPAWN means no server is started when none runs. Any failure here or in the wait loop
    // is reported as HostUnavailable whatever the errno says.
    if (pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        HostError e = connection->context_error();
        e.kind = HostErrorKind::HostUnavailable;
        return std::unexpected(e);
    }
    // Each pass sleeps until on_context_state signals, then re-reads the state; PA_CONTEXT_IS_GOOD
    // is false only for FAILED and TERMINATED.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(connection->context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            HostError e = connection->context_error();
            e.kind = HostErrorKind::HostUnavailable;
            return std::unexpected(e);
        }
        pa_threaded_mainloop_wait(connection->loop);
    }
    return connection;
}

// Both the callback detach and closing guard against reports during teardown. The inner scope
// releases the lock before stop, which waits for the loop thread to exit.
PulseConnection::~PulseConnection() {
    if (loop == nullptr) return;
    if (context != nullptr) {
        {
            LoopLock lock(loop);
            closing = true;
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

// Loop lock held.
std::expected<std::vector<SourceInfo>, HostError> list_sources(PulseConnection& c,
                                                               const char* only = nullptr) {
    // With only set, a single source is looked up by name instead of listing them all. A missing
    // name gives eol < 0, which is then not treated as an error, so the caller gets an empty
    // vector.
    if (!c.ready()) return std::unexpected(c.context_error());
    struct Query {
        PulseConnection* connection;
        std::vector<SourceInfo> sources;
        bool failed = false;
    } query{&c, {}, false};
    // The lambda is captureless so that it converts to the C callback pointer; the query state
    // travels through userdata instead.
    const auto on_info = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        // eol is 0 for each record, positive at the end of the list, and negative on error; only
        // the final call signals the waiting thread.
        if (eol < 0) q->failed = true;
        if (info != nullptr && eol == 0) {
            SourceInfo source;
            source.name = info->name != nullptr ? info->name : "";
            if (info->description != nullptr) source.description = info->description;
            source.spec = info->sample_spec;
            q->sources.push_back(std::move(source));
        }
        if (eol != 0) pa_threaded_mainloop_signal(q->connection->loop, 0);
    };
    pa_operation* op = only == nullptr
                           ? pa_context_get_source_info_list(c.context, on_info, &query)
                           : pa_context_get_source_info_by_name(c.context, only, on_info, &query);
    // Query lives on this stack frame, which is valid because wait blocks until the operation is
    // no longer running.
    if (!c.wait(op) || (query.failed && only == nullptr)) {
        return std::unexpected(c.context_error());
    }
    return std::move(query.sources);
}

// Owns one record stream and its StreamState; it holds the connection's shared_ptr, so the loop
// thread stays alive as long as the stream.
class PulseInputStream final : public InputStream {
  public:
    explicit PulseInputStream(std::shared_ptr<PulseConnection> connection,
                              std::unique_ptr<StreamState> state)
        : connection_(std::move(connection)), state_(std::move(state)) {}

    // Callbacks are cleared first so that none can touch state_ after it is freed. The stream is
    // also removed from the connection's list under the same lock, so on_context_state never
    // reaches a dead StreamState.
    ~PulseInputStream() override {
        LoopLock lock(connection_->loop);
        pa_stream* s = state_->stream;
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_overflow_callback(s, nullptr, nullptr);
        pa_stream_set_moved_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
        pa_stream_unref(s);
        auto& streams = connection_->streams;
        streams.erase(std::remove(streams.begin(), streams.end(), state_.get()), streams.end());
    }

    // Streams are created corked, so no data reaches the delivery until start() uncorks them.
    std::expected<void, HostError> start() override { return cork(false); }

  private:
    // Requires a READY stream. Success comes from the cork callback: if the operation is cancelled
    // before that callback runs, success stays 0 and the call fails.
    std::expected<void, HostError> cork(bool paused) {
        LoopLock lock(connection_->loop);
        if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) {
            return std::unexpected(connection_->context_error());
        }
        struct Result {
            PulseConnection* connection;
            int success = 0;
        } result{connection_.get(), 0};
        pa_operation* op = pa_stream_cork(
            state_->stream, paused ? 1 : 0,
            [](pa_stream*, int success, void* userdata) {
                auto* r = static_cast<Result*>(userdata);
                r->success = success;
                pa_threaded_mainloop_signal(r->connection->loop, 0);
            },
            &result);
        if (!connection_->wait(op) || result.success == 0) {
            return std::unexpected(connection_->context_error());
        }
        return {};
    }

    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<StreamState> state_;
};

// Drains every fragment that is readable now rather than only the size the callback passed, so
// data is never left waiting for the next callback.
void on_stream_read(pa_stream* s, std::size_t, void* userdata) {
    auto* state = static_cast<StreamState*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
        const void* bytes = nullptr;
        std::size_t count = 0;
        // A zero count means the buffer is empty, and drop must not be called then; a peek error
        // abandons this callback's remaining data.
        if (pa_stream_peek(s, &bytes, &count) < 0 || count == 0) return;
        // A null pointer with a size is a hole, which goes on as silence.
        state->record->deliver(bytes, count);
        // Each successful peek needs exactly one drop before the next peek.
        pa_stream_drop(s);
    }
}

// Records READY and reports a later failure. It signals on every state, which the wait loop in
// build_input_stream depends on.
void on_stream_state(pa_stream* s, void* userdata) {
    auto* state = static_cast<StreamState*>(userdata);
    switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            state->ready_seen = true;
            break;
        case PA_STREAM_FAILED:
            // Once running, a failed stream means its source went away (we never let it move).
            if (state->ready_seen) {
                state->report(
                    {HostErrorKind::DeviceNotAvailable,
                     std::string(pa_strerror(pa_context_errno(state->connection->context)))});
            }
            break;
        default:
            break;
    }
    pa_threaded_mainloop_signal(state->connection->loop, 0);
}

// Wraps a snapshot of one source taken at listing time, so its format and rate are not refreshed
// if the server changes them later.
class PulseDevice final : public Device {
  public:
    PulseDevice(std::shared_ptr<PulseConnection> connection, SourceInfo source)
        : connection_(std::move(connection)), source_(std::move(source)) {}

    std::expected<DeviceId, HostError> id() const override {
        // The server's source name is the identifier, and it is also what build_input_stream
        // connects to.
        return DeviceId{source_.name, HostKind::PulseAudio};
    }
    std::expected<DeviceDescription, HostError> description() const override {
        // Falls back to the source name when the server gave no description.
        return DeviceDescription{
            shell::utf8::replace_each_byte(source_.description.value_or(source_.name)),
            std::nullopt};
    }
    std::expected<StreamConfig, HostError> default_input_config() const override {
        return StreamConfig{source_.spec.rate, source_.spec.channels,
                            format_of(source_.spec.format)};
    }
    // The server resamples and remixes for its clients, so any rate up to its limit will do.
    std::expected<std::vector<ConfigRange>, HostError> supported_input_configs() const override {
        return std::vector<ConfigRange>{
            {source_.spec.channels, format_of(source_.spec.format), 1, PA_RATE_MAX}};
    }

    // Validates the config, builds the delivery and callbacks without the lock, then connects
    // under the lock and waits for READY; only a READY stream is returned.
    std::expected<std::unique_ptr<InputStream>, HostError> build_input_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) const override {
        pa_sample_spec spec{};
        switch (config.format) {
            case SampleFormat::F32:
                spec.format = PA_SAMPLE_FLOAT32NE;
                break;
            case SampleFormat::I32:
                spec.format = PA_SAMPLE_S32NE;
                break;
            case SampleFormat::I16:
                spec.format = PA_SAMPLE_S16NE;
                break;
            default:
                return std::unexpected(HostError{HostErrorKind::UnsupportedConfig, std::nullopt});
        }
        // The data callback variant's alternatives must be ordered F32, I32, I16. For example, an
        // I16 config with a float callback gives index 0 against an expected 2, and fails as
        // InvalidArgument.
        const std::size_t expected_index = config.format == SampleFormat::F32   ? 0
                                           : config.format == SampleFormat::I32 ? 1
                                                                                : 2;
        if (data.index() != expected_index) {
            return std::unexpected(HostError{HostErrorKind::InvalidArgument, std::nullopt});
        }
        spec.rate = config.sample_rate;
        // Clamped before narrowing so that, say, 300 channels becomes 255 instead of wrapping to
        // 44; the check below still rejects it as above PA_CHANNELS_MAX.
        spec.channels = static_cast<std::uint8_t>(std::min<unsigned>(config.channels, 255));
        if (config.channels > PA_CHANNELS_MAX || pa_sample_spec_valid(&spec) == 0) {
            return std::unexpected(HostError{HostErrorKind::UnsupportedConfig, std::nullopt});
        }
        pa_channel_map map;
        // Default channel positions for the count, extended to any channel count the spec allows.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

        auto state = std::make_unique<StreamState>();
        state->connection = connection_.get();
        // The source name in quotes labels the delivery's log lines.
        state->record.emplace(std::move(data), config.channels, "\"" + source_.name + "\"",
                              [](std::string_view line) { shell::log_line(line); });
        state->error = std::move(error);

        LoopLock lock(connection_->loop);
        if (!connection_->ready()) return std::unexpected(connection_->context_error());
        pa_stream* stream = pa_stream_new(connection_->context, "capture", &spec, &map);
        if (stream == nullptr) return std::unexpected(connection_->context_error());
        state->stream = stream;
        // state.get() stays valid after the unique_ptr moves into PulseInputStream, because the
        // object itself never moves.
        pa_stream_set_state_callback(stream, on_stream_state, state.get());
        pa_stream_set_read_callback(stream, on_stream_read, state.get());
        pa_stream_set_overflow_callback(
            stream,
            [](pa_stream*, void* userdata) {
                static_cast<StreamState*>(userdata)->report(
                    {HostErrorKind::BufferXrun, std::nullopt});
            },
            state.get());
        pa_stream_set_moved_callback(
            stream,
            [](pa_stream*, void* userdata) {
                static_cast<StreamState*>(userdata)->report(
                    {HostErrorKind::StreamRerouted, std::nullopt});
            },
            state.get());

        // -1 leaves a field at the server's default. fragsize sets the delivery size: for example,
        // 48000 Hz stereo F32 is 50 ms × 48000 = 2400 frames × 8 bytes = 19200 bytes.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // DONT_MOVE keeps the stream on the chosen source; ADJUST_LATENCY lets fragsize set the
        // source latency; START_CORKED holds data back until start().
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        // The error is read before disconnect can change it. Callbacks are detached because state
        // is freed when this function returns.
        const auto fail = [&]() -> std::unexpected<HostError> {
            HostError e = connection_->context_error();
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            return std::unexpected(e);
        };
        if (pa_stream_connect_record(stream, source_.name.c_str(), &attr, flags) < 0) return fail();
        for (;;) {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) return fail();
            pa_threaded_mainloop_wait(connection_->loop);
        }
        // Registered only once READY, so a server loss during the wait is returned by this
        // function rather than reported.
        connection_->streams.push_back(state.get());
        return std::make_unique<PulseInputStream>(connection_, std::move(state));
    }

  private:
    std::shared_ptr<PulseConnection> connection_;
    SourceInfo source_;
};

// Hands out devices that share its current connection and replaces that connection once it has
// failed.
class PulseHost final : public Host {
  public:
    explicit PulseHost(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}

    // Reconnects first, so that a restarted server is picked up.
    std::expected<std::vector<std::unique_ptr<Device>>, HostError> input_devices() override {
        if (auto connected = reconnect_if_failed(); !connected) {
            return std::unexpected(connected.error());
        }
        std::expected<std::vector<SourceInfo>, HostError> sources;
        {
            LoopLock lock(connection_->loop);
            sources = list_sources(*connection_);
        }
        if (!sources) return std::unexpected(sources.error());
        std::vector<std::unique_ptr<Device>> devices;
        for (auto& source : *sources) {
            devices.push_back(std::make_unique<PulseDevice>(connection_, std::move(source)));
        }
        return devices;
    }

    // Returns null on any failure. It asks the server for its default source's name, then looks
    // that source up by name.
    std::unique_ptr<Device> default_input_device() override {
        if (!reconnect_if_failed()) return nullptr;
        LoopLock lock(connection_->loop);
        if (!connection_->ready()) return nullptr;
        struct Query {
            PulseConnection* connection;
            std::optional<std::string> name;
        } query{connection_.get(), std::nullopt};
        pa_operation* op = pa_context_get_server_info(
            connection_->context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* q = static_cast<Query*>(userdata);
                if (info != nullptr && info->default_source_name != nullptr) {
                    q->name = info->default_source_name;
                }
                pa_threaded_mainloop_signal(q->connection->loop, 0);
            },
            &query);
        if (!connection_->wait(op) || !query.name) return nullptr;
        auto sources = list_sources(*connection_, query.name->c_str());
        // Empty when the default source vanished between the two queries.
        if (!sources || sources->empty()) return nullptr;
        return std::make_unique<PulseDevice>(connection_, std::move(sources->front()));
    }

  private:
    // A server that was restarted (or crashed and came back) leaves this client's connection
    // failed for good; a new one is opened when the host is next asked for its devices. Streams
    // and devices of the old connection keep it alive until they are released.
    std::expected<void, HostError> reconnect_if_failed() {
        {
            // The lock is released before connecting, since the new connection runs its own loop.
            LoopLock lock(connection_->loop);
            if (!connection_->failed()) return {};
        }
        auto fresh = PulseConnection::connect();
        if (!fresh) return std::unexpected(fresh.error());
        // The old connection stays alive while devices and streams built from it still hold it.
        connection_ = std::move(*fresh);
        return {};
    }

    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

// Fails only if the first connection cannot reach a READY server.
std::expected<std::unique_ptr<Host>, HostError> open_pulse_host() {
    auto connection = PulseConnection::connect();
    if (!connection) return std::unexpected(connection.error());
    return std::make_unique<PulseHost>(std::move(*connection));
}

}  // namespace audio
