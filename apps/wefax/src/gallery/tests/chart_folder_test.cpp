/*
 * Tests the chart folder listing, the folder watch and the chart loader against real files in a
 * fresh temporary directory. Charts are written as small encoded PNGs or through write_chart_file.
 * The watch and the loader change state while the test runs. So wait_for and results poll them on
 * a short sleep with a ten-second deadline. Each test checks an order, a state or a count only
 * after the poll's condition has held or the deadline has passed.
 */
#include "gallery/chart_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "charts/chart_png.hpp"
#include "gallery/chart_loader.hpp"
#include "gallery/tests/png_files.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the XXXXXX in place, so the pattern string must be writable. The folder and
// everything in it are removed when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "wefax-folder-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// 8 x 4 grey by default: a valid PNG whatever its name.
void write_chart(const fs::path& path, std::uint32_t width = 8, std::uint32_t height = 4) {
    write_bytes(path, test::encode_png(test::PngSpec{width, height}));
}

// Sets both access and modification time. ASSERT_EQ is allowed here because the function returns
// void.
void set_mtime(const fs::path& path, std::time_t when) {
    const ::utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::vector<std::string> names(const std::vector<ChartEntry>& entries) {
    std::vector<std::string> out;
    for (const ChartEntry& entry : entries) out.push_back(entry.key.file_name);
    return out;
}

// The newest list once `done` holds for it; the wait ends as soon as it does.
template <typename Done>
std::shared_ptr<const ChartListing> wait_for(const ChartFolderWatch& watch, Done done) {
    // Polls every 5 ms for up to 10 s. It returns the last listing even if done never held, so the
    // caller's own assertion reports what was seen.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::shared_ptr<const ChartListing> listing = watch.latest();
    while (!done(*listing) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        listing = watch.latest();
    }
    return listing;
}

TEST(ChartFolder, ListsPngFilesNewestFirst) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    TempDir dir;
    // Besides the chart-like names, the set holds a hidden temporary file, a hidden PNG and a text
    // file. Together with the folder.png directory, the expected list shows that none of these is
    // kept.
    for (const char* name :
         {"20250114-063000-IOC576-120LPM.png", "20250114-063000-IOC576-120LPM-2.png",
          "20250114-063000-IOC576-120LPM-partial.png", "20250113-231500-IOC288-60LPM.png",
          "20250114-120000-IOC576-120LPM-partial-3.png", ".20250114-130000-IOC576-120LPM.png.1.tmp",
          ".hidden.png", "notes.txt"}) {
        write_chart(dir.path / name);
    }
    // An uppercase extension with no chart name is listed, and its place comes from the
    // modification time set next.
    write_chart(dir.path / "Satellite.PNG");
    set_mtime(dir.path / "Satellite.PNG", 1736830000);  // 2025-01-14 04:46:40, by its date
    fs::create_directory(dir.path / "folder.png");

    const auto listed = list_chart_folder(dir.path);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_THAT(names(*listed),
                testing::ElementsAre("20250114-120000-IOC576-120LPM-partial-3.png",
                                     "20250114-063000-IOC576-120LPM-2.png",
                                     "20250114-063000-IOC576-120LPM.png",
                                     "20250114-063000-IOC576-120LPM-partial.png", "Satellite.PNG",
                                     "20250113-231500-IOC288-60LPM.png"));
    // A name that does not parse has no name field; its time is the modification time set above.
    EXPECT_FALSE((*listed)[4].name);
    EXPECT_EQ((*listed)[4].time, 1736830000);
    // The older chart's IOC and line rate are read back from its name.
    EXPECT_EQ((*listed)[5].name->format, (ChartFormat{wefax::Ioc::Ioc288, wefax::LineRate::Lpm60}));

    // A missing folder is an error carrying the errno condition, not an empty list.
    EXPECT_EQ(list_chart_folder(dir.path / "missing").error(),
              std::errc::no_such_file_or_directory);
}

// A chart saved while the list is shown comes in at the top; one removed or renamed by another
// program goes or moves.
TEST(ChartFolder, FollowsChartsSavedRemovedAndRenamed) {
    TempDir dir;
    write_chart(dir.path / "20250114-063000-IOC576-120LPM.png");
    write_chart(dir.path / "20250114-070000-IOC576-120LPM.png");
    ChartFolderWatch watch(dir.path, nullptr);
    auto listing = wait_for(watch, [](const ChartListing& l) { return l.entries.size() == 2; });
    ASSERT_EQ(listing->state, ChartListing::State::Ready);
    // Newest first: 07:00 before 06:30.
    EXPECT_THAT(names(listing->entries), testing::ElementsAre("20250114-070000-IOC576-120LPM.png",
                                                              "20250114-063000-IOC576-120LPM.png"));

    // Saved as the program saves: a hidden temporary file renamed into place.
    CompletedChart chart{std::vector<std::uint8_t>(905 * 3, 128), 905, 3, 1, 0};
    // Stamped with the current time, so it sorts ahead of both older charts.
    const auto saved = write_chart_file(dir.path, chart, std::time(nullptr));
    ASSERT_TRUE(saved) << saved.error();
    listing = wait_for(watch, [](const ChartListing& l) { return l.entries.size() == 3; });
    ASSERT_EQ(listing->entries.size(), 3U);
    EXPECT_EQ(listing->entries.front().key.file_name, saved->filename().string());

    fs::remove(dir.path / "20250114-070000-IOC576-120LPM.png");
    fs::rename(dir.path / "20250114-063000-IOC576-120LPM.png",
               dir.path / "20250114-080000-IOC576-120LPM.png");
    // Waits for the renamed name itself, not just for two entries. A listing taken between the
    // remove and the rename also has two entries.
    listing = wait_for(watch, [](const ChartListing& l) {
        return l.entries.size() == 2 &&
               l.entries[1].key.file_name == "20250114-080000-IOC576-120LPM.png";
    });
    EXPECT_THAT(names(listing->entries), testing::ElementsAre(saved->filename().string(),
                                                              "20250114-080000-IOC576-120LPM.png"));
}

