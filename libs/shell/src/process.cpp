/*
 * Records which environment variables and signal dispositions this process set for itself. The
 * environment built for started programs can then leave those variables out, and the set of
 * ignored signals can be queried. All four functions share one lazily built OwnChanges and hold
 * its mutex while they work.
 */
#include "shell/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

// The POSIX array of "NAME=value" strings, terminated by a null pointer.
extern char** environ;

namespace shell {
namespace {

struct OwnChanges {
    std::mutex mutex;
    std::vector<std::string> variables;
    sigset_t signals{};

    OwnChanges() { sigemptyset(&signals); }
};

OwnChanges& own_changes() {
    // Constructed on first use, so it exists before any caller reaches it.
    static OwnChanges changes;
    return changes;
}

}  // namespace

void set_own_environment_default(const char* name, const char* value) {
    OwnChanges& changes = own_changes();
    const std::lock_guard lock(changes.mutex);
    // A variable that is already set is left alone and not recorded. Only variables this process
    // added are later withheld.
    if (std::getenv(name) != nullptr) return;
    if (::setenv(name, value, 0) == 0) changes.variables.emplace_back(name);
}

void ignore_own_signal(int signal) {
    OwnChanges& changes = own_changes();
    const std::lock_guard lock(changes.mutex);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A signal is recorded only when sigaction succeeds.
    if (::sigaction(signal, &ignore, nullptr) == 0) sigaddset(&changes.signals, signal);
}

std::vector<std::string> started_program_environment() {
    OwnChanges& changes = own_changes();
    const std::lock_guard lock(changes.mutex);
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name is the text before the first '='. An entry without '=' uses its whole text as
        // the name.
        const std::string_view name = text.substr(0, text.find('='));
        const bool own = std::ranges::find(changes.variables, name) != changes.variables.end();
        if (!own) entries.emplace_back(text);
    }
    return entries;
}

sigset_t own_signal_changes() {
    OwnChanges& changes = own_changes();
    const std::lock_guard lock(changes.mutex);
    return changes.signals;
}

}  // namespace shell
