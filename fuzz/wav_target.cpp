// libFuzzer's entry for the WAV reader and feeder.
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::wav_input(data, size);
}
