/*
 * Talks to the desktop over a private D-Bus session connection. It opens and registers the
 * connection, sends desktop notifications without waiting for replies, and runs the portal
 * FileChooser OpenFile request so the operator can pick one file. choose_file subscribes to the
 * request's Response signal before making the call, then blocks for the call's reply. After that
 * it polls the connection every 100 ms until the matching Response arrives, the stop flag is set,
 * or the bus disconnects. Helpers build the nested message arguments container by container and
 * decode the returned file URI into a local path.
 */
#include "shell/session_bus.hpp"

#include <dbus/dbus.h>

#include <cstdlib>

namespace shell {
namespace {

// Frees the error's text however the function leaves.
class BusError {
  public:
    // libdbus requires an error to be initialized before it is passed to any call.
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }
    std::string text() const {
        // Gives a fixed text when a call failed without setting the error.
        return dbus_error_is_set(&error_) ? std::string(error_.message) : "unknown D-Bus error";
    }

  private:
    DBusError error_;
};

struct MessageUnref {
    // Drops the single reference the Message owns.
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

bool append_string(DBusMessageIter& iter, const std::string& text) {
    const char* data = text.c_str();
    // For string arguments, libdbus takes the address of the char pointer, not the characters
    // themselves.
    return dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &data) != 0;
}

// The arguments of Notify: app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout ("susssasa{sv}i").
bool append_notify_arguments(DBusMessage* message, const Notification& n) {
    DBusMessageIter args;
    dbus_message_iter_init_append(message, &args);
    // replaces_id 0 asks for a new notification rather than an update of an existing one.
    const dbus_uint32_t replaces = 0;
    const dbus_int32_t timeout = -1;  // the service's own default
    // Arguments must follow the signature's order, and the app_icon slot here gets the desktop
    // entry name.
    if (!append_string(args, n.app_name) ||
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) == 0 ||
        !append_string(args, n.desktop_entry) || !append_string(args, n.summary) ||
        !append_string(args, n.body)) {
        return false;
    }
    DBusMessageIter actions;
    // The actions array is opened and closed at once, so it is sent empty.
    if (dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) == 0 ||
        dbus_message_iter_close_container(&args, &actions) == 0) {
        return false;
    }
    DBusMessageIter hints;
    DBusMessageIter entry;
    DBusMessageIter value;
    // Builds a hints dictionary with one entry, "desktop-entry" mapped to a string variant. Each
    // container is closed in the reverse order of opening.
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

bool append_bool(DBusMessageIter& iter, bool value) {
    const dbus_bool_t flag = value ? TRUE : FALSE;
    return dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &flag) != 0;
}

// One "{sv}" entry of an option dictionary; `fill` appends the value inside the variant.
template <typename Fill>
bool append_option(DBusMessageIter& dict, const char* key, const char* signature, Fill fill) {
    DBusMessageIter entry;
    DBusMessageIter value;
    // Short-circuiting stops at the first failing step. Otherwise it opens the entry, writes the
    // key, opens the variant with the given signature, lets fill write the value, and closes the
    // variant and then the entry.
    return dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) != 0 &&
           append_string(entry, key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &value) != 0 &&
           fill(value) && dbus_message_iter_close_container(&entry, &value) != 0 &&
           dbus_message_iter_close_container(&dict, &entry) != 0;
}

// One filter, "(sa(us))": its name and its patterns (0, glob) and MIME types (1, type).
bool append_filter(DBusMessageIter& iter, const FileChoice& choice) {
    DBusMessageIter filter;
    DBusMessageIter rules;
    if (dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &filter) == 0 ||
        !append_string(filter, choice.filter_name) ||
        dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &rules) == 0) {
        return false;
    }
    // Patterns become kind 0 and MIME types kind 1, in that order. Patterns {"*.txt"} and types
    // {"text/plain"} give [(0,"*.txt"), (1,"text/plain")]. The pairs hold pointers, so the vectors
    // are not copied.
    for (const auto& [kind, texts] :
         {std::pair{0U, &choice.patterns}, std::pair{1U, &choice.mime_types}}) {
        for (const std::string& text : *texts) {
            DBusMessageIter rule;
            // Copied into the exact D-Bus integer type, because append_basic reads through a typed
            // pointer.
            const dbus_uint32_t k = kind;
            if (dbus_message_iter_open_container(&rules, DBUS_TYPE_STRUCT, nullptr, &rule) == 0 ||
                dbus_message_iter_append_basic(&rule, DBUS_TYPE_UINT32, &k) == 0 ||
                !append_string(rule, text) ||
                dbus_message_iter_close_container(&rules, &rule) == 0) {
                return false;
            }
        }
    }
    return dbus_message_iter_close_container(&filter, &rules) != 0 &&
           dbus_message_iter_close_container(&iter, &filter) != 0;
}

