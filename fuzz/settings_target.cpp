// libFuzzer's entry for the settings reader and its in-place editor.
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::settings_input(data, size);
}
