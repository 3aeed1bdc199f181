// Frames of the Received Charts view over a large folder, in the real window (GLFW, OpenGL
// through Mesa's software renderer): from the first frame, while the folder is listed and the
// thumbnails on screen are read, until all of them are shown ("opening"), then with the
// selection moving down one row a frame, so that every frame brings new rows and their
// thumbnails ("scrolling"). Frames follow each other at once. Prints, for each phase, the longest
// and the median frame in wall time and in the window thread's CPU (it also renders). Needs an X
// display.
//
//   live-folder-frame <charts> <width>x<height> [scroll frames] [zoom]
//
// The folder holds <charts> files named as the program names them, hard links to 50 different
// map charts of 1810 x 1200 pixels, so that each thumbnail costs what a real chart's does.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/test_support/fake_host.hpp"
#include "charts/chart_png.hpp"
#include "main/app.hpp"
#include "platform/window.hpp"
#include "testsig/image.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t DISTINCT_CHARTS = 50;
constexpr std::uint32_t CHART_WIDTH = 1810;
constexpr std::uint32_t CHART_ROWS = 1200;
constexpr int MAX_OPENING_FRAMES = 20000;

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double wall_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

struct Phase {
    std::vector<double> cpu, wall;
};

class FolderFrameBench final : public app::WindowApp {
  public:
    FolderFrameBench(std::unique_ptr<app::WefaxApp> app, std::size_t charts, int scroll_frames,
                     Phase& opening, Phase& scrolling)
        : app_(std::move(app)),
          charts_(charts),
          scroll_frames_(scroll_frames),
          opening_(&opening),
          scrolling_(&scrolling) {}

    void update(app::Frame& frame) override {
        const double cpu = thread_cpu_us();
        const double wall = wall_us();
        if (drawn_ > 0) {
            Phase& phase = scrolled_ < 0 ? *opening_ : *scrolling_;
            phase.cpu.push_back(cpu - last_cpu_);
            phase.wall.push_back(wall - last_wall_);
        }
        last_cpu_ = cpu;
        last_wall_ = wall;
        if (scrolled_ >= 0) {
            frame.key_presses.push_back(app::KeyPress{app::Key::Down});
            ++scrolled_;
        }
        app_->update(frame);
        ++drawn_;
        if (scrolled_ < 0 && all_shown()) scrolled_ = 0;
        frame.request_repaint_after(std::chrono::milliseconds(0));
        if (scrolled_ >= scroll_frames_ || drawn_ > MAX_OPENING_FRAMES) frame.close();
    }

  private:
    // Listed, and nothing on screen left to read.
    bool all_shown() const {
        if (!app_->chart_folder) return false;
        const auto listing = app_->chart_folder->watch.latest();
        return listing->entries.size() == charts_ && app_->chart_folder->loader.waiting() == 0 &&
               app_->chart_folder->panel.thumbnails().size() >=
                   app_->chart_folder->panel.columns() * 3;
    }

    std::unique_ptr<app::WefaxApp> app_;
    std::size_t charts_;
    int scroll_frames_;
    int drawn_ = 0;
    int scrolled_ = -1;  // frames scrolled; -1 while opening
    double last_cpu_ = 0.0;
    double last_wall_ = 0.0;
    Phase* opening_;
    Phase* scrolling_;
};

void make_folder(const fs::path& folder, std::size_t charts) {
    fs::create_directories(folder);
    std::vector<fs::path> distinct;
    const std::time_t newest = 1736836200;
    for (std::size_t i = 0; i < charts; ++i) {
        const fs::path path =
            folder / app::chart_file_name(newest - static_cast<std::time_t>(i) * 600, {});
        if (i < DISTINCT_CHARTS) {
            const testsig::GreyImage chart = testsig::map_chart(CHART_WIDTH, CHART_ROWS, i + 1);
            auto written = app::write_grey_png(path, chart.pixels, CHART_WIDTH, CHART_ROWS);
            if (!written) std::fprintf(stderr, "cannot write %s\n", path.c_str());
            distinct.push_back(path);
        } else {
            fs::create_hard_link(distinct[i % DISTINCT_CHARTS], path);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 0;
    unsigned height = 0;
    if (argc < 3 || std::sscanf(argv[2], "%ux%u", &width, &height) != 2) {
        std::fprintf(stderr,
                     "usage: live-folder-frame <charts> <width>x<height> [scroll frames] [zoom]\n");
        return 2;
    }
    const auto charts = static_cast<std::size_t>(std::atol(argv[1]));
    const int scroll_frames = argc > 3 ? std::atoi(argv[3]) : 200;
    const float zoom = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 1.0F;
    const fs::path home =
        fs::temp_directory_path() / fmt::format("wefax-folder-bench-{}", getpid());
    make_folder(home / "Received", charts);
    std::ofstream(home / "config.toml")
        << fmt::format("ui_scale = {:.2f}\nview = \"charts\"\n", zoom);
    const app::AppPaths paths{(home / "config.toml").string(), (home / "Received").string(),
                              (home / "log.txt").string()};

    app::WindowOptions options;
    options.app_id = "velmaris-wefax-bench";
    options.inner_size = ImVec2(static_cast<float>(width), static_cast<float>(height));
    options.clamp_to_monitor = false;
    Phase opening;
    Phase scrolling;
    auto ran = app::run_window(options, "folder frame bench", [&](app::CreationContext& context) {
        context.set_fonts(app::choose_interface_fonts());
        context.set_zoom_factor(zoom);
        auto wefax =
            app::load_app(paths, context,
                          std::make_unique<audio::FakeHost>(std::vector<audio::FakeDeviceSpec>{}));
        return std::make_unique<FolderFrameBench>(std::move(wefax), charts, scroll_frames, opening,
                                                  scrolling);
    });
    fs::remove_all(home);
    if (!ran) {
        std::fprintf(stderr, "live-folder-frame: %s\n", ran.error().message.c_str());
        return 1;
    }
    if (std::getenv("FOLDER_BENCH_FRAMES") != nullptr) {
        for (std::size_t i = 0; i < opening.wall.size(); ++i) {
            std::printf("opening frame %zu wall_ms %.2f cpu_ms %.2f\n", i + 1,
                        opening.wall[i] / 1e3, opening.cpu[i] / 1e3);
        }
    }
    for (const auto& [name, phase] :
         {std::pair{"opening", &opening}, std::pair{"scrolling", &scrolling}}) {
        std::printf(
            "charts %zu window %ux%u zoom %.1f %s frames %zu wall_ms longest %.2f median %.2f "
            "cpu_ms longest %.2f median %.2f\n",
            charts, width, height, static_cast<double>(zoom), name, phase->wall.size(),
            longest(phase->wall) / 1e3, median(phase->wall) / 1e3, longest(phase->cpu) / 1e3,
            median(phase->cpu) / 1e3);
    }
    return 0;
}
