// Decoding recordings from the command line: every chart of each file saved as the window saves
// it, without a window, a sound server or the instance lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "main/command_line.hpp"
#include "main/startup.hpp"
#include "options/reception_options.hpp"
#include "shell/i18n.hpp"

namespace app {

struct DecodeJob {
    std::vector<std::string> files;
    std::filesystem::path output_dir;  // created when the first chart is written
    ReceptionOptions options;
    shell::Localizer localizer;  // for the progress line
    unsigned parallel = 1;       // files decoded at the same time
    bool progress = false;       // a progress line on standard error
};

// Decodes the files, `parallel` at a time, printing each saved path on standard output and each
// failure on standard error. True when every file gave at least one chart.
bool decode_recordings(const DecodeJob& job);

// --decode: the settings file's options under the command line's, the received-charts folder
// unless --output names another; the exit status.
int run_decode(const CommandLine& line, const Environment& env);

}  // namespace app
