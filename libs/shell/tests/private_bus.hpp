#pragma once
// A private D-Bus session bus for tests: a dbus-daemon of its own, started here and stopped by
// its pid, and a plain libdbus connection to play a desktop service on it.

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace shell_test {

class PrivateBus {
  public:
    // A bus listening in a fresh folder; none when dbus-daemon cannot be started.
    static std::unique_ptr<PrivateBus> start() {
        auto bus = std::unique_ptr<PrivateBus>(new PrivateBus());
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wefax-bus-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
        bus->dir_ = pattern;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args{"dbus-daemon",       "--session",
                                      "--nofork",          "--nopidfile",
                                      "--print-address=1", "--address=unix:dir=" + bus->dir_};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawnp(&bus->pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            bus->pid_ = -1;
            return nullptr;
        }
        // The daemon prints its address once it listens.
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') bus->address_ += c;
        ::close(out[0]);
        if (bus->address_.empty()) return nullptr;
        return bus;
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& address() const { return address_; }

    // Ends the daemon now, as a desktop session that goes away would.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    PrivateBus() = default;
    pid_t pid_ = -1;
    std::string dir_;
    std::string address_;
};

struct ConnectionUnref {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A connection to the bus that owns `name`, as the desktop's service would.
inline Connection serve(const std::string& address, const char* name) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
    if (c == nullptr) {
        dbus_error_free(&error);
        return nullptr;
    }
    Connection connection(c);
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    if (dbus_bus_register(c, &error) == 0 ||
        dbus_bus_request_name(c, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        dbus_error_free(&error);
        return nullptr;
    }
    return connection;
}

// The next method call `member` that reaches the connection, waiting for it as long as the test
// allows; none once that ran out.
inline Message next_call(DBusConnection* connection, const char* member,
                         std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        dbus_connection_read_write(connection, 100);
        while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
            Message message(raw);
            if (dbus_message_get_type(raw) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                std::string(dbus_message_get_member(raw)) == member) {
                return message;
            }
        }
    }
    return nullptr;
}

}  // namespace shell_test