TEST(ChartFolder, AFolderMadeLaterOrTakenAwayIsFollowed) {
    TempDir dir;
    const fs::path folder = dir.path / "Received";
    // Watching a folder that does not exist yet is allowed, and the listing reports Missing.
    ChartFolderWatch watch(folder, nullptr);
    auto listing = wait_for(
        watch, [](const ChartListing& l) { return l.state == ChartListing::State::Missing; });
    EXPECT_EQ(listing->state, ChartListing::State::Missing);

    fs::create_directory(folder);
    write_chart(folder / "20250114-063000-IOC576-120LPM.png");
    listing = wait_for(watch, [](const ChartListing& l) { return l.entries.size() == 1; });
    EXPECT_EQ(listing->state, ChartListing::State::Ready);
    ASSERT_EQ(listing->entries.size(), 1U);

    // Removing the folder while it is watched gives Missing with no entries left over.
    fs::remove_all(folder);
    listing = wait_for(
        watch, [](const ChartListing& l) { return l.state == ChartListing::State::Missing; });
    EXPECT_EQ(listing->state, ChartListing::State::Missing);
    EXPECT_TRUE(listing->entries.empty());

    // Back again, and watched again: a chart saved afterwards is seen.
    fs::create_directory(folder);
    // Waiting for Ready first means the chart below is written only once the folder is followed
    // again, so seeing it tests the renewed watch.
    listing = wait_for(watch,
                       [](const ChartListing& l) { return l.state == ChartListing::State::Ready; });
    write_chart(folder / "20250115-063000-IOC576-120LPM.png");
    listing = wait_for(watch, [](const ChartListing& l) { return l.entries.size() == 1; });
    ASSERT_EQ(listing->entries.size(), 1U);
}

// The results of `loader` until `count` have come.
std::vector<LoadResult> results(ChartLoader& loader, std::size_t count) {
    // Takes no more than the remaining count each round, so any results beyond count stay in the
    // loader for later calls.
    std::vector<LoadResult> got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (LoadResult& result : loader.take_results(count - got.size())) {
            got.push_back(std::move(result));
        }
        std::this_thread::sleep_for(2ms);
    }
    return got;
}

TEST(ChartLoader, ThumbnailsAndChartsComeBackAndDamagedFilesSaySo) {
    TempDir dir;
    // 1810 x 100 fills the 160-wide box, and 100 * 160 / 1810 is about 8.8, which the test expects
    // as 9 rows.
    write_chart(dir.path / "good.png", 1810, 100);
    std::vector<std::uint8_t> damaged = test::encode_png(test::PngSpec{64, 64});
    // Keeping only half the bytes cuts the image data short, so decoding fails.
    damaged.resize(damaged.size() / 2);
    write_bytes(dir.path / "damaged.png", damaged);

    ChartLoader loader(dir.path, nullptr, 1);
    const ChartFileKey good{"good.png", 1, 2};
    // Three keys: one readable, one damaged and one naming no file. Each yields a result, and the
    // last two have no image.
    loader.want_thumbnails(
        {good, ChartFileKey{"damaged.png", 1, 2}, ChartFileKey{"gone.png", 1, 2}});
    auto got = results(loader, 3);
    ASSERT_EQ(got.size(), 3U);
    // The most wanted first, with one worker.
    const auto& first = std::get<ThumbnailResult>(got[0]);
    EXPECT_EQ(first.key, good);
    ASSERT_TRUE(first.image);
    EXPECT_EQ(first.image->width, 160U);
    EXPECT_EQ(first.image->height, 9U);
    EXPECT_FALSE(std::get<ThumbnailResult>(got[1]).image);
    EXPECT_FALSE(std::get<ThumbnailResult>(got[2]).image);

    // Asked for again while its thumbnail waits to be taken: not read twice.
    loader.want_thumbnails({good});
    // Waits until the repeated thumbnail is finished and held, not yet taken, in the loader.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (loader.ready() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(loader.ready(), 1U);
    // Asking again while that result is held adds nothing to the queue: waiting stays 0, and only
    // the one result is taken.
    loader.want_thumbnails({good});
    EXPECT_EQ(loader.waiting(), 0U);
    EXPECT_EQ(loader.take_results(10).size(), 1U);

    // The ticket matches the full-chart result to this request.
    const std::uint64_t ticket = loader.load_chart(good);
    got = results(loader, 1);
    ASSERT_EQ(got.size(), 1U);
    const auto& chart = std::get<ChartResult>(got[0]);
    EXPECT_EQ(chart.ticket, ticket);
    ASSERT_TRUE(chart.image);
    EXPECT_EQ(chart.image->width, 1810U);
    EXPECT_EQ(chart.image->height, 100U);
    // Nothing else was produced, so the repeated thumbnail request made no extra result.
    EXPECT_TRUE(loader.take_results(10).empty());
}

}  // namespace
}  // namespace app
