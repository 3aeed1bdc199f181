// A small client of the user's D-Bus session bus (libdbus-1): what the program says to the
// desktop over it. Used from one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct DBusConnection;

namespace shell {

// A desktop notification (org.freedesktop.Notifications).
struct Notification {
    std::string app_name;
    std::string desktop_entry;  // the desktop file's name without ".desktop", for the icon
    std::string summary;
    std::string body;
};

class SessionBus {
  public:
    // A private connection to the bus at `address` (the form of DBUS_SESSION_BUS_ADDRESS). Never
    // starts a bus of its own; a bus that goes away ends nothing but this connection.
    static std::expected<SessionBus, std::string> connect(const std::string& address);
    // The bus named by DBUS_SESSION_BUS_ADDRESS; an error when it is unset or empty.
    static std::expected<SessionBus, std::string> connect_to_session();

    SessionBus(SessionBus&&) noexcept;
    SessionBus& operator=(SessionBus&&) noexcept;
    ~SessionBus();

    // Hands the notification to the bus without waiting for the notification service, so that
    // a slow or missing service never holds up the caller. Fails only when the bus is gone.
    std::expected<void, std::string> notify(const Notification& notification);

  private:
    struct Close {
        void operator()(DBusConnection* connection) const;
    };
    explicit SessionBus(DBusConnection* connection) : connection_(connection) {}
    // Drops what the bus sent meanwhile (replies nobody waits for, signals).
    void drain();

    std::unique_ptr<DBusConnection, Close> connection_;
};

}  // namespace shell
