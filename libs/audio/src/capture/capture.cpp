/*
 * Starts capture on a chosen input device and carries its samples and faults out of the backend's
 * thread. start_capture finds the device, picks a rate and builds a stream. Its data callback
 * converts each block to float, keeps the first channel and pushes it into a sample queue; its
 * error callback turns host errors into one pending StreamFault in a shared FaultSlot. The caller
 * gets a CaptureStream, which owns the backend stream and the slot, and a SampleSource, which
 * holds the queue's consumer end and the dropped-sample counter.
 */
#include "audio/capture.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace audio {

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // The cast to unsigned char keeps bytes at or above 0x80 from reading as negative
                // where char is signed, so they are not taken for control bytes.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}",
                                       static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string_view kind_name(StreamFaultKind kind) {
    switch (kind) {
        case StreamFaultKind::Disconnected:
            return "Disconnected";
        case StreamFaultKind::Invalidated:
            return "Invalidated";
        case StreamFaultKind::Backend:
            break;
    }
    return "Backend";
}

// Converts interleaved samples of any format to float and keeps only the first channel of each
// frame. It pushes them in chunks of at most CALLBACK_CHUNK_FRAMES through the staging buffer,
// which must hold that many floats. A trailing partial frame is ignored: with 2 channels, 7
// samples give 3 frames, read at indices 0, 2 and 4.
template <typename T, typename Convert>
void capture_frames(std::span<const T> samples, CaptureCallbackState& state, Convert convert) {
    const std::size_t c = state.channels;
    // Zero channels would divide by zero below, and a block shorter than one frame holds nothing
    // to keep.
    if (c == 0 || samples.size() < c) return;
    const std::size_t frames = samples.size() / c;
    float* staging = state.staging.data();
    for (std::size_t frame = 0; frame < frames;) {
        const std::size_t k = std::min(CALLBACK_CHUNK_FRAMES, frames - frame);
        for (std::size_t i = 0; i < k; ++i) staging[i] = convert(samples[(frame + i) * c]);
        const std::size_t stored = state.producer.push_samples(std::span<const float>(staging, k));
        // Samples the queue had no room for are added to the shared dropped counter. They are also
        // recorded as a loss at this point of the stream, so the reader can tell where the gap
        // lies.
        if (stored < k) {
            state.dropped_samples->fetch_add(k - stored, std::memory_order_relaxed);
            state.producer.lose_samples(k - stored);
        }
        frame += k;
    }
}

// Dividing by 2^31 and 2^15 maps the full range of signed 32-bit and 16-bit integers onto [-1, 1):
// -32768 becomes -1.0, and 32767 becomes just under 1.0.
constexpr float kScale31 = 1.0F / 2147483648.0F;
constexpr float kScale15 = 1.0F / 32768.0F;

}  // namespace

std::string format_stream_fault(const StreamFault& fault) {
    return fmt::format("StreamFault {{ device: {}, kind: {}, detail: {} }}", quoted(fault.device),
                       kind_name(fault.kind), quoted(fault.detail));
}

// Keeps only the first fault offered; later offers are dropped until take empties the slot.
void FaultSlot::offer(StreamFault fault) {
    std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::move(fault);
}

// Hands over the pending fault and leaves the slot empty, so the next offer is kept again.
std::optional<StreamFault> FaultSlot::take() {
    std::lock_guard lock(mutex_);
    std::optional<StreamFault> fault = std::move(fault_);
    fault_.reset();
    return fault;
}

void capture_callback_f32(std::span<const float> samples, CaptureCallbackState& state) {
    capture_frames(samples, state, [](float s) { return s; });
}

void capture_callback_i32(std::span<const std::int32_t> samples, CaptureCallbackState& state) {
    capture_frames(samples, state, [](std::int32_t s) { return static_cast<float>(s) * kScale31; });
}

void capture_callback_i16(std::span<const std::int16_t> samples, CaptureCallbackState& state) {
    capture_frames(samples, state, [](std::int16_t s) { return static_cast<float>(s) * kScale15; });
}

void capture_callback_u16(std::span<const std::uint16_t> samples, CaptureCallbackState& state) {
    capture_frames(samples, state, [](std::uint16_t s) {
        // Flipping the top bit turns offset-binary into two's complement: the midpoint 0x8000
        // becomes 0 and gives 0.0, while 0 becomes -32768 and gives -1.0.
        return static_cast<float>(static_cast<std::int16_t>(s ^ 0x8000U)) * kScale15;
    });
}

void capture_error_callback(const HostError& error, ErrorCallbackState& state) {
    StreamFaultKind kind = StreamFaultKind::Backend;
    switch (error.kind) {
        // Reroutes and overruns leave the stream usable, so they raise no fault.
        case HostErrorKind::StreamRerouted:
        case HostErrorKind::BufferXrun:
            return;
        case HostErrorKind::DeviceNotAvailable:
            kind = StreamFaultKind::Disconnected;
            break;
        case HostErrorKind::StreamInvalidated:
            kind = StreamFaultKind::Invalidated;
            break;
        default:
            break;
    }
    // Each fault carries the device label and the backend's message when there is one, otherwise
    // the kind's standard sentence.
    state.fault_slot->offer({state.device, kind, display_text(error)});
}

