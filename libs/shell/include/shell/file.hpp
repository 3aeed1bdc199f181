#pragma once
// Whole-file reading for the program's small files: settings, user-directories file, fonts.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace shell {

// Every byte of the file, or the system error of opening or reading it.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace shell
