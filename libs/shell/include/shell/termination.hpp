// SIGTERM, SIGINT and SIGHUP as a request to finish: the program gets the chance to save what it
// holds and close by itself, and is ended if it does not within a grace period.
#pragma once

#include <chrono>
#include <functional>

namespace shell {

// Installs the handlers (the dispositions go back to their defaults in programs started later,
// as for every caught signal). The first of these signals calls `on_signal` with its number on
// a thread of this watch; from then on the program has `grace` to end by itself before it is
// ended with status 128 + the signal's number, and a second signal ends it at once. Called once,
// by main. False when the watch cannot be set up (the signals then end the program as before).
bool watch_termination_signals(std::function<void(int)> on_signal, std::chrono::milliseconds grace);

}  // namespace shell
