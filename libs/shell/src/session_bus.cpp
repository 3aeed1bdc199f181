#include "shell/session_bus.hpp"

#include <dbus/dbus.h>

#include <cstdlib>

namespace shell {
namespace {

// Frees the error's text however the function leaves.
class BusError {
  public:
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }
    std::string text() const {
        return dbus_error_is_set(&error_) ? std::string(error_.message) : "unknown D-Bus error";
    }

  private:
    DBusError error_;
};

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

bool append_string(DBusMessageIter& iter, const std::string& text) {
    const char* data = text.c_str();
    return dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &data) != 0;
}

// The arguments of Notify: app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout ("susssasa{sv}i").
bool append_notify_arguments(DBusMessage* message, const Notification& n) {
    DBusMessageIter args;
    dbus_message_iter_init_append(message, &args);
    const dbus_uint32_t replaces = 0;
    const dbus_int32_t timeout = -1;  // the service's own default
    if (!append_string(args, n.app_name) ||
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) == 0 ||
        !append_string(args, n.desktop_entry) || !append_string(args, n.summary) ||
        !append_string(args, n.body)) {
        return false;
    }
    DBusMessageIter actions;
    if (dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) == 0 ||
        dbus_message_iter_close_container(&args, &actions) == 0) {
        return false;
    }
    DBusMessageIter hints;
    DBusMessageIter entry;
    DBusMessageIter value;
    if (dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) == 0 ||
        dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) == 0 ||
        !append_string(entry, "desktop-entry") ||
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &value) == 0 ||
        !append_string(value, n.desktop_entry) ||
        dbus_message_iter_close_container(&entry, &value) == 0 ||
        dbus_message_iter_close_container(&hints, &entry) == 0 ||
        dbus_message_iter_close_container(&args, &hints) == 0) {
        return false;
    }
    return dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout) != 0;
}

}  // namespace

void SessionBus::Close::operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

std::expected<SessionBus, std::string> SessionBus::connect(const std::string& address) {
    BusError error;
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), error.get());
    if (connection == nullptr) {
        return std::unexpected(error.text());
    }
    SessionBus bus(connection);
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    if (dbus_bus_register(connection, error.get()) == 0) {
        return std::unexpected(error.text());
    }
    return bus;
}

std::expected<SessionBus, std::string> SessionBus::connect_to_session() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return std::unexpected(std::string("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"));
    }
    return connect(address);
}

SessionBus::SessionBus(SessionBus&&) noexcept = default;
SessionBus& SessionBus::operator=(SessionBus&&) noexcept = default;
SessionBus::~SessionBus() = default;

void SessionBus::drain() {
    DBusConnection* connection = connection_.get();
    dbus_connection_read_write(connection, 0);
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        dbus_message_unref(message);
    }
}

std::expected<void, std::string> SessionBus::notify(const Notification& notification) {
    DBusConnection* connection = connection_.get();
    if (dbus_connection_get_is_connected(connection) == 0) {
        return std::unexpected(std::string("the session bus has gone away"));
    }
    drain();
    const Message message(dbus_message_new_method_call("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify"));
    if (!message || !append_notify_arguments(message.get(), notification)) {
        return std::unexpected(std::string("out of memory for a D-Bus message"));
    }
    dbus_message_set_no_reply(message.get(), TRUE);
    if (dbus_connection_send(connection, message.get(), nullptr) == 0) {
        return std::unexpected(std::string("out of memory for a D-Bus message"));
    }
    dbus_connection_flush(connection);
    return {};
}

}  // namespace shell
