#pragma once
// Live capture: opens an input device on the host, picks the rate, and feeds channel 0 of every
// frame into a fresh sample queue. Stream errors park a `StreamFault` for the window to take.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_error.hpp"
#include "audio/host.hpp"
#include "audio/input_device.hpp"
#include "audio/sample_queue.hpp"

namespace audio {

inline constexpr std::uint32_t PREFERRED_SAMPLE_RATE = 48000;
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 6000;
// Above it the receiver's filters take seconds to build; also the WAV input's bound.
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 384000;
inline constexpr std::size_t CALLBACK_CHUNK_FRAMES = 1024;

enum class StreamFaultKind : std::uint8_t { Disconnected = 0, Invalidated = 1, Backend = 2 };

struct StreamFault {
    std::string device;  // label of the input device whose stream failed
    StreamFaultKind kind = StreamFaultKind::Backend;
    std::string detail;  // the host error's display text

    bool operator==(const StreamFault&) const = default;
};

// The debug form shown after the device-lost message, e.g.
// StreamFault { device: "Mic", kind: Disconnected, detail: "Connection terminated" }
std::string format_stream_fault(const StreamFault& fault);

// Holds the first fault until the window takes it. Shared by the stream's error callback.
class FaultSlot {
  public:
    // Keeps `fault` only when the slot is empty.
    void offer(StreamFault fault);
    // Takes the fault out, leaving the slot empty.
    std::optional<StreamFault> take();

  private:
    std::mutex mutex_;
    std::optional<StreamFault> fault_;
};

// Owned by the stream's data callback; used on the host's audio thread only.
struct CaptureCallbackState {
    CaptureCallbackState(SampleProducer producer_, DroppedCounter dropped, std::uint16_t channels_)
        : producer(std::move(producer_)),
          dropped_samples(std::move(dropped)),
          channels(channels_),
          staging(CALLBACK_CHUNK_FRAMES, 0.0F) {}

    SampleProducer producer;
    DroppedCounter dropped_samples;
    std::uint16_t channels;
    std::vector<float> staging;  // CALLBACK_CHUNK_FRAMES floats, never resized
};

struct ErrorCallbackState {
    std::string device;
    std::shared_ptr<FaultSlot> fault_slot;
};

// Called on the host's audio thread: convert channel 0 of each whole frame, queue it in chunks of
// at most CALLBACK_CHUNK_FRAMES and count what did not fit. No allocation, lock or system call.
void capture_callback_f32(std::span<const float> samples, CaptureCallbackState& state);
void capture_callback_i32(std::span<const std::int32_t> samples, CaptureCallbackState& state);
void capture_callback_i16(std::span<const std::int16_t> samples, CaptureCallbackState& state);
void capture_callback_u16(std::span<const std::uint16_t> samples, CaptureCallbackState& state);

// Called on the host's thread with a stream error. Route changes and xruns are ignored.
void capture_error_callback(const HostError& error, ErrorCallbackState& state);

// A running capture. Releasing it (or `stop_capture`) stops the device; afterwards no callback
// runs and a fault still in the slot is discarded.
struct CaptureStream {
    CaptureStream(std::unique_ptr<InputStream> stream_, std::shared_ptr<FaultSlot> slot,
                  std::uint32_t rate, std::uint16_t channel_count)
        : stream(std::move(stream_)),
          fault_slot(std::move(slot)),
          sample_rate(rate),
          channels(channel_count) {}
    CaptureStream(CaptureStream&&) noexcept = default;
    CaptureStream& operator=(CaptureStream&& other) noexcept;
    ~CaptureStream();

    // Takes the stream's fault out of its slot, if there is one.
    std::optional<StreamFault> take_fault() const {
        return fault_slot ? fault_slot->take() : std::nullopt;
    }

    std::unique_ptr<InputStream> stream;
    std::shared_ptr<FaultSlot> fault_slot;
    std::uint32_t sample_rate;  // Hz
    std::uint16_t channels;
};

struct StartedCapture {
    CaptureStream stream;
    SampleSource source;
};

// Window thread. On failure nothing is left running.
std::expected<StartedCapture, AudioError> start_capture(Host& host, const InputDevice& device);

// Stops the device and lets go of everything the stream holds; the stream is empty afterwards.
void stop_capture(CaptureStream& stream);
void stop_capture(std::optional<CaptureStream>& stream);

}  // namespace audio
