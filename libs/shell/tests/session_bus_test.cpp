// Notifications reach a stand-in notification service on a private session bus.
#include "shell/session_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.hpp"
#include "shell/desktop.hpp"

namespace {

using shell_test::next_call;
using shell_test::PrivateBus;

// The arguments of one Notify call as read_notify finds them. The actions are skipped, and only
// the "desktop-entry" hint is kept.
struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces = 0;
    std::string icon, summary, body;
    std::string desktop_entry;  // from the hints
    std::int32_t timeout = 0;
};

// Always advances the iterator, even past a value of another type. In that case it returns "(not a
// string)", so a wrong type shows up in the failed expectation instead of as an empty string.
std::string next_string(DBusMessageIter& iter) {
    const char* text = nullptr;
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&iter, &text);
    }
    dbus_message_iter_next(&iter);
    return text != nullptr ? text : "(not a string)";
}

// Walks the arguments in the order of the signature "susssasa{sv}i": app name, replaced id, icon,
// summary, body, actions, hints, timeout.
NotifyCall read_notify(DBusMessage* message) {
    EXPECT_STREQ(dbus_message_get_signature(message), "susssasa{sv}i");
    EXPECT_STREQ(dbus_message_get_path(message), "/org/freedesktop/Notifications");
    EXPECT_STREQ(dbus_message_get_interface(message), "org.freedesktop.Notifications");
    NotifyCall call;
    DBusMessageIter iter;
    dbus_message_iter_init(message, &iter);
    call.app_name = next_string(iter);
    // The replaced id is read straight into the uint32 field without a type check, relying on the
    // signature checked above.
    dbus_message_iter_get_basic(&iter, &call.replaces);
    dbus_message_iter_next(&iter);
    call.icon = next_string(iter);
    call.summary = next_string(iter);
    call.body = next_string(iter);
    dbus_message_iter_next(&iter);  // no actions
    DBusMessageIter hints;
    // Each hint is a dict entry: a string key, then a variant. The variant is recursed into to
    // reach the value itself.
    dbus_message_iter_recurse(&iter, &hints);
    while (dbus_message_iter_get_arg_type(&hints) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&hints, &entry);
        const std::string key = next_string(entry);
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        if (key == "desktop-entry") call.desktop_entry = next_string(value);
        dbus_message_iter_next(&hints);
    }
    dbus_message_iter_next(&iter);
    dbus_message_iter_get_basic(&iter, &call.timeout);
    return call;
}

// Each test gets its own dbus-daemon, plus a connection that owns the notification service's name,
// so Notify calls are routed to it. Members are destroyed in reverse order: service closes before
// the bus is stopped.
class SessionBusTest : public testing::Test {
  protected:
    void SetUp() override {
        bus = PrivateBus::start();
        // When the daemon cannot be started, GTEST_SKIP in SetUp marks the test as skipped and its
        // body does not run.
        if (!bus) GTEST_SKIP() << "dbus-daemon could not be started";
        service = shell_test::serve(bus->address(), "org.freedesktop.Notifications");
        ASSERT_TRUE(service);
    }

    std::unique_ptr<PrivateBus> bus;
    shell_test::Connection service;
};

TEST_F(SessionBusTest, NotificationArrivesWithItsTextsAndTheDesktopEntry) {
    auto client = shell::SessionBus::connect(bus->address());
    ASSERT_TRUE(client) << client.error();
    // The body holds a space and non-ASCII text, and it must arrive byte for byte. The icon is
    // expected to come from desktop_entry, with replaced id 0 and timeout -1.
    ASSERT_TRUE(client->notify({.app_name = "Velmaris WEFAX",
                                .desktop_entry = "velmaris-wefax",
                                .summary = "Chart saved",
                                .body = "/home/u/Pictures/画像 1.png"}));
    const auto message = next_call(service.get(), "Notify");
    ASSERT_TRUE(message);
    const NotifyCall call = read_notify(message.get());
    EXPECT_EQ(call.app_name, "Velmaris WEFAX");
    EXPECT_EQ(call.replaces, 0u);
    EXPECT_EQ(call.icon, "velmaris-wefax");
    EXPECT_EQ(call.summary, "Chart saved");
    EXPECT_EQ(call.body, "/home/u/Pictures/画像 1.png");
    EXPECT_EQ(call.desktop_entry, "velmaris-wefax");
    EXPECT_EQ(call.timeout, -1);
}

