/*
 * Turns named font data into ImGui's font atlas and finds what feeds it. FontDatabase::find asks
 * fontconfig for a face and gives its file and face index; read_font_file maps that file into a
 * FontBytes that a FontData in the definitions shares. GlyphRequests::add_missing appends
 * characters the built atlas lacks to the definitions' glyph_text. build_font_atlas then turns the
 * definitions into glyph ranges and merged fonts, builds, drops the input data and releases the
 * mapped pages. add_missing looks glyphs up in a built font, so it runs after a build, and its
 * additions count only at the next build.
 */
#include "platform/fonts.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

FontDefinitions FontDefinitions::defaults() {
    FontDefinitions fonts;
    // Null bytes are what add_font_list reads as the built-in font.
    fonts.data.emplace(std::string(BUILTIN_FONT), FontData{});
    fonts.proportional.emplace_back(BUILTIN_FONT);
    fonts.monospace.emplace_back(BUILTIN_FONT);
    return fonts;
}

std::optional<FontDatabase> FontDatabase::load() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    // fontconfig gives null when it cannot load its configuration; there is then no database.
    if (config == nullptr) {
        return std::nullopt;
    }
    return FontDatabase(config);
}

FontDatabase::FontDatabase(FontDatabase&& other) noexcept : config_(other.config_) {
    // Emptied so that only the moved-to object destroys the configuration.
    other.config_ = nullptr;
}

FontDatabase::~FontDatabase() {
    if (config_ != nullptr) {
        FcConfigDestroy(static_cast<FcConfig*>(config_));
    }
}

std::optional<SystemFace> FontDatabase::find(std::string_view family, int weight) const {
    auto* config = static_cast<FcConfig*>(config_);
    const std::string wanted(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
    // The weight is given on the OpenType scale (400 regular, 700 bold) and converted to
    // fontconfig's own scale.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    // Both substitution steps fill in what the pattern leaves open, which FcFontMatch expects
    // before it matches.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return std::nullopt;
    }
    std::optional<SystemFace> face;
    bool same_family = false;
    FcChar8* name = nullptr;
    // A face may list several family names; it is accepted when any of them equals `family`, which
    // refuses the substitute fontconfig returns for an unknown family.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (wanted == reinterpret_cast<const char*>(name)) {
            same_family = true;
            break;
        }
    }
    FcChar8* file = nullptr;
    if (same_family && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        int index = 0;
        // The result is not checked: a match without an index keeps face 0.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The file name is copied into the SystemFace here because it points into `match`, which
        // is destroyed next.
        face = SystemFace{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    return face;
}

bool GlyphRequests::add_missing(const ImFont& font, std::string_view text, FontDefinitions& fonts) {
    bool added = false;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        const char* const start = at;
        unsigned int code = 0;
        // Decoded as ImGui decodes what it draws: a malformed sequence is U+FFFD.
        at += ImTextCharFromUtf8(&code, at, end);
        // A step of no bytes ends the scan instead of looping forever.
        if (at == start) break;
        // Beyond the code points ImGui draws, or a control character: nothing to build.
        if (code > IM_UNICODE_CODEPOINT_MAX || code < 0x20) continue;
        // A character asked for once is skipped even if the rebuild did not supply it, so it costs
        // at most one rebuild.
        if (asked_[code] || font.FindGlyphNoFallback(static_cast<ImWchar>(code)) != nullptr) {
            continue;
        }
        asked_[code] = true;
        // Four bytes hold the longest UTF-8 sequence, plus the terminator.
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, code);
        fonts.glyph_text += utf8;
        added = true;
    }
    return added;
}

std::shared_ptr<const FontBytes> FontBytes::map(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    void* mapped = MAP_FAILED;
    // Only a regular file with bytes is mapped, since a mapping of zero length fails.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        mapped =
            ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);  // the mapping stays
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    // Built with new because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<const FontBytes>(new FontBytes(static_cast<const std::uint8_t*>(mapped),
                                                          static_cast<std::size_t>(info.st_size)));
}

FontBytes::~FontBytes() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }

