// Interface fonts: named font data, the two font lists, the system font lookup through fontconfig,
// and the building of ImGui's font atlas at a given scale.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A font file mapped read-only. Its pages come from the page cache as FreeType reads them, so only
// the tables and glyphs in use become resident, shared with every program using the same font;
// the atlas reads the mapping itself and keeps no copy.
class FontBytes {
  public:
    // None when the file cannot be opened, is empty or cannot be mapped.
    static std::shared_ptr<const FontBytes> map(const std::string& path);
    FontBytes(const FontBytes&) = delete;
    FontBytes& operator=(const FontBytes&) = delete;
    ~FontBytes();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Lets go of the pages read so far (the page cache keeps them): once the atlas is built the
    // font is not read again until the next build, which reads what it needs afresh.
    void release_pages() const;

  private:
    FontBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_;
    std::size_t size_;
};

// A font file with the index of the face inside the file. Shared so that a file is mapped once
// however often the atlas is rebuilt.
struct FontData {
    std::shared_ptr<const FontBytes> bytes;  // null: ImGui's built-in font
    int index = 0;
};

// Name of ImGui's built-in font in the definitions.
inline constexpr std::string_view BUILTIN_FONT = "imgui-default";
// Size of interface text in points (the built-in font has its own size).
inline constexpr float FONT_SIZE_POINTS = 15.0F;
inline constexpr float BUILTIN_FONT_SIZE_POINTS = 13.0F;

// U+2060 WORD JOINER: every atlas holds it as an empty glyph of no width, so that it can split a
// sequence ImGui would read as markup ("##") without changing what is shown.
inline constexpr ImWchar ZERO_WIDTH_SEPARATOR = 0x2060;
inline constexpr std::string_view ZERO_WIDTH_SEPARATOR_UTF8 = "\u2060";

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> data;
    // Font names in order of preference; later fonts fill in glyphs the earlier ones lack.
    std::vector<std::string> proportional;
    std::vector<std::string> monospace;
    // Characters beyond Latin that the atlas must hold (the interface's texts).
    std::string glyph_text;

    // The toolkit's own fonts: the built-in font in both lists.
    static FontDefinitions defaults();
};

// A face found in the system's font database.
struct SystemFace {
    std::string file;
    int index = 0;
};

// The system font database (fontconfig); released when the object goes.
class FontDatabase {
  public:
    static std::optional<FontDatabase> load();
    FontDatabase(FontDatabase&& other) noexcept;
    FontDatabase& operator=(FontDatabase&&) = delete;
    ~FontDatabase();

    // The best face for `family` at the given OpenType weight, normal width and upright style,
    // only when the face's family is exactly `family` (fontconfig substitutes another otherwise).
    std::optional<SystemFace> find(std::string_view family, int weight) const;

  private:
    explicit FontDatabase(void* config) : config_(config) {}
    void* config_;
};

// Characters of texts shown in the window that the atlas lacks, found between frames, so that a
// text from outside the program (a path, a device label, a line of the user's settings) is drawn
// with the glyphs of the fonts in use from the next frame on. Each character is asked for once:
// one that no font holds stays the fallback glyph and costs no further rebuild.
class GlyphRequests {
  public:
    // Adds to `fonts.glyph_text` each character of `text` (UTF-8) that `font` lacks and that was
    // not asked for before; true when one was added and the atlas is to be built again.
    bool add_missing(const ImFont& font, std::string_view text, FontDefinitions& fonts);
    // Forgets what was asked for, for new font definitions.
    void clear() { asked_.assign(asked_.size(), false); }

  private:
    std::vector<bool> asked_ = std::vector<bool>(0x10000, false);  // by code point
};

// Maps a font file; none when it cannot be read.
std::shared_ptr<const FontBytes> read_font_file(const std::string& path);

// Fills `atlas` with the definitions' fonts at `pixels_per_point` through FreeType: the
// proportional font first (ImGui's default), the monospace one second when its list differs.
// `ranges` keeps the glyph ranges alive for the atlas. The atlas keeps neither the font data nor a
// copy of it once built: a rebuild reads the definitions' data again.
void build_font_atlas(ImFontAtlas& atlas, const FontDefinitions& fonts, float pixels_per_point,
                      ImVector<ImWchar>& ranges);

}  // namespace app
