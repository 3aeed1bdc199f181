/*
 * Implements the fake host around one shared State. The host, every device it hands out and the
 * streams those devices build all share that State, so settings changed on the host reach later
 * queries, while a device already returned keeps the spec it was copied from. A device's
 * build_input_stream checks the scripted build error and the callback's format, records a
 * FakeStream in State and returns a FakeInputStream that owns it for the caller. The test drives
 * the FakeStream by delivering and raising, while the caller's handle starts it and, on
 * destruction, releases it; both sides meet under the stream's mutex.
 */
#include "audio/test_support/fake_host.hpp"

namespace audio {

// Shared by the host and every FakeDevice it created, so a device can still record streams after
// the host is gone; mutex guards the four other fields.
struct FakeHost::State {
    std::mutex mutex;
    std::vector<FakeDeviceSpec> devices;
    std::optional<HostError> enumeration_error;
    std::optional<std::size_t> default_device;
    std::vector<std::shared_ptr<FakeStream>> streams;
};

FakeDeviceSpec FakeDeviceSpec::working(DeviceId id, DeviceDescription description,
                                       StreamConfig config, std::vector<ConfigRange> ranges) {
    // Both error slots are empty, so building and starting succeed, and the other queries answer
    // with the given values.
    return {std::move(id),     std::move(description), config,
            std::move(ranges), std::nullopt,           std::nullopt};
}

FakeStream::FakeStream(StreamConfig config, std::string device, DataCallback data,
                       ErrorCallback error)
    : config_(config),
      device_(std::move(device)),
      data_(std::move(data)),
      error_(std::move(error)) {}

bool FakeStream::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeStream::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

template <typename T>
bool FakeStream::deliver_typed(std::span<const T> samples) {
    // The lock is held across the callback, so a release on another thread waits for a callback in
    // progress, and none starts after it.
    std::lock_guard lock(mutex_);
    if (released_) return false;
    // The variant holds one callback type, so samples of another type give null here, e.g. int16
    // samples sent to a stream built with a float callback; an empty function, as release leaves,
    // is refused too.
    auto* callback = std::get_if<std::function<void(std::span<const T>)>>(&data_);
    if (callback == nullptr || !*callback) return false;
    (*callback)(samples);
    return true;
}

bool FakeStream::deliver(std::span<const float> samples) { return deliver_typed(samples); }
bool FakeStream::deliver(std::span<const std::int32_t> samples) { return deliver_typed(samples); }
bool FakeStream::deliver(std::span<const std::int16_t> samples) { return deliver_typed(samples); }
bool FakeStream::deliver(std::span<const std::uint16_t> samples) { return deliver_typed(samples); }

bool FakeStream::raise(const HostError& error) {
    std::lock_guard lock(mutex_);
    // Refused after release or when no error callback was given, as with data delivery.
    if (released_ || !error_) return false;
    error_(error);
    return true;
}

// The owner's handle of a fake stream; its release drops the callbacks under the stream's lock,
// so that no callback runs after it, as with the real backends.
class FakeInputStream final : public InputStream {
  public:
    FakeInputStream(std::shared_ptr<FakeStream> stream, std::optional<HostError> start_error)
        : stream_(std::move(stream)), start_error_(std::move(start_error)) {}
    // The callbacks are moved into locals under the lock and destroyed when this destructor
    // returns, after the lock is released, so whatever they own is torn down without holding the
    // stream's mutex.
    ~FakeInputStream() override {
        DataCallback data;
        ErrorCallback error;
        {
            std::lock_guard lock(stream_->mutex_);
            stream_->running_ = false;
            stream_->released_ = true;
            data = std::move(stream_->data_);
            error = std::move(stream_->error_);
            // Assigning fresh empty values after the move leaves known contents rather than
            // moved-from ones.
            stream_->data_ = DataCallback{};
            stream_->error_ = nullptr;
        }
    }
    std::expected<void, HostError> start() override {
        // A scripted start error is returned on every call and leaves the stream not running.
        if (start_error_) return std::unexpected(*start_error_);
        std::lock_guard lock(stream_->mutex_);
        stream_->running_ = true;
        return {};
    }