// The desktop finds the bus through the environment, and finds it again after it went away.
TEST_F(SessionBusTest, DesktopNotifiesThroughTheSessionBusAndSurvivesItsEnd) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    shell::XdgDesktop desktop;
    ASSERT_TRUE(desktop.notify("Chart saved", "/a.png"));
    auto message = next_call(service.get(), "Notify");
    ASSERT_TRUE(message);
    EXPECT_EQ(read_notify(message.get()).body, "/a.png");

    // The service connection is closed before the daemon is stopped, so the daemon's end is what
    // the desktop sees.
    service.reset();
    bus->stop();
    // The first attempt finds the connection closed, or the bus gone; neither ends the program.
    const bool first = desktop.notify("Chart saved", "/b.png").has_value();
    // If the first notify fails, the second is not called. If the first reports success, the
    // second must fail. Either way the program keeps running.
    EXPECT_FALSE(first && desktop.notify("Chart saved", "/c.png").has_value());

    // The new daemon listens at a new address, so the environment is updated before the desktop is
    // asked to notify again.
    bus = PrivateBus::start();
    ASSERT_TRUE(bus);
    service = shell_test::serve(bus->address(), "org.freedesktop.Notifications");
    ASSERT_TRUE(service);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    ASSERT_TRUE(desktop.notify("Chart saved", "/d.png"));
    message = next_call(service.get(), "Notify");
    ASSERT_TRUE(message);
    EXPECT_EQ(read_notify(message.get()).body, "/d.png");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Three failure cases: no DBUS_SESSION_BUS_ADDRESS yields the error text checked here and a failed
// XdgDesktop notify, and an address whose socket does not exist yields no connection.
TEST(SessionBus, WithoutASessionBusNothingIsStarted) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto none = shell::SessionBus::connect_to_session();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    EXPECT_FALSE(shell::XdgDesktop().notify("Chart saved", "/a.png"));
    EXPECT_FALSE(shell::SessionBus::connect("unix:path=/nonexistent/bus"));
}

}  // namespace

namespace {

// The portal's side of OpenFile: the call's token and filter, then a Response on the request.
struct PortalCall {
    // sender is the caller's unique bus name. It is used to build the request path and to address
    // the Response signal.
    std::string title;
    std::string token;
    std::string filter_name;
    std::string sender;
};

// Reads an OpenFile call with signature "ssa{sv}": parent window, title, options. From the options
// it keeps handle_token and, from the "filters" value, the first string of the first element.
PortalCall read_open_file(DBusMessage* call) {
    EXPECT_STREQ(dbus_message_get_signature(call), "ssa{sv}");
    PortalCall seen;
    seen.sender = dbus_message_get_sender(call);
    DBusMessageIter iter;
    dbus_message_iter_init(call, &iter);
    next_string(iter);  // parent window
    seen.title = next_string(iter);
    DBusMessageIter options;
    dbus_message_iter_recurse(&iter, &options);
    while (dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&options, &entry);
        const std::string key = next_string(entry);
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        if (key == "handle_token") seen.token = next_string(value);
        if (key == "filters") {
            DBusMessageIter filters;
            dbus_message_iter_recurse(&value, &filters);
            DBusMessageIter filter;
            dbus_message_iter_recurse(&filters, &filter);
            seen.filter_name = next_string(filter);
        }
        dbus_message_iter_next(&options);
    }
    return seen;
}

