/*
 * Grows the sample ring to 4096 slots at first, then doubles it, copying the kept samples oldest
 * first from slot 0.
 */
#include "wefax/sample_ring.hpp"

namespace wefax {

namespace {

constexpr std::size_t FIRST_CAPACITY = 4096;  // a power of two

}  // namespace

void SampleRing::grow() {
    std::vector<float> larger(slots_.empty() ? FIRST_CAPACITY : 2 * slots_.size());
    for (std::size_t i = 0; i < size_; ++i) {
        larger[i] = (*this)[i];
    }
    slots_ = std::move(larger);
    head_ = 0;
}

}  // namespace wefax