void FontBytes::release_pages() const {
    ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

std::shared_ptr<const FontBytes> read_font_file(const std::string& path) {
    return FontBytes::map(path);
}

namespace {

// The first name found becomes the base font and each later one is merged into it. Names absent
// from the definitions are skipped, and the result is null when none is found.
ImFont* add_font_list(ImFontAtlas& atlas, const FontDefinitions& fonts,
                      const std::vector<std::string>& names, float pixels_per_point,
                      const ImWchar* ranges) {
    ImFont* font = nullptr;
    for (const std::string& name : names) {
        const auto found = fonts.data.find(name);
        if (found == fonts.data.end()) {
            continue;
        }
        ImFontConfig config;
        config.MergeMode = font != nullptr;
        config.FontDataOwnedByAtlas = false;
        ImFont* added = nullptr;
        if (!found->second.bytes) {
            // The built-in font keeps its own size: at 2 pixels per point, 13 points gives 26
            // pixels.
            config.SizePixels = BUILTIN_FONT_SIZE_POINTS * pixels_per_point;
            config.GlyphRanges = ranges;
            added = atlas.AddFontDefault(&config);
        } else {
            // Picks the face within a font collection file.
            config.FontNo = found->second.index;
            const std::span<const std::uint8_t> bytes = found->second.bytes->bytes();
            // Data the atlas does not own it copies whole; marked as its own it is taken as it is,
            // and marked back at once, so that the atlas never frees it: the definitions own it.
            config.FontDataOwnedByAtlas = true;
            added = atlas.AddFontFromMemoryTTF(
                const_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                FONT_SIZE_POINTS * pixels_per_point, &config, ranges);
            // ConfigData.back() is the entry AddFontFromMemoryTTF just appended.
            atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        }
        if (font == nullptr) {
            font = added;
        }
    }
    return font;
}

}  // namespace

void build_font_atlas(ImFontAtlas& atlas, const FontDefinitions& fonts, float pixels_per_point,
                      ImVector<ImWchar>& ranges) {
    // Clear drops every font of the last build, so ImFont pointers taken before it are no longer
    // valid.
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(atlas.GetGlyphRangesDefault());
    // Punctuation (the em dash of the title), arrows and shapes of the nudge buttons.
    static const ImWchar extra[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0};
    builder.AddRanges(extra);
    // Each character of glyph_text becomes its own range beside the defaults.
    builder.AddText(fonts.glyph_text.data(), fonts.glyph_text.data() + fonts.glyph_text.size());
    // The ranges live in the caller's vector because the atlas reads them during Build.
    ranges.clear();
    builder.BuildRanges(&ranges);

    ImFont* proportional =
        add_font_list(atlas, fonts, fonts.proportional, pixels_per_point, ranges.Data);
    // With no proportional font found, the built-in one is added so that the atlas always has a
    // first font.
    if (proportional == nullptr) {
        ImFontConfig config;
        config.SizePixels = BUILTIN_FONT_SIZE_POINTS * pixels_per_point;
        proportional = atlas.AddFontDefault(&config);
    }
    ImFont* monospace = nullptr;
    // Equal lists add no second font, so `monospace` stays null and the loop below skips it.
    if (fonts.monospace != fonts.proportional) {
        monospace = add_font_list(atlas, fonts, fonts.monospace, pixels_per_point, ranges.Data);
    }
    // A custom glyph replaces the font's own, whether or not the font has one; the texture is
    // cleared, so the 1 x 1 cell stays transparent.
    for (ImFont* font : {proportional, monospace}) {
        // One transparent texel with an advance of 0.
        if (font != nullptr) atlas.AddCustomRectFontGlyph(font, ZERO_WIDTH_SEPARATOR, 1, 1, 0.0F);
    }
    atlas.Build();
    // The glyphs are in the texture now; what they were built from is not needed until the next
    // build (the built-in font's data, which the atlas owns, is freed here).
    atlas.ClearInputData();
    for (const auto& [name, data] : fonts.data) {
        // Each file's pages are released after the build; the next build faults in what it reads.
        if (data.bytes) data.bytes->release_pages();
    }
}

}  // namespace app
