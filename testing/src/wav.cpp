#include "testsig/wav.hpp"

namespace testsig {

std::vector<std::uint8_t> encode_wav(std::span<const float>, const WavOptions&) { return {}; }
std::vector<std::uint8_t> encode_wav(std::span<const float>, std::span<const float>, const WavOptions&) { return {}; }
std::vector<std::uint8_t> encode_wav_raw(const WavHeaderFields&, std::span<const std::uint8_t>) { return {}; }
std::vector<std::uint8_t> malformed_wav(WavDefect) { return {}; }
std::vector<std::uint8_t> truncated(std::span<const std::uint8_t> bytes, std::size_t keep) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep < bytes.size() ? keep : bytes.size())};
}
void write_file(const std::filesystem::path&, std::span<const std::uint8_t>) {}

}  // namespace testsig
