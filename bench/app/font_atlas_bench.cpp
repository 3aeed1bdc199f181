// The interface font atlas: the build before the first frame, and a rebuild after a text from
// outside the program brought characters the atlas lacked. Counters give the texture's size.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "main/app.hpp"
#include "platform/fonts.hpp"

namespace {

const app::FontDefinitions& interface_fonts() {
    static const app::FontDefinitions fonts = app::choose_interface_fonts();
    return fonts;
}

void build(benchmark::State& state, const app::FontDefinitions& fonts) {
    const float scale = static_cast<float>(state.range(0)) / 100.0F;
    ImFontAtlas atlas;
    ImVector<ImWchar> ranges;
    for (auto _ : state) {
        app::build_font_atlas(atlas, fonts, scale, ranges);
        benchmark::DoNotOptimize(atlas.TexPixelsAlpha8);
    }
    state.counters["glyphs"] = atlas.Fonts.empty() ? 0 : atlas.Fonts[0]->Glyphs.Size;
    state.counters["texture_kib"] =
        static_cast<double>(atlas.TexWidth) * atlas.TexHeight * 4 / 1024.0;  // as RGBA
}

// The start-up atlas: Latin, punctuation and the texts of both interface languages.
void BM_StartupAtlas(benchmark::State& state) { build(state, interface_fonts()); }

// The same with 200 further CJK characters, as many folder and device names might bring.
void BM_AtlasWithOutsideTexts(benchmark::State& state) {
    app::FontDefinitions fonts = interface_fonts();
    std::string extra;
    for (char32_t c = 0x6C34; c < 0x6C34 + 200; ++c) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, static_cast<unsigned int>(c));
        extra += utf8;
    }
    fonts.glyph_text += extra;
    build(state, fonts);
}

// For comparison, what holding the common Japanese ranges from the start would cost.
void BM_AtlasWithCommonJapaneseRanges(benchmark::State& state) {
    app::FontDefinitions fonts = interface_fonts();
    ImFontAtlas ranges_source;
    for (const ImWchar* range = ranges_source.GetGlyphRangesJapanese(); range[0] != 0; range += 2) {
        for (unsigned int c = range[0]; c <= range[1]; ++c) {
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, c);
            fonts.glyph_text += utf8;
        }
    }
    build(state, fonts);
}

BENCHMARK(BM_StartupAtlas)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasWithOutsideTexts)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasWithCommonJapaneseRanges)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
