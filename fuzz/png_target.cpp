// libFuzzer's entry for the PNG reader of the received-charts folder.
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::png_input(data, size);
}
