#include "platform/fonts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace app {
namespace {

TEST(FontDatabase, FindsOnlyTheFamilyAskedFor) {
    auto database = FontDatabase::load();
    ASSERT_TRUE(database);
    // fontconfig answers every query with some face: a missing family must still give none.
    EXPECT_FALSE(database->find("No Such Family Velmaris", 400));
    const auto dejavu = database->find("DejaVu Sans", 400);
    ASSERT_TRUE(dejavu);
    EXPECT_NE(dejavu->file.find("DejaVuSans"), std::string::npos);
    EXPECT_EQ(dejavu->file.find("Bold"), std::string::npos);
}

TEST(FontAtlas, HoldsTheGlyphsOfTheTextsInUse) {
    auto database = FontDatabase::load();
    ASSERT_TRUE(database);
    const auto cjk = database->find("Noto Sans CJK JP", 400);
    if (!cjk) {
        GTEST_SKIP() << "the CJK font is not installed";
    }
    FontDefinitions fonts = FontDefinitions::defaults();
    fonts.data.emplace("Noto Sans CJK JP", FontData{read_font_file(cjk->file), cjk->index});
    ASSERT_TRUE(fonts.data.at("Noto Sans CJK JP").bytes);
    fonts.proportional.insert(fonts.proportional.begin(), "Noto Sans CJK JP");
    fonts.glyph_text = "受信中";

    ImFontAtlas atlas;
    ImVector<ImWchar> ranges;
    build_font_atlas(atlas, fonts, 2.0F, ranges);
    ASSERT_GE(atlas.Fonts.Size, 2);  // proportional and monospace lists differ here
    ImFont* font = atlas.Fonts[0];
    EXPECT_FLOAT_EQ(font->FontSize, FONT_SIZE_POINTS * 2.0F);
    EXPECT_NE(font->FindGlyphNoFallback(0x53D7), nullptr);  // 受
    EXPECT_NE(font->FindGlyphNoFallback(0x2014), nullptr);  // em dash of the title
    EXPECT_EQ(font->FindGlyphNoFallback(0x6F22), nullptr);  // 漢: not in any text
    const ImFontGlyph* separator = font->FindGlyphNoFallback(ZERO_WIDTH_SEPARATOR);
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->AdvanceX, 0.0F);
    // Built from the mapped file without a copy, and nothing of the input kept afterwards.
    EXPECT_TRUE(atlas.ConfigData.empty());
}

TEST(FontFile, MapsTheFileAsItIsAndGivesNothingForAnUnreadableOne) {
    EXPECT_EQ(read_font_file("/nonexistent/font.ttf"), nullptr);
    EXPECT_EQ(read_font_file("/"), nullptr);
    const std::string path = ::testing::TempDir() + "/wefax-font-bytes";
    std::ofstream(path, std::ios::binary) << "OTTO font bytes";
    const auto mapped = read_font_file(path);
    ASSERT_NE(mapped, nullptr);
    const auto bytes = mapped->bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "OTTO font bytes");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace app
