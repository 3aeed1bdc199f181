/*
 * Lets the user pick a WAV recording, through the desktop's file chooser when there is one, else
 * through a chooser drawn inside the window. begin_open_recording starts a desktop request, or the
 * in-window chooser at once, and starts nothing while either one is pending. follow_open_recording
 * runs each frame: it polls the desktop request, falls back to the in-window chooser when the
 * desktop reports it unavailable, then draws that chooser and applies its action. app.file_request
 * and app.chooser carry this state between frames. Both routes end in open_recording, which
 * remembers the folder for the next chooser and hands the path to open_wav_file.
 */
#include "main/open_recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "main/app.hpp"
#include "shell/log.hpp"
#include "shell/overloaded.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Compares the last four bytes regardless of case, so "A.WAV" and "b.Wav" match; a name shorter
// than four bytes never does.
bool is_wav_name(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    std::ranges::transform(ending, ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return ending == ".wav";
}

// Where a chooser starts: the folder of the last recording opened, else the home folder.
std::string start_folder(const WefaxApp& app) {
    if (app.recordings_folder) return *app.recordings_folder;
    const char* home = std::getenv("HOME");
    // HOME is used only when it is an absolute path; when it is unset or relative, the chooser
    // starts at "/".
    return home != nullptr && *home == '/' ? std::string(home) : std::string("/");
}

void show_folder(WefaxApp& app, InWindowChooser& chooser, std::string folder) {
    chooser.folder = std::move(folder);
    // Cleared because a selection is an index into the old listing. When listing fails, the
    // entries are emptied and the reason is shown in the chooser.
    chooser.selected.reset();
    auto listed = list_recordings(chooser.folder);
    if (listed) {
        chooser.entries = std::move(*listed);
        chooser.error.reset();
    } else {
        chooser.entries.clear();
        chooser.error = fmt::format("{}: {}", shell::translate(app.localizer, "error-open-folder"),
                                    listed.error());
    }
}

void open_in_window_chooser(WefaxApp& app) {
    InWindowChooser chooser;
    show_folder(app, chooser, start_folder(app));
    app.chooser = std::move(chooser);
}

void apply_chooser_action(WefaxApp& app, const ChooserAction& action) {
    using namespace chooser_action;
    InWindowChooser& chooser = *app.chooser;
    const auto entry_path = [&](std::size_t index) {
        return (fs::path(chooser.folder) / chooser.entries.at(index).name).string();
    };
    std::visit(shell::Overloaded{
                   [&](const Up&) {
                       // The parent of "/" is "/" itself, so Up at the root stays there; the empty
                       // case covers a folder string with no parent.
                       const fs::path parent = fs::path(chooser.folder).parent_path();
                       show_folder(app, chooser, parent.empty() ? "/" : parent.string());
                   },
                   [&](const Pick& pick) {
                       // An index beyond the listing is ignored. Picking a folder enters it, while
                       // picking a file only selects it.
                       if (pick.index >= chooser.entries.size()) return;
                       if (chooser.entries[pick.index].folder) {
                           show_folder(app, chooser, entry_path(pick.index));
                       } else {
                           chooser.selected = pick.index;
                       }
                   },
                   [&](const Open& open) {
                       if (open.index >= chooser.entries.size()) return;
                       if (chooser.entries[open.index].folder) {
                           show_folder(app, chooser, entry_path(open.index));
                           return;
                       }
                       // Built before the reset, because `chooser` refers to the object that
                       // app.chooser.reset() destroys.
                       const std::string path = entry_path(open.index);
                       app.chooser.reset();
                       open_recording(app, path);
                   },
                   [&](const Cancel&) { app.chooser.reset(); },
               },
               action);
}

}  // namespace

std::expected<std::vector<ChooserEntry>, std::string> list_recordings(const std::string& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(error.message());
    std::vector<ChooserEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::unexpected(error.message());
        const std::string name = it->path().filename().string();
        // Names starting with a dot are left out. A directory whose type cannot be read is treated
        // as a file and is kept only if it has a WAV name. is_directory follows links, so a link
        // to a folder is listed as a folder.
        if (name.starts_with('.')) continue;
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            entries.push_back({name, true});
        } else if (is_wav_name(name)) {
            entries.push_back({name, false});
        }
    }
    // Folders come first, then names in byte order: folder "z" comes before "a.wav", and "B.wav"
    // before "a.wav".
    std::ranges::sort(entries, [](const ChooserEntry& a, const ChooserEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    return entries;
}

void begin_open_recording(WefaxApp& app) {
    if (app.file_request || app.chooser) return;  // one chooser at a time
    shell::FileChoice choice{
        .title = shell::translate(app.localizer, "chooser-title"),
        .filter_name = shell::translate(app.localizer, "chooser-filter"),
        .patterns = {"*.wav", "*.WAV"},
        .mime_types = {"audio/x-wav", "audio/wav"},
        .folder = start_folder(app),
    };
    // When no desktop chooser can be started, no request is returned and the in-window chooser
    // opens instead.
    app.file_request = app.desktop->choose_file(choice);
    if (!app.file_request) open_in_window_chooser(app);
}

void follow_open_recording(WefaxApp& app, Frame& frame) {
    if (app.file_request) {
        if (std::optional<shell::ChosenFile> answer = app.file_request->poll()) {
            app.file_request.reset();
            using Kind = shell::ChosenFile::Kind;
            // Only a chosen file is opened and only an unavailable chooser falls back; any other
            // answer just ends the request.
            if (answer->kind == Kind::Chosen) {
                open_recording(app, answer->text);
            } else if (answer->kind == Kind::Unavailable) {
                shell::log_line(fmt::format("no desktop file chooser ({}); using the window's own",
                                            answer->text));
                open_in_window_chooser(app);
            }
        } else {
            // The answer comes from another thread, which cannot wake the window.
            frame.request_repaint_after(std::chrono::milliseconds(100));
        }
    }
    // The in-window chooser is drawn again in every frame for as long as it exists.
    if (!app.chooser) return;
    const InWindowChooser& chooser = *app.chooser;
    frame.use_text(chooser.folder);
    for (const ChooserEntry& entry : chooser.entries) frame.use_text(entry.name);
    const std::optional<ChooserAction> action = show_file_chooser(ChooserView{
        .localizer = app.localizer,
        .folder = chooser.folder,
        .entries = chooser.entries,
        .selected = chooser.selected,
        .error = chooser.error ? std::optional<std::string_view>(*chooser.error) : std::nullopt,
    });
    if (action) apply_chooser_action(app, *action);
}

void open_recording(WefaxApp& app, const std::string& path) {
    // Remembered so that the next chooser, of either kind, starts in this folder.
    app.recordings_folder = fs::path(path).parent_path().string();
    open_wav_file(app, path);
}

}  // namespace app
