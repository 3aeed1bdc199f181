// The application object: everything that lives as long as the main window, and its
// construction by the window runner's application creator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/host.hpp"
#include "audio/input_device.hpp"
#include "main/folder_view.hpp"
#include "main/open_recording.hpp"
#include "main/startup.hpp"
#include "options/reception_options.hpp"
#include "platform/window.hpp"
#include "settings/settings.hpp"
#include "shell/desktop.hpp"
#include "shell/i18n.hpp"
#include "ui/strip/chart_strip.hpp"
#include "ui/view/status_indicators.hpp"
#include "ui/viewer/chart_viewer.hpp"
#include "wefax/model.hpp"
#include "worker/lifecycle.hpp"
#include "worker/session_control.hpp"
#include "worker/status.hpp"
#include "worker/wav/opening.hpp"

namespace app {

inline constexpr const char* UI_FONT_FAMILIES[] = {"Noto Sans CJK JP", "Noto Sans", "DejaVu Sans"};
inline constexpr int UI_FONT_WEIGHT = 400;

// The format of the chart being received: IOC byte (wefax::ioc_to_byte, so
// wefax::IOC_NONE_BYTE for none) and line-rate index.
struct DetectedFormat {
    std::uint8_t ioc = wefax::IOC_NONE_BYTE;
    std::uint8_t lpm_index = 0;

    bool operator==(const DetectedFormat&) const = default;
};

// A saved chart that stays shown after its reception: its format, how the reception ended
// (state tag and line count) and how far off tune it was heard, which the status row goes on
// showing until the next one begins.
struct KeptChart {
    DetectedFormat format;
    std::uint64_t state = 0;
    std::uint64_t lines = 0;
    std::optional<double> tuning_offset;
};

// Fields are declared in the reverse of their release order: C++ destroys the last one first,
// so the localizer goes first and the instance lock last, after the sound device has stopped and
// both worker threads have been joined with the audio state.
class WefaxApp final : public WindowApp {
  public:
    // The options come from `settings`; the audio state is built in place on `host`.
    WefaxApp(shell::Localizer localizer, std::unique_ptr<audio::Host> host,
             std::shared_ptr<RepaintHandle> repaint, ChartStrip chart_strip, AppPaths paths,
             ConfigFile config, const Settings& settings, std::unique_ptr<shell::Desktop> desktop);

    // With automatic saving on, a chart still being received is saved first (as partial).
    ~WefaxApp() override;

    // The per-frame update.
    void update(Frame& frame) override;

    // The live settings: the option fields, the label of the device in use and the language.
    Settings live_settings() const;

    bool window_fitted = false;
    bool quit_requested = false;
    std::shared_ptr<CloseRequest> close_request;  // closing asked for by a signal
    std::optional<InstanceLock> instance_lock;    // taken over from the launch context
    // Released before the lock, so that its socket is gone before another copy may bind one.
    std::unique_ptr<InstanceListener> instance_listener;
    std::string title;  // the window title last computed and sent

    // Plain values.
    float ui_scale = 1.0F;
    ReceptionOptions reception;
    bool auto_save = true;
    MainView main_view = MainView::Strip;  // what fills the area between menu bar and toolbar
    // The window's place as last reported by the window system, else as the settings file had it.
    std::optional<WindowGeometry> window_geometry;
    DetectedFormat detected_format;
    // The saved chart the strip still shows after the session went back to listening; the strip
    // is emptied when the next reception begins.
    std::optional<KeptChart> kept_chart;
    bool receiving = false;              // the last value given to set_receiving
    std::uint64_t strip_generation = 0;  // the reception generation the strip belongs to

    std::unique_ptr<shell::Desktop> desktop;
    Settings saved_settings;  // as last dealt with by write_config
    ConfigFile config;
    AppPaths paths;
    std::optional<StatusMessage> status_message;
    // Open Recording: the desktop's chooser while it is asked, the window's own while it is open,
    // and the folder of the last recording opened, where the next chooser starts.
    std::unique_ptr<shell::FileRequest> file_request;
    std::optional<InWindowChooser> chooser;
    std::optional<std::string> recordings_folder;
    // A recording being opened; let go of, never waited for, when the window closes.
    std::optional<WavOpening> wav_opening;
    // Whether the window had the keyboard focus in the last frame.
    bool window_focused = true;
    // The capture trouble's text last put into the status line, to take back once capture runs.
    std::optional<std::string> shown_trouble;
    ChartStrip chart_strip;
    // The current chart upright, or a still one handed to it; reads the strip's lines.
    ChartViewer chart_viewer;
    // The folder of received charts, made when that view is first shown.
    std::unique_ptr<ChartFolderBrowser> chart_folder;
    AudioState audio_state;
    shell::Localizer localizer;
};

// The per-frame update (the main window's nineteen steps); called by WefaxApp::update.
void update_main_window(WefaxApp& app, Frame& frame);

// The interface fonts: the first installed of UI_FONT_FAMILIES (exact family), in front of the
// toolkit's own fonts in both lists, with the glyphs of every interface text in both languages.
FontDefinitions choose_interface_fonts();

// The application creator: interface fonts, load_app, the command-line recording, zoom, title.
// Never fails. Main thread. `host` as for load_app.
std::unique_ptr<WindowApp> create_app(LaunchContext launch, CreationContext& context,
                                      std::unique_ptr<audio::Host> host = nullptr);

// Builds the application from the settings file on `host` (the default host when none is given)
// and starts live reception on the chosen device. Leaves title and instance lock to create_app.
// `desktop_language` serves when the settings file names no language.
std::unique_ptr<WefaxApp> load_app(AppPaths paths, CreationContext& context,
                                   std::unique_ptr<audio::Host> host = nullptr,
                                   shell::Language desktop_language = shell::Language::En);

// Whether the whole of `window` lies on one of the monitors.
bool fits_a_monitor(const ScreenRect& window, std::span<const ScreenRect> monitors);

// Puts the window where the settings file remembers it when that still fits a monitor; whether
// it did.
bool restore_window_place(const WefaxApp& app, CreationContext& context);

// titled_version(), with " — " and the translated state unless idle.
std::string window_title(const WefaxApp& app);

// Begins opening a WAV recording on a thread of its own, in place of any opening still under
// way, and says so in the status message; the next frames take its outcome (follow_wav_opening).
// Main thread.
void open_wav_file(WefaxApp& app, const std::string& path);

// Once the opening has ended: an accepted recording replaces the running reception (the chart in
// progress is saved first, as on closing), and either way the status message reports it. Until
// then everything runs on as before. Whether an opening is still under way. Main thread, once a
// frame.
bool follow_wav_opening(WefaxApp& app);

// Before a reception goes away with its chart (the window closes, the program is asked to end,
// a recording replaces it): with automatic saving on, a chart that has just completed is saved
// as usual, and one still being drawn is saved with its rows so far under a partial name.
void save_chart_in_progress(WefaxApp& app);

}  // namespace app