// The stream being replaced is stopped first, so its backend thread and callbacks are gone before
// the other stream's are taken over.
CaptureStream& CaptureStream::operator=(CaptureStream&& other) noexcept {
    if (this != &other) {
        stop_capture(*this);
        stream = std::move(other.stream);
        fault_slot = std::move(other.fault_slot);
        sample_rate = other.sample_rate;
        channels = other.channels;
    }
    return *this;
}

CaptureStream::~CaptureStream() { stop_capture(*this); }

void stop_capture(CaptureStream& stream) {
    // The backend stops and joins its thread in the stream's release, which also drops the
    // callback states (producer end, counter, label, the error side's slot reference).
    stream.stream.reset();
    stream.fault_slot.reset();
}

void stop_capture(std::optional<CaptureStream>& stream) { stream.reset(); }

// Fails with no_such_device when the host cannot list devices or when no device matches both the
// stored id and the host flag. Fails with no_usable_config when the device has no default
// configuration, a rate outside MIN_SAMPLE_RATE..MAX_SAMPLE_RATE, zero channels or an unlisted
// sample format.
std::expected<StartedCapture, AudioError> start_capture(Host& host, const InputDevice& device) {
    const auto no_device = [&] {
        return std::unexpected(AudioError::no_such_device(device.label));
    };
    const auto no_config = [&] {
        return std::unexpected(AudioError::no_usable_config(device.label));
    };

    auto devices = host.input_devices();
    if (!devices) return no_device();
    const Device* found = nullptr;
    for (const auto& candidate : *devices) {
        const auto id = candidate->id();
        if (id && id->name == device.id && device_flag(id->kind) == device.flag) {
            found = candidate.get();
            break;
        }
    }
    if (found == nullptr) return no_device();

    const auto default_config = found->default_input_config();
    if (!default_config) return no_config();

    std::uint32_t rate = default_config->sample_rate;
    // The preferred rate is taken whenever any supported range covers it, whatever that range's
    // format. Otherwise the default rate stays, as it also does when the ranges cannot be read.
    if (const auto ranges = found->supported_input_configs()) {
        const bool preferred = std::ranges::any_of(*ranges, [](const ConfigRange& r) {
            return r.min_rate <= PREFERRED_SAMPLE_RATE && PREFERRED_SAMPLE_RATE <= r.max_rate;
        });
        if (preferred) rate = PREFERRED_SAMPLE_RATE;
    }
    if (rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE || default_config->channels == 0) {
        return no_config();
    }

    // Channel count and format always come from the default configuration; only the rate may
    // differ from it.
    const StreamConfig config{rate, default_config->channels, default_config->format};
    auto queue = create_sample_queue(SAMPLE_QUEUE_CAPACITY);
    if (!queue) return std::unexpected(queue.error());
    DroppedCounter dropped = create_dropped_counter();
    auto slot = std::make_shared<FaultSlot>();

    // The data state owns the queue's producer end, while the consumer end stays in queue until
    // the SampleSource is built below.
    auto data_state = std::make_shared<CaptureCallbackState>(std::move(queue->producer), dropped,
                                                             config.channels);
    auto error_state = std::make_shared<ErrorCallbackState>(ErrorCallbackState{device.label, slot});

    DataCallback data;
    switch (config.format) {
        case SampleFormat::F32:
            data = [data_state](std::span<const float> s) { capture_callback_f32(s, *data_state); };
            break;
        case SampleFormat::I32:
            data = [data_state](std::span<const std::int32_t> s) {
                capture_callback_i32(s, *data_state);
            };
            break;
        case SampleFormat::I16:
            data = [data_state](std::span<const std::int16_t> s) {
                capture_callback_i16(s, *data_state);
            };
            break;
        case SampleFormat::U16:
            data = [data_state](std::span<const std::uint16_t> s) {
                capture_callback_u16(s, *data_state);
            };
            break;
        case SampleFormat::Other:
            return no_config();
    }
    ErrorCallback on_error = [error_state](const HostError& e) {
        capture_error_callback(e, *error_state);
    };
    // Dropping the local references leaves the callbacks as the only owners of their states.
    // Releasing the stream then also releases the producer end and the slot reference.
    data_state.reset();
    error_state.reset();

    auto stream = found->build_input_stream(config, std::move(data), std::move(on_error));
    // Returning here destroys the callbacks, and with them both states; the consumer end and the
    // slot go with the locals.
    if (!stream) return std::unexpected(AudioError::backend_failure(stream.error()));
    if (auto started = (*stream)->start(); !started) {
        return std::unexpected(AudioError::backend_failure(started.error()));
    }

    SampleSource source{std::move(queue->consumer), std::move(dropped), 0, rate};
    return StartedCapture{CaptureStream(std::move(*stream), std::move(slot), rate, config.channels),
                          std::move(source)};
}

}  // namespace audio
