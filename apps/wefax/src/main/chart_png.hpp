#pragma once

// The chart file: an 8-bit greyscale PNG written atomically into a folder.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace app {

// "{}-IOC{}-{}LPM.png" from the local time of `when` ("%Y%m%d-%H%M%S"), the IOC flag
// (0 = 576, otherwise 288) and the line-rate index 0-5 (taken modulo the table).
std::string chart_file_name(std::time_t when, std::uint8_t ioc, std::uint8_t lpm_index);

// Writes `pixels` (row after row, the first row at the top) as a greyscale PNG with the
// encoder's default compression and adaptive filtering. The image goes to a temporary file in
// the target's folder first and is renamed over `path`, so a failure leaves no partial PNG and
// an existing file is either kept whole or replaced whole. The folder is never created.
// The error is the operating system's text (or libpng's, for an encoder fault).
std::expected<void, std::string> write_grey_png(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> pixels,
                                                std::uint32_t width, std::uint32_t height);

}  // namespace app
