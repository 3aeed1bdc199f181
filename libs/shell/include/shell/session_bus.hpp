// A small client of the user's D-Bus session bus (libdbus-1): what the program says to the
// desktop over it. Used from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DBusConnection;

namespace shell {

// A desktop notification (org.freedesktop.Notifications).
struct Notification {
    std::string app_name;
    std::string desktop_entry;  // the desktop file's name without ".desktop", for the icon
    std::string summary;
    std::string body;
};

// What to ask the desktop's file chooser (the org.freedesktop.portal.FileChooser portal).
struct FileChoice {
    std::string title;
    std::string filter_name;              // the name of the one filter offered
    std::vector<std::string> patterns;    // glob patterns of that filter, "*.wav"
    std::vector<std::string> mime_types;  // MIME types of that filter, "audio/x-wav"
    std::string folder;                   // where the chooser starts; empty for its own choice
};

// What came of it.
struct ChosenFile {
    enum class Kind : std::uint8_t {
        Chosen,       // `text` is the local path of the file chosen
        Cancelled,    // the operator closed the chooser
        Unavailable,  // the desktop has no chooser to offer; `text` says why
    };
    Kind kind = Kind::Unavailable;
    std::string text;

    bool operator==(const ChosenFile&) const = default;
};

// A file:// address as a local path ("file:///a%20b.wav" is "/a b.wav"); none for any other.
std::optional<std::string> local_path_of_uri(std::string_view uri);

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

    // Asks the desktop's file chooser and waits for the operator's answer, looking at `stop`
    // every 100 ms; a stop closes the chooser and gives Cancelled. Blocks: run it on a thread of
    // its own.
    ChosenFile choose_file(const FileChoice& choice, const std::atomic<bool>& stop);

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