  private:
    std::shared_ptr<FakeStream> stream_;
    std::optional<HostError> start_error_;
};

namespace {

// A stream is built only when the callback's alternative matches the requested format: F32 needs
// index 0, I32 index 1, I16 index 2 and U16 index 3; Other never matches, so build_input_stream
// fails with InvalidArgument.
bool callback_matches(SampleFormat format, const DataCallback& data) {
    switch (format) {
        case SampleFormat::F32:
            return data.index() == 0;
        case SampleFormat::I32:
            return data.index() == 1;
        case SampleFormat::I16:
            return data.index() == 2;
        case SampleFormat::U16:
            return data.index() == 3;
        case SampleFormat::Other:
            break;
    }
    return false;
}

class FakeDevice final : public Device {
  public:
    // Keeps its own copy of the spec, so set_devices after enumeration does not change a device
    // already handed out.
    FakeDevice(FakeDeviceSpec spec, std::shared_ptr<FakeHost::State> state)
        : spec_(std::move(spec)), state_(std::move(state)) {}

    std::expected<DeviceId, HostError> id() const override { return spec_.id; }
    std::expected<DeviceDescription, HostError> description() const override {
        return spec_.description;
    }
    std::expected<StreamConfig, HostError> default_input_config() const override {
        return spec_.default_config;
    }
    std::expected<std::vector<ConfigRange>, HostError> supported_input_configs() const override {
        return spec_.ranges;
    }
    std::expected<std::unique_ptr<InputStream>, HostError> build_input_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) const override {
        // A scripted build error wins over a format mismatch.
        if (spec_.build_error) return std::unexpected(*spec_.build_error);
        if (!callback_matches(config.format, data)) {
            return std::unexpected(HostError{HostErrorKind::InvalidArgument, std::nullopt});
        }
        auto stream = std::make_shared<FakeStream>(
            config, spec_.id ? spec_.id->name : std::string(), std::move(data), std::move(error));
        {
            std::lock_guard lock(state_->mutex);
            state_->streams.push_back(stream);
        }
        // The stream is recorded before the caller gets its handle, so last_stream() already sees
        // it; the start error travels with the handle for start().
        return std::make_unique<FakeInputStream>(stream, spec_.start_error);
    }

  private:
    FakeDeviceSpec spec_;
    std::shared_ptr<FakeHost::State> state_;
};

}  // namespace

FakeHost::FakeHost(std::vector<FakeDeviceSpec> devices) : state_(std::make_shared<State>()) {
    state_->devices = std::move(devices);
}

FakeHost::~FakeHost() = default;

std::expected<std::vector<std::unique_ptr<Device>>, HostError> FakeHost::input_devices() {
    std::lock_guard lock(state_->mutex);
    // An enumeration error hides every device, however many are set.
    if (state_->enumeration_error) return std::unexpected(*state_->enumeration_error);
    std::vector<std::unique_ptr<Device>> devices;
    for (const auto& spec : state_->devices)
        devices.push_back(std::make_unique<FakeDevice>(spec, state_));
    return devices;
}

std::unique_ptr<Device> FakeHost::default_input_device() {
    std::lock_guard lock(state_->mutex);
    // A stale index answers nullptr, e.g. index 2 after set_devices leaves two devices.
    if (!state_->default_device || *state_->default_device >= state_->devices.size())
        return nullptr;
    return std::make_unique<FakeDevice>(state_->devices[*state_->default_device], state_);
}

void FakeHost::set_devices(std::vector<FakeDeviceSpec> devices) {
    std::lock_guard lock(state_->mutex);
    state_->devices = std::move(devices);
}

void FakeHost::set_enumeration_error(std::optional<HostError> error) {
    std::lock_guard lock(state_->mutex);
    state_->enumeration_error = std::move(error);
}

void FakeHost::set_default_device(std::optional<std::size_t> index) {
    std::lock_guard lock(state_->mutex);
    state_->default_device = index;
}

std::vector<std::shared_ptr<FakeStream>> FakeHost::streams() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so a test can walk it while devices go on building streams.
    return state_->streams;
}

std::shared_ptr<FakeStream> FakeHost::last_stream() const {
    std::lock_guard lock(state_->mutex);
    return state_->streams.empty() ? nullptr : state_->streams.back();
}

}  // namespace audio
