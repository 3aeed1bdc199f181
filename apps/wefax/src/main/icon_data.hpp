// The window icon, a 512 x 512 RGBA PNG compiled into the program (generated from icon.png).
#pragma once

#include <cstdint>
#include <span>

namespace app {

extern const std::span<const std::uint8_t> ICON_PNG;

}  // namespace app