// OpenFile's arguments: parent_window, title, options ("ssa{sv}").
bool append_open_file_arguments(DBusMessage* message, const FileChoice& choice,
                                const std::string& token) {
    DBusMessageIter args;
    dbus_message_iter_init_append(message, &args);
    DBusMessageIter options;
    // The parent_window argument is an empty string, so no parent window is named.
    if (!append_string(args, "") || !append_string(args, choice.title) ||
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options) == 0) {
        return false;
    }
    // Options go in order: handle_token, modal true, multiple false, and a filters list with one
    // filter. current_folder is added only when a folder is given.
    const bool filled =
        append_option(options, "handle_token", "s",
                      [&](DBusMessageIter& v) { return append_string(v, token); }) &&
        append_option(options, "modal", "b",
                      [](DBusMessageIter& v) { return append_bool(v, true); }) &&
        append_option(options, "multiple", "b",
                      [](DBusMessageIter& v) { return append_bool(v, false); }) &&
        append_option(options, "filters", "a(sa(us))",
                      [&](DBusMessageIter& v) {
                          DBusMessageIter list;
                          return dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))",
                                                                  &list) != 0 &&
                                 append_filter(list, choice) &&
                                 dbus_message_iter_close_container(&v, &list) != 0;
                      }) &&
        (choice.folder.empty() ||
         append_option(options, "current_folder", "ay", [&](DBusMessageIter& v) {
             // A byte string that ends in a null, as the portal wants paths.
             DBusMessageIter bytes;
             // The length is size() + 1 so that the terminating null from c_str is sent as well.
             const char* data = choice.folder.c_str();
             return dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "y", &bytes) != 0 &&
                    dbus_message_iter_append_fixed_array(
                        &bytes, DBUS_TYPE_BYTE, &data,
                        static_cast<int>(choice.folder.size() + 1)) != 0 &&
                    dbus_message_iter_close_container(&v, &bytes) != 0;
         }));
    return filled && dbus_message_iter_close_container(&args, &options) != 0;
}

// The first of the "uris" in a Response's results ("a{sv}").
std::optional<std::string> first_uri(DBusMessageIter& results) {
    DBusMessageIter dict;
    // results must point at the a{sv} array, and the loop walks its dict entries.
    dbus_message_iter_recurse(&results, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        // Only the "uris" key is used. Other keys are skipped.
        if (std::string_view(key) == "uris" &&
            dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_ARRAY) {
            DBusMessageIter uris;
            dbus_message_iter_recurse(&value, &uris);
            // Only the first element is read. An empty uris array falls through to the next entry.
            if (dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
                const char* uri = nullptr;
                dbus_message_iter_get_basic(&uris, &uri);
                return std::string(uri);
            }
        }
        dbus_message_iter_next(&dict);
    }
    return std::nullopt;
}

// Returns -1 for a non-hex character, so the caller keeps the '%' as is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> local_path_of_uri(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (!uri.starts_with(SCHEME)) return std::nullopt;
    uri.remove_prefix(SCHEME.size());
    // "file://localhost/..." names this machine too.
    if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
    if (!uri.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // A bad or cut-short escape such as "%zz" or a trailing "%4" copies the '%' literally.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            const int high = hex_value(uri[i + 1]);
            const int low = hex_value(uri[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F" this gives 2*16+15 = 47, which is '/'.
                path += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        path += uri[i];
    }
    return path;
}

void SessionBus::Close::operator()(DBusConnection* connection) const {
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

std::expected<SessionBus, std::string> SessionBus::connect(const std::string& address) {
    BusError error;
    // A private connection is not shared with other libdbus users in the process. The SessionBus
    // owns it.
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), error.get());
    if (connection == nullptr) {
        return std::unexpected(error.text());
    }
    // Wrapped at once so that the early return below still closes the connection.
    SessionBus bus(connection);
    // Without this, losing the bus would make libdbus call exit.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // Registration with the bus daemon gives the connection its unique name, which choose_file
    // uses to build request paths.
    if (dbus_bus_register(connection, error.get()) == 0) {
        return std::unexpected(error.text());
    }
    return bus;
}

std::expected<SessionBus, std::string> SessionBus::connect_to_session() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty address is treated like an unset one.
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
    // A timeout of 0 does one non-blocking read and write. Every queued incoming message is then
    // discarded, so nothing builds up on a connection that never reads replies.
    dbus_connection_read_write(connection, 0);
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        dbus_message_unref(message);
    }
}

