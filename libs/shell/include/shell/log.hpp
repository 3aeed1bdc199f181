// Plain text log: one time-stamped line per event, to standard error and, once installed, to the
// process-wide log file. No levels, no configuration.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace shell {

// Hands the open log file (a descriptor opened for appending, close-on-exec) to the process-wide
// slot, which owns it from now on. The first call wins; a later file is closed at once. Called
// once by main before any other thread exists.
void install_log_file(int fd);

// Writes "<stamp> <message>\n" to standard error and appends it to the log file, if any.
// Callable from any thread; never fails (write errors are ignored).
void log_line(std::string_view message);

// The stamp of a log line for the given moment: local time as "YYYY-MM-DD HH:MM:SS+hh:mm"; UTC
// with +00:00 when the local zone cannot be worked out.
std::string log_time_stamp(std::time_t when);

}  // namespace shell
