// Listening as a service: live reception on one device with nobody at a window, every chart
// saved, until SIGTERM, SIGINT or SIGHUP, after which the chart in progress is saved too.
#pragma once

#include "main/command_line.hpp"
#include "main/startup.hpp"

namespace app {

// --headless: the settings file's device (or --device) under its own instance lock, the log as
// the window writes it; the exit status.
int run_headless(const CommandLine& line, const Environment& env);

}  // namespace app
