#pragma once
// What the program changes of its own process state for itself alone: environment variables it
// sets as its own defaults and signal dispositions it changes. Programs it starts (the file
// manager, the browser) get neither; what the user or the parent process set passes on as it is.

#include <signal.h>

#include <string>
#include <vector>

namespace shell {

// Sets `name` to `value` unless the environment already holds it, so that a value the user gave
// stays. A value set here is left out of started programs' environments.
void set_own_environment_default(const char* name, const char* value);

// Ignores `signal` in this process; started programs get its default action back.
void ignore_own_signal(int signal);

// This process's environment without the variables it set for itself, as "NAME=value" entries.
std::vector<std::string> started_program_environment();

// The signals whose disposition this process changed for itself.
sigset_t own_signal_changes();

}  // namespace shell
