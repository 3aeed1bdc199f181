// Where the manual is: the HTML pages installed beside the program, or the source tree's when the
// program runs from its build tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// The manual's page below the program's folder once installed.
inline constexpr std::string_view MANUAL_FROM_PROGRAM = WEFAX_MANUAL_FROM_PROGRAM;
// The source tree's copy, for a program run from its build tree.
inline constexpr std::string_view SOURCE_MANUAL = WEFAX_SOURCE_MANUAL;

// "file://" and the path, its bytes outside the unreserved characters and "/" percent-encoded.
std::string file_url(const std::filesystem::path& path);

// The address of the manual for the program at `program`: the installed copy beside it when that
// exists, else `source_manual` when that exists, else the installed copy's address all the same.
std::string bundled_manual_url(const std::filesystem::path& program,
                               const std::filesystem::path& source_manual = SOURCE_MANUAL);

// The running program's own path, from /proc/self/exe; empty when it cannot be read.
std::filesystem::path running_program();

}  // namespace app
