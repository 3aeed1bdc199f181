#pragma once
// Whole-file reading for the program's small files (settings, user-directories file, fonts), and
// the temporary file beside a target that a file is written to before it takes the target's name.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace shell {

// Every byte of the file, or the system error of opening or reading it.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

struct TemporaryFile {
    std::filesystem::path path;
    int fd = -1;  // open for writing; the caller closes it
};

// A new file of our own in the target's folder: hidden, named after the target with the process
// id and a counter, so that two writes at once (an automatic and a manual save) never share one.
// Permission bits 0666 before the mask, as for any new file.
std::expected<TemporaryFile, std::error_code> create_temporary_beside(
    const std::filesystem::path& target);

}  // namespace shell
