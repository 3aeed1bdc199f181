#pragma once
// A scriptable audio host for tests: devices with chosen answers to every query, and streams
// through which a test plays the host's audio thread (delivering samples, raising errors).

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/host.hpp"

namespace audio {

struct FakeDeviceSpec {
    std::expected<DeviceId, HostError> id;
    std::expected<DeviceDescription, HostError> description;
    std::expected<StreamConfig, HostError> default_config;
    std::expected<std::vector<ConfigRange>, HostError> ranges = std::vector<ConfigRange>{};
    std::optional<HostError> build_error;  // the host refuses to build a stream
    std::optional<HostError> start_error;  // the host fails to start it

    // A device that answers every query.
    static FakeDeviceSpec working(DeviceId id, DeviceDescription description, StreamConfig config,
                                  std::vector<ConfigRange> ranges = {});
};

// One stream the fake host built. Thread-safe: a test thread may deliver while another releases.
class FakeStream {
  public:
    explicit FakeStream(StreamConfig config, std::string device, DataCallback data,
                        ErrorCallback error);

    StreamConfig config() const { return config_; }
    const std::string& device() const { return device_; }
    bool running() const;
    // The owner let go of the stream; callbacks are gone.
    bool released() const;

    // Each returns false, delivering nothing, once the stream is released or when the samples
    // are not of the stream's format. Samples are delivered whether or not the stream runs.
    bool deliver(std::span<const float> samples);
    bool deliver(std::span<const std::int32_t> samples);
    bool deliver(std::span<const std::int16_t> samples);
    bool deliver(std::span<const std::uint16_t> samples);
    bool raise(const HostError& error);

  private:
    friend class FakeInputStream;
    template <typename T>
    bool deliver_typed(std::span<const T> samples);

    const StreamConfig config_;
    const std::string device_;
    mutable std::mutex mutex_;
    DataCallback data_;
    ErrorCallback error_;
    bool running_ = false;
    bool released_ = false;
};

class FakeHost : public Host {
  public:
    explicit FakeHost(std::vector<FakeDeviceSpec> devices = {});
    ~FakeHost() override;

    std::expected<std::vector<std::unique_ptr<Device>>, HostError> input_devices() override;
    std::unique_ptr<Device> default_input_device() override;

    // Changes take effect at the next query, as with devices that come and go.
    void set_devices(std::vector<FakeDeviceSpec> devices);
    void set_enumeration_error(std::optional<HostError> error);
    // The index into the devices of the default input device; none by default.
    void set_default_device(std::optional<std::size_t> index);

    // Every stream built so far, oldest first.
    std::vector<std::shared_ptr<FakeStream>> streams() const;
    std::shared_ptr<FakeStream> last_stream() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace audio
