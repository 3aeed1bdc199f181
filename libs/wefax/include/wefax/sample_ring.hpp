#pragma once

// The receiver's retained demodulated samples (Hz), oldest first: a circular buffer that
// allocates only when it must hold more than ever before. Imaging keeps it below three lines,
// so after the first lines it runs without allocating; clear() keeps the storage.
//
// Capacity is a power of two, so an element's slot is (head + i) & mask. Reading a stretch of
// samples goes through pieces(), which hands out at most two contiguous runs, so that summing
// loops take no per-sample wrap-around.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace wefax {

class SampleRing {
  public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Slots currently allocated.
    std::size_t capacity() const { return slots_.size(); }

    // Appends one sample at the new end; doubles the storage when it is full.
    void push_back(float x) {
        if (size_ == slots_.size()) {
            grow();
        }
        slots_[(head_ + size_) & (slots_.size() - 1)] = x;
        ++size_;
    }

    // Forgets the `count` oldest samples (all of them when count >= size()).
    void drop_front(std::size_t count) {
        if (count >= size_) {
            clear();
            return;
        }
        head_ = (head_ + count) & (slots_.size() - 1);
        size_ -= count;
    }

    void clear() {
        head_ = 0;
        size_ = 0;
    }

    // The i-th oldest sample; i < size().
    float operator[](std::size_t i) const { return slots_[(head_ + i) & (slots_.size() - 1)]; }

    // Samples [first, first + count) as two contiguous runs, in order; the second is empty
    // unless the stretch wraps around the end of the storage. first + count <= size().
    std::pair<std::span<const float>, std::span<const float>> pieces(std::size_t first,
                                                                     std::size_t count) const {
        if (count == 0) {
            return {};
        }
        const std::size_t start = (head_ + first) & (slots_.size() - 1);
        const std::size_t until_end = slots_.size() - start;
        const std::span<const float> all(slots_);
        if (count <= until_end) {
            return {all.subspan(start, count), {}};
        }
        return {all.subspan(start), all.first(count - until_end)};
    }

  private:
    // Moves the samples to storage twice as large, oldest at slot 0.
    void grow();

    std::vector<float> slots_;
    std::size_t head_ = 0;  // slot of the oldest sample
    std::size_t size_ = 0;
};

}  // namespace wefax
