// One frame's CPU: the real window (GLFW, OpenGL through Mesa's software renderer) with the
// program's panels and a chart of `lines` lines in the strip, one more line arriving in every
// frame, as while a chart is received. Frames follow each other at once; the CPU time of the
// window thread (which also renders, see run_window) between two frames is one frame's cost.
// Prints the median and the 90th percentile over the measured frames. Needs an X display.
//
// With "chart" the chart viewer is shown instead of the strip.
//
//   live-frame <lines> <width>x<height> [frames] [zoom] [strip|chart]

#include <fmt/format.h>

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
#include "main/app.hpp"
#include "platform/window.hpp"
#include "testsig/image.hpp"
#include "ui/strip/chart_strip.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int WARM_UP_FRAMES = 20;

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

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

class FrameBench final : public app::WindowApp {
  public:
    // The frames' times go to `cpu` and `wall` when the window releases the object.
    FrameBench(std::unique_ptr<app::WefaxApp> app, testsig::GreyImage chart, std::size_t lines,
               int frames, std::vector<double>& cpu, std::vector<double>& wall)
        : app_(std::move(app)),
          chart_(std::move(chart)),
          lines_(lines),
          frames_(frames),
          cpu_out_(&cpu),
          wall_out_(&wall) {}
    ~FrameBench() override {
        *cpu_out_ = cpu_;
        *wall_out_ = wall_;
    }

    void update(app::Frame& frame) override {
        const double cpu = thread_cpu_us();
        const double wall = wall_us();
        if (drawn_ > WARM_UP_FRAMES) {
            cpu_.push_back(cpu - last_cpu_);
            wall_.push_back(wall - last_wall_);
        }
        last_cpu_ = cpu;
        last_wall_ = wall;
        // The chart first, then a line a frame.
        const std::size_t first = drawn_ == 0 ? 0 : lines_ + static_cast<std::size_t>(drawn_) - 1;
        const std::size_t count = drawn_ == 0 ? lines_ : 1;
        app::RowUpdate rows;
        rows.width = chart_.width;
        rows.first_row = first;
        rows.pixels.assign(
            chart_.pixels.begin() + static_cast<std::ptrdiff_t>(first * chart_.width),
            chart_.pixels.begin() + static_cast<std::ptrdiff_t>((first + count) * chart_.width));
        app::append_strip_rows(app_->chart_strip, std::move(rows));
        // As the session says while it draws a chart.
        app_->audio_state.status.state = app::STATE_TAG<wefax::Imaging>;
        app_->update(frame);
        frame.request_repaint_after(std::chrono::milliseconds(0));
        if (++drawn_ > WARM_UP_FRAMES + frames_) frame.close();
    }

  private:
    std::unique_ptr<app::WefaxApp> app_;
    testsig::GreyImage chart_;
    std::size_t lines_;
    int frames_;
    int drawn_ = 0;
    double last_cpu_ = 0.0;
    double last_wall_ = 0.0;
    std::vector<double> cpu_;
    std::vector<double> wall_;
    std::vector<double>* cpu_out_;
    std::vector<double>* wall_out_;
};

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 0;
    unsigned height = 0;
    if (argc < 3 || std::sscanf(argv[2], "%ux%u", &width, &height) != 2) {
        std::fprintf(stderr,
                     "usage: live-frame <lines> <width>x<height> [frames] [zoom] [strip|chart]\n");
        return 2;
    }
    const auto lines = static_cast<std::size_t>(std::atol(argv[1]));
    const int frames = argc > 3 ? std::atoi(argv[3]) : 200;
    const float zoom = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 1.0F;
    const std::string view = argc > 5 ? argv[5] : "strip";
    const fs::path home = fs::temp_directory_path() / fmt::format("wefax-frame-bench-{}", getpid());
    fs::create_directories(home);
    std::ofstream(home / "config.toml")
        << fmt::format("ui_scale = {:.2f}\nview = \"{}\"\n", zoom, view);
    const app::AppPaths paths{(home / "config.toml").string(), home.string(),
                              (home / "log.txt").string()};

    app::WindowOptions options;
    options.app_id = "velmaris-wefax-bench";
    options.inner_size = ImVec2(static_cast<float>(width), static_cast<float>(height));
    options.clamp_to_monitor = false;
    std::vector<double> cpu;
    std::vector<double> wall;
    auto ran = app::run_window(options, "frame bench", [&](app::CreationContext& context) {
        context.set_fonts(app::choose_interface_fonts());
        context.set_zoom_factor(zoom);
        auto wefax =
            app::load_app(paths, context,
                          std::make_unique<audio::FakeHost>(std::vector<audio::FakeDeviceSpec>{}));
        return std::make_unique<FrameBench>(
            std::move(wefax),
            testsig::map_chart(1810, lines + static_cast<std::size_t>(frames) + 64, 5), lines,
            frames, cpu, wall);
    });
    fs::remove_all(home);
    if (!ran) {
        std::fprintf(stderr, "live-frame: %s\n", ran.error().message.c_str());
        return 1;
    }
    std::printf(
        "view %s lines %zu window %ux%u zoom %.1f frames %zu cpu_ms median %.2f p90 %.2f wall_ms "
        "median %.2f\n",
        view.c_str(), lines, width, height, static_cast<double>(zoom), cpu.size(),
        percentile(cpu, 0.5) / 1e3, percentile(cpu, 0.9) / 1e3, percentile(wall, 0.5) / 1e3);
    return 0;
}
