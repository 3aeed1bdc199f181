// GPU textures behind a small interface, so that what fills them is testable without a display.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace app {

enum class TextureFilter : std::uint8_t { Nearest, Linear };

// Sampling of a texture; wrapping is always clamp to edge and there are no mipmaps.
struct TextureOptions {
    TextureFilter magnification = TextureFilter::Linear;
    TextureFilter minification = TextureFilter::Linear;
};

// An RGBA texture (8 bits per channel) owned by the window; releasing the object frees it.
class Texture {
  public:
    virtual ~Texture() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // Rewrites the rectangle whose top-left corner is (x, y); `rgba` holds w * h texels, rows top
    // to bottom. The texture keeps its sampling options.
    virtual void write(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                       std::span<const std::uint8_t> rgba) = 0;
    // What ImGui draws it with.
    virtual ImTextureID id() const = 0;
};

// A rectangle of a texture (texels, row 0 at the top) and where on the window its top-left texel
// goes (whole pixels of ImGui's coordinates, from the top-left corner).
struct TextureCopy {
    const Texture* texture = nullptr;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t to_x = 0, to_y = 0;
};

class TextureFactory {
  public:
    virtual ~TextureFactory() = default;
    // `rgba` holds width * height texels, rows top to bottom; or it is empty, and the texels are
    // undefined until written.
    virtual std::unique_ptr<Texture> create(std::string_view label, std::uint32_t width,
                                            std::uint32_t height,
                                            std::span<const std::uint8_t> rgba,
                                            TextureOptions options) = 0;
};

}  // namespace app
