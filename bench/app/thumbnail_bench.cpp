// A received chart's thumbnail: decoding a 1810 x 1200 map chart PNG (as the program saves it)
// and shrinking it to fit THUMBNAIL_SIZE, as a thumbnail worker does for each chart on screen;
// beside it the decoding alone. And listing a folder of 5000 charts (names parsed, files
// stat'ed, sorted newest first), as the watching thread does on every change.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "charts/chart_png.hpp"
#include "gallery/chart_folder.hpp"
#include "gallery/png_reader.hpp"
#include "gallery/thumbnail.hpp"
#include "testsig/image.hpp"

namespace {

std::vector<std::uint8_t> chart_png() {
    const testsig::GreyImage chart = testsig::map_chart(1810, 1200, 7);
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("wefax-thumbnail-bench-{}", getpid());
    std::filesystem::create_directories(dir);
    const auto path = app::write_grey_png(dir / "chart.png", chart.pixels, 1810, 1200);
    auto bytes = app::read_png_file_bytes(*path);
    std::filesystem::remove_all(dir);
    return *bytes;
}

void BM_ChartThumbnail(benchmark::State& state) {
    const std::vector<std::uint8_t> png = chart_png();
    for (auto _ : state) {
        auto thumbnail = app::read_png_thumbnail(png);
        benchmark::DoNotOptimize(thumbnail);
    }
}
BENCHMARK(BM_ChartThumbnail)->Unit(benchmark::kMillisecond);

void BM_ChartDecode(benchmark::State& state) {
    const std::vector<std::uint8_t> png = chart_png();
    for (auto _ : state) {
        auto image = app::read_grey_png(png);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ChartDecode)->Unit(benchmark::kMillisecond);

void BM_ListChartFolder(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("wefax-list-bench-{}", getpid());
    std::filesystem::create_directories(dir);
    const auto first =
        app::write_grey_png(dir / "first.png", std::vector<std::uint8_t>(16, 9), 4, 4);
    for (int i = 0; i < state.range(0); ++i) {
        std::filesystem::create_hard_link(
            *first, dir / app::chart_file_name(1736836200 - i * 600, app::ChartFormat{}));
    }
    std::filesystem::remove(*first);
    for (auto _ : state) {
        auto listed = app::list_chart_folder(dir);
        benchmark::DoNotOptimize(listed);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ListChartFolder)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