// Replies to OpenFile with the request's object path, made as the portal makes it; the path.
std::string reply_with_request(DBusConnection* portal, DBusMessage* call, const PortalCall& seen) {
    std::string sender = seen.sender.substr(1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + seen.token;
    shell_test::Message reply(dbus_message_new_method_return(call));
    const char* handle = path.c_str();
    dbus_message_append_args(reply.get(), DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
    dbus_connection_send(portal, reply.get(), nullptr);
    // Flushing sends the reply now, ahead of any Response signal sent on the same path.
    dbus_connection_flush(portal);
    return path;
}

// Answers the call with the request's path and then the operator's answer on it.
void answer(DBusConnection* portal, DBusMessage* call, const PortalCall& seen,
            std::uint32_t response, const char* uri) {
    const std::string path = reply_with_request(portal, call, seen);

    shell_test::Message signal(
        dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response"));
    dbus_message_set_destination(signal.get(), seen.sender.c_str());
    DBusMessageIter args;
    dbus_message_iter_init_append(signal.get(), &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
    DBusMessageIter results;
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (uri != nullptr) {
        DBusMessageIter entry;
        DBusMessageIter value;
        DBusMessageIter uris;
        const char* key = "uris";
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &value);
        dbus_message_iter_open_container(&value, DBUS_TYPE_ARRAY, "s", &uris);
        dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
        // Containers are closed innermost first, each on the iterator it was opened from.
        dbus_message_iter_close_container(&value, &uris);
        dbus_message_iter_close_container(&entry, &value);
        dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&args, &results);
    dbus_connection_send(portal, signal.get(), nullptr);
    dbus_connection_flush(portal);
}

// Shared by the portal tests. choose_while checks the title and filter name on the portal side.
const shell::FileChoice CHOICE{.title = "Open Recording",
                               .filter_name = "WAV recordings",
                               .patterns = {"*.wav"},
                               .mime_types = {"audio/x-wav"},
                               .folder = "/tmp"};

// Percent escapes are decoded, including several bytes in a row. "localhost" is accepted as the
// host. Another host or another scheme gives nullopt, and a "%" without two hex digits is kept as
// written.
TEST(LocalPathOfUri, FileAddressesOnly) {
    EXPECT_EQ(shell::local_path_of_uri("file:///home/u/a%20b.wav"), "/home/u/a b.wav");
    EXPECT_EQ(shell::local_path_of_uri("file:///%E7%94%BB.wav"), "/画.wav");
    EXPECT_EQ(shell::local_path_of_uri("file://localhost/x.wav"), "/x.wav");
    EXPECT_EQ(shell::local_path_of_uri("file:///100%"), "/100%");  // a lone "%" stays
    EXPECT_EQ(shell::local_path_of_uri("https://example.org/x.wav"), std::nullopt);
    EXPECT_EQ(shell::local_path_of_uri("file://other-host/x.wav"), std::nullopt);
}

// Adds a second connection owning the portal's name on the same private bus. IsSkipped guards
// against a base SetUp that skipped and left bus null.
class PortalTest : public SessionBusTest {
  protected:
    void SetUp() override {
        SessionBusTest::SetUp();
        if (IsSkipped()) return;
        portal = shell_test::serve(bus->address(), "org.freedesktop.portal.Desktop");
        ASSERT_TRUE(portal);
    }

    // The client's choice on a thread of its own, while this one plays the portal.
    shell::ChosenFile choose_while(std::uint32_t response, const char* uri) {
        // The lambda captures chosen and stop by reference; join runs before either goes out of
        // scope. stop is set only when no OpenFile arrives, and it is handed to choose_file so the
        // client thread can be ended before join.
        shell::ChosenFile chosen;
        std::atomic<bool> stop{false};
        std::thread client([&] {
            auto connected = shell::SessionBus::connect(bus->address());
            if (connected) chosen = connected->choose_file(CHOICE, stop);
        });
        const auto call = next_call(portal.get(), "OpenFile");
        if (call) {
            const PortalCall seen = read_open_file(call.get());
            EXPECT_EQ(seen.title, "Open Recording");
            EXPECT_EQ(seen.filter_name, "WAV recordings");
            EXPECT_FALSE(seen.token.empty());
            answer(portal.get(), call.get(), seen, response, uri);
        } else {
            stop = true;
            ADD_FAILURE() << "no OpenFile call";
        }
        client.join();
        return chosen;
    }

    shell_test::Connection portal;
};

TEST_F(PortalTest, TheFileChosenInTheDesktopsChooserIsALocalPath) {
    // Response 0 with a file address gives Chosen with the decoded path. Response 1 with no
    // results gives Cancelled with empty text. An https address, which local_path_of_uri rejects,
    // gives Unavailable.
    EXPECT_EQ(choose_while(0, "file:///tmp/a%20chart.wav"),
              (shell::ChosenFile{shell::ChosenFile::Kind::Chosen, "/tmp/a chart.wav"}));
    EXPECT_EQ(choose_while(1, nullptr),
              (shell::ChosenFile{shell::ChosenFile::Kind::Cancelled, {}}));
    EXPECT_EQ(choose_while(0, "https://example.org/x.wav").kind,
              shell::ChosenFile::Kind::Unavailable);
}

TEST_F(PortalTest, TheDesktopsRequestAnswersThroughPollAndClosesTheChooserWhenReleased) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    shell::XdgDesktop desktop;
    auto request = desktop.choose_file(CHOICE);
    ASSERT_TRUE(request);
    auto call = next_call(portal.get(), "OpenFile");
    ASSERT_TRUE(call);
    EXPECT_FALSE(request->poll()) << "no answer before the operator chose";
    answer(portal.get(), call.get(), read_open_file(call.get()), 0, "file:///tmp/x.wav");
    std::optional<shell::ChosenFile> chosen;
    // Polls every 10 ms for up to 3000 rounds, about 30 seconds, before giving up.
    for (int i = 0; i < 3000 && !chosen; ++i) {
        chosen = request->poll();
        if (!chosen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(chosen, (shell::ChosenFile{shell::ChosenFile::Kind::Chosen, "/tmp/x.wav"}));

    // Released while the chooser is open: the portal is asked to close it.
    request = desktop.choose_file(CHOICE);
    ASSERT_TRUE(request);
    call = next_call(portal.get(), "OpenFile");
    ASSERT_TRUE(call);
    // The request path is given but no Response is sent, so the chooser is still open when the
    // request is released.
    reply_with_request(portal.get(), call.get(), read_open_file(call.get()));
    request.reset();
    EXPECT_TRUE(next_call(portal.get(), "Close"));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// No connection owns the portal's name here, so the chooser must report Unavailable, with text
// naming that service.
TEST_F(SessionBusTest, WithoutAPortalOnTheBusTheChooserIsUnavailable) {
    auto client = shell::SessionBus::connect(bus->address());
    ASSERT_TRUE(client);
    const std::atomic<bool> stop{false};
    const shell::ChosenFile chosen = client->choose_file(CHOICE, stop);
    EXPECT_EQ(chosen.kind, shell::ChosenFile::Kind::Unavailable);
    EXPECT_NE(chosen.text.find("org.freedesktop.portal.Desktop"), std::string::npos) << chosen.text;
}

}  // namespace
