#pragma once
// What a sound server's record stream hands on at each read: the samples it holds, or, where the
// server lost some (its buffer overflowed while we were slow), a hole of a known length. A hole
// becomes that much silence, so that the samples after it keep their place in time and the line
// clock does not jump.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "audio/host.hpp"

namespace audio::detail {

class RecordDelivery {
  public:
    using LogSink = std::function<void(std::string_view)>;

    // `data` takes interleaved samples, `channels` per frame; `source` names the stream in the
    // log line of its first hole.
    RecordDelivery(DataCallback data, std::uint16_t channels, std::string source, LogSink log)
        : data_(std::move(data)),
          channels_(std::max<std::size_t>(channels, 1)),
          source_(std::move(source)),
          log_(std::move(log)) {
        std::visit(
            [&]<typename T>(const std::function<void(std::span<const T>)>&) {
                // Unsigned samples are silent at mid-scale, the others at zero.
                const T zero = std::is_same_v<T, std::uint16_t> ? T(0x8000) : T(0);
                silence_ = std::vector<T>(kSilenceFrames * channels_, zero);
            },
            data_);
    }

    // `bytes` and `count` as the server gave them: null with a size is a hole. The first hole of
    // the stream is logged with its length; later ones are filled without a word, so that a
    // struggling server cannot flood the log. Returns the frames of silence delivered.
    std::size_t deliver(const void* bytes, std::size_t count) {
        if (bytes != nullptr) {
            std::visit(
                [&]<typename T>(const std::function<void(std::span<const T>)>& callback) {
                    callback(std::span<const T>(static_cast<const T*>(bytes), count / sizeof(T)));
                },
                data_);
            return 0;
        }
        const std::size_t frames = count / frame_bytes();
        if (frames > 0 && !hole_logged_) {
            hole_logged_ = true;
            if (log_) {
                log_("the sound server lost " + std::to_string(frames) + " samples of " + source_ +
                     "; silence takes their place");
            }
        }
        for (std::size_t left = frames; left > 0;) {
            const std::size_t k = std::min(left, kSilenceFrames);
            std::visit(
                [&]<typename T>(const std::function<void(std::span<const T>)>& callback) {
                    const auto& zeros = std::get<std::vector<T>>(silence_);
                    callback(std::span<const T>(zeros.data(), k * channels_));
                },
                data_);
            left -= k;
        }
        return frames;
    }

  private:
    static constexpr std::size_t kSilenceFrames = 1024;

    std::size_t frame_bytes() const {
        return channels_ * (data_.index() == 2 || data_.index() == 3 ? 2 : 4);
    }

    DataCallback data_;
    std::size_t channels_;
    std::string source_;
    LogSink log_;
    // Filled when the stream is built, so that the read path allocates nothing.
    std::variant<std::vector<float>, std::vector<std::int32_t>, std::vector<std::int16_t>,
                 std::vector<std::uint16_t>>
        silence_;
    bool hole_logged_ = false;
};

}  // namespace audio::detail