ChosenFile SessionBus::choose_file(const FileChoice& choice, const std::atomic<bool>& stop) {
    using Kind = ChosenFile::Kind;
    DBusConnection* connection = connection_.get();
    static std::atomic<unsigned> counter{0};
    // Each call gets a token that is unique within this process.
    const std::string token = "velmaris" + std::to_string(counter.fetch_add(1));
    // The request's object path is known before the call, so that its answer cannot slip past.
    std::string sender = dbus_bus_get_unique_name(connection);
    // Per the portal's rule, a unique name ":1.42" becomes "1_42" in the request path: the ':' is
    // dropped and '.' becomes '_'.
    if (sender.starts_with(':')) sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    const auto listen = [&](const std::string& path) {
        const std::string rule =
            "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" +
            path + "'";
        // With a null error, this call does not wait for the bus to confirm the rule.
        dbus_bus_add_match(connection, rule.c_str(), nullptr);
    };
    // For example, this gives "/org/freedesktop/portal/desktop/request/1_42/<token>".
    std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    listen(handle);

    const Message call(dbus_message_new_method_call(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.FileChooser", "OpenFile"));
    if (!call || !append_open_file_arguments(call.get(), choice, token)) {
        return {Kind::Unavailable, "out of memory for a D-Bus message"};
    }
    BusError error;
    // The portal answers the call at once and the operator later; a portal that takes longer to
    // start counts as none, and a window closed meanwhile waits no longer than this.
    constexpr int CALL_TIMEOUT_MS = 10000;
    // Blocks for at most 10 s waiting for the immediate reply, which carries the request's object
    // path.
    const Message reply(dbus_connection_send_with_reply_and_block(connection, call.get(),
                                                                  CALL_TIMEOUT_MS, error.get()));
    if (!reply) return {Kind::Unavailable, error.text()};
    const char* returned = nullptr;
    if (dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_OBJECT_PATH, &returned,
                              DBUS_TYPE_INVALID) == 0) {
        return {Kind::Unavailable, error.text()};
    }
    // If the portal returns another path, that path is also subscribed. The earlier match rule
    // stays in place.
    if (handle != returned) {
        handle = returned;  // a portal older than handle tokens
        listen(handle);
    }

    // The loop runs only while the connection is up. A disconnect ends it as Unavailable.
    while (dbus_connection_get_is_connected(connection) != 0) {
        // stop is checked about every 100 ms. On stop, Close is sent to the request without
        // awaiting a reply, and is flushed so it leaves before the return.
        if (stop.load()) {
            const Message close(
                dbus_message_new_method_call("org.freedesktop.portal.Desktop", handle.c_str(),
                                             "org.freedesktop.portal.Request", "Close"));
            if (close) {
                dbus_message_set_no_reply(close.get(), TRUE);
                dbus_connection_send(connection, close.get(), nullptr);
                dbus_connection_flush(connection);
            }
            return {Kind::Cancelled, {}};
        }
        // Waits up to 100 ms for incoming data, then handles every queued message.
        dbus_connection_read_write(connection, 100);
        while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
            const Message message(raw);
            // A message that is not this request's Response is dropped, and Message frees it.
            if (dbus_message_is_signal(raw, "org.freedesktop.portal.Request", "Response") == 0 ||
                handle != dbus_message_get_path(raw)) {
                continue;
            }
            DBusMessageIter args;
            // Portal response codes are 0 for success, 1 for cancelled by the user, and other
            // values for other endings.
            dbus_uint32_t response = 2;
            if (dbus_message_iter_init(raw, &args) == 0 ||
                dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32) {
                return {Kind::Unavailable, "the file chooser answered in an unknown form"};
            }
            dbus_message_iter_get_basic(&args, &response);
            if (response == 1) return {Kind::Cancelled, {}};
            // Any code other than 0 or 1, or a missing results argument, counts as failure.
            if (response != 0 || dbus_message_iter_next(&args) == 0) {
                return {Kind::Unavailable, "the file chooser failed"};
            }
            const auto uri = first_uri(args);
            // A success with no usable URI counts as a cancellation.
            if (!uri) return {Kind::Cancelled, {}};
            auto path = local_path_of_uri(*uri);
            if (!path) return {Kind::Unavailable, "not a local file: " + *uri};
            return {Kind::Chosen, std::move(*path)};
        }
    }
    return {Kind::Unavailable, "the session bus has gone away"};
}

std::expected<void, std::string> SessionBus::notify(const Notification& notification) {
    DBusConnection* connection = connection_.get();
    if (dbus_connection_get_is_connected(connection) == 0) {
        return std::unexpected(std::string("the session bus has gone away"));
    }
    // Clears messages left queued by earlier calls, since this method never reads replies.
    drain();
    const Message message(dbus_message_new_method_call("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify"));
    if (!message || !append_notify_arguments(message.get(), notification)) {
        return std::unexpected(std::string("out of memory for a D-Bus message"));
    }
    // Tells the service not to send a reply, so the notification id is never returned.
    dbus_message_set_no_reply(message.get(), TRUE);
    if (dbus_connection_send(connection, message.get(), nullptr) == 0) {
        return std::unexpected(std::string("out of memory for a D-Bus message"));
    }
    // Blocks until the outgoing queue has been written to the connection.
    dbus_connection_flush(connection);
    return {};
}

}  // namespace shell
