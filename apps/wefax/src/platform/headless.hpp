// ImGui without a window, for tests: a context with a built font atlas and a display size, frames
// that run the application's drawing code, and textures kept in memory with a record of writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace app {

class RecordingTexture final : public Texture {
  public:
    struct Write {
        std::uint32_t x, y, w, h;
        bool operator==(const Write&) const = default;
    };

    RecordingTexture(std::string label, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba, TextureOptions options);

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    void write(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
               std::span<const std::uint8_t> rgba) override;
    ImTextureID id() const override;

    const std::string& label() const { return label_; }
    const TextureOptions& options() const { return options_; }
    const std::vector<Write>& writes() const { return writes_; }
    void forget_writes() { writes_.clear(); }
    // The texel at column x, row y (row 0 at the top) as 0xRRGGBBAA.
    std::uint32_t texel(std::uint32_t x, std::uint32_t y) const;

  private:
    std::string label_;
    std::uint32_t width_;
    std::uint32_t height_;
    TextureOptions options_;
    std::vector<std::uint8_t> rgba_;
    std::vector<Write> writes_;
};

class RecordingTextureFactory final : public TextureFactory {
  public:
    std::unique_ptr<Texture> create(std::string_view label, std::uint32_t width,
                                    std::uint32_t height, std::span<const std::uint8_t> rgba,
                                    TextureOptions options) override;
    int created() const { return created_; }

  private:
    int created_ = 0;
};

class CountingRepaint final : public RepaintHandle {
  public:
    void request_repaint() override { requests.fetch_add(1); }
    std::atomic<int> requests{0};
};

// Owns the current ImGui context while it lives; one at a time.
class HeadlessGui final : public CreationContext {
  public:
    explicit HeadlessGui(ImVec2 display_size = ImVec2(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT));
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;
    ~HeadlessGui() override;

    void set_fonts(FontDefinitions fonts) override;
    float zoom_factor() const override { return zoom_; }
    void set_zoom_factor(float zoom) override;
    std::shared_ptr<RepaintHandle> repaint_handle() override { return repaint_; }
    TextureFactory& textures() override { return textures_; }
    std::vector<ScreenRect> monitor_areas() const override { return monitors; }
    void place_window(ScreenRect rect) override { placed.push_back(rect); }

    // What monitor_areas gives; none unless a test sets them.
    std::vector<ScreenRect> monitors;
    // Every place_window, in order.
    std::vector<ScreenRect> placed;

    // Starts an ImGui frame (fonts rebuilt first when they or the zoom changed) and gives the
    // application's view of it.
    Frame begin_frame();
    // Ends the frame and applies the zoom and the glyphs the frame asked for.
    void end_frame(const Frame& frame);
    // begin_frame, a full-screen window "main" around `body`, end_frame.
    template <typename Body>
    Frame::Commands run_frame(Body&& body) {
        Frame frame = begin_frame();
        body(frame);
        end_frame(frame);
        return frame.commands();
    }

    const FontDefinitions& fonts() const { return fonts_; }
    RecordingTextureFactory& recording_textures() { return textures_; }
    const std::shared_ptr<CountingRepaint>& counting_repaint() const { return repaint_; }
    int font_builds() const { return font_builds_; }

  private:
    ImGuiContext* context_;
    ImVec2 display_size_;
    FontDefinitions fonts_ = FontDefinitions::defaults();
    bool fonts_dirty_ = true;
    GlyphRequests glyph_requests_;
    int font_builds_ = 0;
    ImVector<ImWchar> ranges_;
    float zoom_ = 1.0F;
    RecordingTextureFactory textures_;
    std::shared_ptr<CountingRepaint> repaint_ = std::make_shared<CountingRepaint>();
};

}  // namespace app
