/*
 * Connects the folder of received charts to the window: a browser made on first showing holds the
 * folder watch, the background loader and the panel. show_folder_view draws the panel and asks the
 * loader for a chart chosen there; follow_chart_folder, run every frame, takes the loader's
 * thumbnails and charts, hands a read chart to the viewer, and turns arrow presses into steps
 * through the listing.
 */
#include "main/folder_view.hpp"

#include <fmt/format.h>

#include <chrono>

#include "main/app.hpp"
#include "main/startup.hpp"
#include "shell/overloaded.hpp"

namespace app {
namespace {

// Frames follow while made thumbnails wait for their turn.
constexpr std::chrono::milliseconds NEXT_THUMBNAILS_AFTER{16};

void open_chart(ChartFolderBrowser& browser, const ChartEntry& entry) {
    // The new ticket replaces any earlier one, so a chart still being read for an older choice is
    // dropped when it arrives.
    browser.opening = browser.loader.load_chart(entry.key);
    browser.opening_name = entry.key.file_name;
}

void show_read_chart(WefaxApp& app, ChartFolderBrowser& browser, ChartResult& result) {
    // Results are matched to the request by ticket; only the latest one is shown.
    if (browser.opening != result.ticket) return;  // a later choice replaced it
    browser.opening.reset();
    if (!result.image) {
        app.status_message =
            fmt::format("{}: {}: {}", shell::translate(app.localizer, "error-chart-open"),
                        display_path(result.key.file_name), result.image.error());
        return;
    }
    GreyImage& image = *result.image;
    // The file name becomes the viewer's title, which step_shown_chart later compares to tell
    // whether the viewer still shows this chart.
    app.chart_viewer.show_still(image.width, std::move(image.pixels), result.key.file_name);
    browser.shown_still = result.key.file_name;
    browser.panel.select(result.key.file_name);
    app.main_view = MainView::Chart;
}

// The viewer's chart of the folder steps with the arrows; repeated presses step on from the
// chart still being read.
void step_shown_chart(WefaxApp& app, ChartFolderBrowser& browser, const ChartListing& listing,
                      const Frame& frame) {
    if (app.main_view != MainView::Chart || !browser.shown_still) return;
    // Once the viewer shows something else, stepping stops until a chart of the folder is opened
    // again.
    if (!app.chart_viewer.showing_still() ||
        app.chart_viewer.still_title() != *browser.shown_still) {
        browser.shown_still.reset();
        return;
    }
    std::ptrdiff_t offset = 0;
    // Presses are summed, so Left, Left, Down in one frame gives -1; presses with Ctrl held are
    // left to other uses.
    for (const KeyPress& key : frame.key_presses) {
        if (key.ctrl) continue;
        if (key.key == Key::Left || key.key == Key::Up) --offset;
        if (key.key == Key::Right || key.key == Key::Down) ++offset;
    }
    if (offset == 0) return;
    // While a read is pending, stepping starts from the chart being read, so quick presses move on
    // rather than repeat.
    const std::string& from = browser.opening ? browser.opening_name : *browser.shown_still;
    const std::optional<std::size_t> to = step_in_listing(listing, from, offset);
    // Nothing is read when the listing gives no entry or the same file again.
    if (!to || listing.entries[*to].key.file_name == from) return;
    open_chart(browser, listing.entries[*to]);
}

}  // namespace

ChartFolderBrowser::ChartFolderBrowser(const std::filesystem::path& folder,
                                       TextureFactory* textures,
                                       std::shared_ptr<RepaintHandle> repaint)
    : watch(folder, repaint), loader(folder, std::move(repaint)), panel(textures) {}

void show_folder_view(WefaxApp& app, Frame& frame) {
    if (!app.chart_folder) {
        // Made lazily on the first showing and kept from then on.
        app.chart_folder = std::make_unique<ChartFolderBrowser>(
            app.paths.received_dir, &frame.textures(), app.audio_state.repaint_handle);
    }
    ChartFolderBrowser& browser = *app.chart_folder;
    const std::shared_ptr<const ChartListing> listing = browser.watch.latest();
    const std::string folder = display_path(app.paths.received_dir);
    frame.use_text(folder);
    FolderChoice choice =
        browser.panel.show(FolderPanelView{app.localizer, *listing, folder}, frame);
    // Thumbnails scrolled away are not read any more.
    browser.loader.want_thumbnails(std::move(choice.wanted));
    if (choice.open) open_chart(browser, listing->entries[*choice.open]);
}

void follow_chart_folder(WefaxApp& app, Frame& frame) {
    if (!app.chart_folder) return;
    ChartFolderBrowser& browser = *app.chart_folder;
    std::vector<LoadResult> results = browser.loader.take_results(THUMBNAILS_PER_FRAME);
    // A full batch means more may be waiting, so a repaint is asked for to take them without any
    // input.
    if (results.size() == THUMBNAILS_PER_FRAME) frame.request_repaint_after(NEXT_THUMBNAILS_AFTER);
    for (LoadResult& result : results) {
        std::visit(
            shell::Overloaded{
                [&](ThumbnailResult& made) { browser.panel.thumbnails().put(std::move(made)); },
                [&](ChartResult& read) { show_read_chart(app, browser, read); },
            },
            result);
    }
    // The listing is fetched again so stepping uses the newest one the watch has.
    step_shown_chart(app, browser, *browser.watch.latest(), frame);
}

}  // namespace app
