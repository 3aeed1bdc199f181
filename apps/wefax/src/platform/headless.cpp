/*
 * Runs ImGui without a window for tests. RecordingTexture keeps its texels in memory and records
 * every write, and its factory counts what it creates. HeadlessGui owns a context with a fixed
 * display size and a 60 Hz step. begin_frame rebuilds the atlas when fonts or zoom changed.
 * end_frame renders, then turns the frame's texts and zoom request into a rebuild at the next
 * begin_frame, so each begin_frame is followed by end_frame on that frame.
 */
#include "platform/headless.hpp"

#include <cmath>

namespace app {

RecordingTexture::RecordingTexture(std::string label, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba, TextureOptions options)
    : label_(std::move(label)),
      width_(width),
      height_(height),
      options_(options),
      rgba_(rgba.begin(), rgba.end()) {
    // Short input leaves the missing texels zeroed and longer input is cut off: a 2 x 2 texture
    // keeps exactly 16 bytes.
    rgba_.resize(std::size_t{width} * height * 4);
}

void RecordingTexture::write(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                             std::span<const std::uint8_t> rgba) {
    // Recorded before the checks, so a write that is refused still appears in writes().
    writes_.push_back(Write{x, y, w, h});
    if (x + w > width_ || y + h > height_ || rgba.size() < std::size_t{w} * h * 4) {
        return;
    }
    for (std::uint32_t row = 0; row < h; ++row) {
        const auto* from = rgba.data() + std::size_t{row} * w * 4;
        // Row r of the input lands at byte ((y + r) * width + x) * 4: with x 1, y 2 and width 10,
        // row 0 starts at byte 84.
        auto* to = rgba_.data() + (std::size_t{y + row} * width_ + x) * 4;
        std::copy(from, from + std::size_t{w} * 4, to);
    }
}

// The texture's own address serves as its ImTextureID.
ImTextureID RecordingTexture::id() const { return const_cast<RecordingTexture*>(this); }

std::uint32_t RecordingTexture::texel(std::uint32_t x, std::uint32_t y) const {
    const auto* p = rgba_.data() + (std::size_t{y} * width_ + x) * 4;
    return (std::uint32_t{p[0]} << 24U) | (std::uint32_t{p[1]} << 16U) |
           (std::uint32_t{p[2]} << 8U) | p[3];
}

std::unique_ptr<Texture> RecordingTextureFactory::create(std::string_view label,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba,
                                                         TextureOptions options) {
    ++created_;
    return std::make_unique<RecordingTexture>(std::string(label), width, height, rgba, options);
}

HeadlessGui::HeadlessGui(ImVec2 display_size)
    : context_(ImGui::CreateContext()), display_size_(display_size) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Neither an ini nor a log file is written.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size_;
    io.DeltaTime = 1.0F / 60.0F;
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

void HeadlessGui::set_fonts(FontDefinitions fonts) {
    fonts_ = std::move(fonts);
    glyph_requests_.clear();
    fonts_dirty_ = true;
}

void HeadlessGui::set_zoom_factor(float zoom) {
    // A zoom that is not positive, not finite or unchanged is ignored and causes no rebuild.
    if (zoom > 0.0F && std::isfinite(zoom) && zoom != zoom_) {
        zoom_ = zoom;
        fonts_dirty_ = true;
    }
}

Frame HeadlessGui::begin_frame() {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    if (fonts_dirty_) {
        // The zoom alone is the pixels per point; there is no monitor scale here.
        build_font_atlas(*io.Fonts, fonts_, zoom_, ranges_);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Fetching the pixels builds the texture data, and a fixed non-null id is set because
        // nothing is uploaded.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
        fonts_dirty_ = false;
        ++font_builds_;
    }
    io.DisplaySize = display_size_;
    io.DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    return Frame(textures_, zoom_, zoom_);
}

void HeadlessGui::end_frame(const Frame& frame) {
    ImGui::Render();
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Fonts[0] is the proportional font; a character it lacks marks the fonts for the next
    // begin_frame.
    if (!atlas.Fonts.empty() &&
        glyph_requests_.add_missing(*atlas.Fonts[0], frame.commands().texts, fonts_)) {
        fonts_dirty_ = true;
    }
    if (frame.commands().zoom_factor) {
        // set_zoom_factor marks the fonts dirty when the zoom changes, so the rebuild also comes
        // at the next begin_frame.
        set_zoom_factor(*frame.commands().zoom_factor);
    }
}

}  // namespace app
