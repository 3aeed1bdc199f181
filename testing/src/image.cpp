#include "testsig/image.hpp"

namespace testsig {

GreyImage test_chart(std::size_t width, std::size_t height) { return GreyImage(width, height); }

GreyImage map_chart(std::size_t width, std::size_t height, std::uint64_t) { return GreyImage(width, height); }

}  // namespace testsig
