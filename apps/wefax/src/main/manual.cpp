#include "main/manual.hpp"

#include <fmt/format.h>

#include <system_error>

namespace app {

std::string file_url(const std::filesystem::path& path) {
    std::string url = "file://";
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        url += plain ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return url;
}

std::string bundled_manual_url(const std::filesystem::path& program,
                               const std::filesystem::path& source_manual) {
    std::error_code error;
    const std::filesystem::path installed =
        (program.parent_path() / MANUAL_FROM_PROGRAM).lexically_normal();
    if (std::filesystem::is_regular_file(installed, error)) return file_url(installed);
    if (std::filesystem::is_regular_file(source_manual, error)) return file_url(source_manual);
    return file_url(installed);
}

std::filesystem::path running_program() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace app
