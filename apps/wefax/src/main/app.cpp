/*
 * Builds the application object and starts it. `choose_interface_fonts` puts installed system
 * families in front of the toolkit's fonts and gathers every interface text of both languages as
 * glyph text. `load_app` reads the settings file, opens a listening host when none is passed,
 * constructs `WefaxApp` and starts listening. `create_app` then adds device labels and the
 * recording's name to the glyph text, sets fonts before opening that recording, and sets zoom,
 * title, instance lock, listener and close request. A remembered window place is restored only
 * when it lies wholly on one monitor.
 */
#include "main/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "main/menus.hpp"
#include "shell/log.hpp"
#include "ui/view/status_indicators.hpp"

namespace app {

namespace {

// Every interface text of both languages, so that the atlas holds their glyphs; the language
// names stand in the menu whatever the language.
std::string interface_texts() {
    // Both language names go in whatever language is active, since the menu shows each in its own
    // script.
    std::string texts = std::string(LANGUAGE_NAME_EN) + LANGUAGE_NAME_JA;
    for (const ToneStyle& style : STATUS_TONE_STYLES) texts += style.mark;
    // A fresh localizer per language translates every message id of its bundle, so the texts of
    // both languages are gathered regardless of the one in use.
    for (const shell::Language language : {shell::Language::En, shell::Language::Ja}) {
        const shell::Localizer localizer = shell::build_localizer(language);
        for (const auto& [id, message] : localizer.bundle.messages) {
            texts += shell::translate(localizer, id);
        }
    }
    return texts;
}

}  // namespace

WefaxApp::WefaxApp(shell::Localizer localizer, std::unique_ptr<audio::Host> host,
                   std::shared_ptr<RepaintHandle> repaint, ChartStrip chart_strip, AppPaths paths,
                   ConfigFile config, const Settings& settings,
                   std::unique_ptr<shell::Desktop> desktop)
    : ui_scale(settings.ui_scale),
      reception(settings.reception),
      auto_save(settings.auto_save),
      main_view(settings.view),
      window_geometry(settings.window),
      desktop(std::move(desktop)),
      saved_settings(settings),
      config(std::move(config)),
      paths(std::move(paths)),
      chart_strip(std::move(chart_strip)),
      chart_viewer(this->chart_strip.textures, settings.chart_rotation),
      audio_state(std::move(host), pack_session_settings(settings.reception), std::move(repaint)),
      localizer(std::move(localizer)) {
    // The option field `auto_save` is set above; the audio state built from the host gets the same
    // value after construction.
    audio_state.auto_save = settings.auto_save;
}

// The body runs before any member is destroyed, so the strip, paths and audio state are all still
// alive while the chart in progress is saved.
WefaxApp::~WefaxApp() { save_chart_in_progress(*this); }

void WefaxApp::update(Frame& frame) { update_main_window(*this, frame); }

Settings WefaxApp::live_settings() const {
    return Settings{
        .language = localizer.language,
        .ui_scale = ui_scale,
        // A wanted device that is away stays the setting.
        .device = audio_state.chosen_device
                      ? std::optional<std::string>(audio_state.chosen_device->label)
                      : audio_state.retry.wanted_label,
        .reception = reception,
        .auto_save = auto_save,
        .view = main_view,
        .chart_rotation = chart_viewer.rotation(),
        .window = window_geometry,
    };
}

FontDefinitions choose_interface_fonts() {
    FontDefinitions fonts = FontDefinitions::defaults();
    std::vector<std::string> noted;
    // When the database cannot be loaded, nothing is noted and the bundled fonts alone serve.
    if (auto database = FontDatabase::load()) {
        // A file is mapped once even when two families live in it.
        std::map<std::string, std::shared_ptr<const FontBytes>> files;
        for (const char* family : UI_FONT_FAMILIES) {
            const auto face = database->find(family, UI_FONT_WEIGHT);
            if (!face) {
                continue;
            }
            // The first lookup of a file inserts an empty pointer; a read that failed leaves it
            // empty, so another family in the same file tries the read again.
            auto& bytes = files[face->file];
            if (!bytes) {
                bytes = read_font_file(face->file);
            }
            if (!bytes) {
                continue;
            }
            fonts.data.insert_or_assign(family, FontData{bytes, face->index});
            noted.emplace_back(family);
        }
    }
    if (noted.empty()) {
        shell::log_line("no system UI font matched; using the bundled fonts");
    } else {
        // The found families go in front in the order of `UI_FONT_FAMILIES`, ahead of the
        // defaults, in both lists.
        fonts.proportional.insert(fonts.proportional.begin(), noted.begin(), noted.end());
        fonts.monospace.insert(fonts.monospace.begin(), noted.begin(), noted.end());
    }
    fonts.glyph_text = interface_texts();
    return fonts;
}

std::unique_ptr<WefaxApp> load_app(AppPaths paths, CreationContext& context,
                                   std::unique_ptr<audio::Host> host,
                                   shell::Language desktop_language) {
    LoadedConfig loaded = load_config(paths.config_file, desktop_language);
    // Without a sound server ALSA serves, and the server is asked for again now and then.
    HostOpener server_opener;
    // A host passed in is used as it is, and `server_opener` stays empty.
    if (!host) {
        ListeningHost opened = open_listening_host();
        host = std::move(opened.host);
        server_opener = std::move(opened.server_opener);
    }
    auto app = std::make_unique<WefaxApp>(
        shell::build_localizer(loaded.settings.language), std::move(host), context.repaint_handle(),
        ChartStrip(&context.textures()), std::move(paths), std::move(loaded.config),
        loaded.settings, std::make_unique<shell::XdgDesktop>());
    AudioState& audio = app->audio_state;
    audio.retry.server_opener = std::move(server_opener);
    // A device named in the settings is waited for when it is not there; an empty name is none.
    if (loaded.settings.device && !loaded.settings.device->empty()) {
        audio.retry.wanted_label = loaded.settings.device;
    }
    keep_listening(audio, ListenClock::now());
    // The strip counts as belonging to the reception just started, not to an earlier generation.
    app->strip_generation = audio.reception_generation;
    // The load error is reported only now, once the localizer exists to translate its heading.
    if (app->config.load_error) {
        app->status_message = fmt::format(
            "{}: {}", shell::translate(app->localizer, "error-config"), *app->config.load_error);
    }
    return app;
}

std::unique_ptr<WindowApp> create_app(LaunchContext launch, CreationContext& context,
                                      std::unique_ptr<audio::Host> host) {
    FontDefinitions fonts = choose_interface_fonts();
    std::unique_ptr<WefaxApp> app =
        load_app(std::move(launch.paths), context, std::move(host), launch.desktop_language);
    // Device labels and the recording's name are shown too; the atlas is built before the first
    // frame, so adding their glyphs here costs nothing.
    for (const audio::InputDevice& device : app->audio_state.devices) {
        fonts.glyph_text += device.label;
    }
    if (launch.wav_path) {
        fonts.glyph_text += display_path(*launch.wav_path);
    }
    // Fonts are set after `load_app` so the device list is known; the recording's path was added
    // to the glyph text before `open_wav_file` can show it.
    context.set_fonts(std::move(fonts));
    if (launch.wav_path) open_wav_file(*app, *launch.wav_path);
    context.set_zoom_factor(app->ui_scale);
    app->title = window_title(*app);
    app->instance_lock = std::move(launch.instance_lock);
    app->instance_listener = std::move(launch.instance_listener);
    // The listener is given the repaint handle so that a request from another instance wakes the
    // window.
    if (app->instance_listener) app->instance_listener->serve(context.repaint_handle());
    if (launch.close_request) {
        // Waking by repaint lets a signal's close request be seen without waiting for other input.
        launch.close_request->wake_with(context.repaint_handle());
        app->close_request = std::move(launch.close_request);
    }
    // A remembered place is the user's own: the window is not fitted to the monitor over it.
    app->window_fitted = restore_window_place(*app, context);
    // Cleared before the first frame, so a quit is only taken from what happens after creation.
    app->quit_requested = false;
    return app;
}

bool fits_a_monitor(const ScreenRect& window, std::span<const ScreenRect> monitors) {
    const auto holds = [&](const ScreenRect& monitor) {
        // 64 bits: a corner far off the screen must not wrap round onto it.
        const auto end = [](int start, int size) { return std::int64_t{start} + size; };
        // A zero or negative size never fits. Example: x = 2,000,000,000 and width = 500,000,000
        // sum to 2,500,000,000 in 64 bits, beyond any monitor's end, whereas a 32-bit sum would
        // overflow.
        return window.width > 0 && window.height > 0 && window.x >= monitor.x &&
               window.y >= monitor.y &&
               end(window.x, window.width) <= end(monitor.x, monitor.width) &&
               end(window.y, window.height) <= end(monitor.y, monitor.height);
    };
    return std::ranges::any_of(monitors, holds);
}

bool restore_window_place(const WefaxApp& app, CreationContext& context) {
    if (!app.window_geometry) return false;
    const WindowGeometry& place = *app.window_geometry;
    const ScreenRect rect{place.x, place.y, place.width, place.height};
    if (!fits_a_monitor(rect, context.monitor_areas())) return false;
    context.place_window(rect);
    return true;
}

std::string window_title(const WefaxApp& app) {
    const std::string base = titled_version();
    const std::uint64_t state = app.audio_state.status.state;
    // An unknown state beyond `STATE_COLORS` also gives the bare title, so `state_style` is only
    // asked for a state inside that table.
    if (state == STATE_TAG<wefax::Idle> || state >= STATE_COLORS.size()) {
        return base;
    }
    return fmt::format("{} — {}", base, shell::translate(app.localizer, state_style(state).key));
}

}  // namespace app
