#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "dsp/error.hpp"

namespace dsp {

// Integer-factor decimation of a sample stream: each output is the mean of `factor`
// consecutive inputs. The boxcar's nulls sit on the multiples of the output rate, so what would
// fold onto the audio band from around them is suppressed; in the band itself the droop is
// tiny as long as the output rate stays far above it. The partial sum carries over from block
// to block, so the output does not depend on how the stream is cut. Cost per input: one add.
class Decimator {
  public:
    // Fails with InvalidOrder for a factor of 0.
    static std::expected<Decimator, DspError> create(std::uint32_t factor) {
        if (factor == 0) return std::unexpected(DspError::InvalidOrder);
        return Decimator(factor);
    }

    std::uint32_t factor() const { return factor_; }

    // Writes the outputs that `in` completes to the front of `out` (room for
    // in.size() / factor + 1 of them) and returns their count.
    std::size_t process(std::span<const float> in, std::span<float> out) {
        std::size_t produced = 0;
        for (const float x : in) {
            sum_ += static_cast<double>(x);
            if (++count_ == factor_) {
                out[produced++] = static_cast<float>(sum_ / factor_);
                sum_ = 0.0;
                count_ = 0;
            }
        }
        return produced;
    }

  private:
    explicit Decimator(std::uint32_t factor) : factor_(factor) {}

    std::uint32_t factor_;
    std::uint32_t count_ = 0;
    double sum_ = 0.0;
};

}  // namespace dsp
