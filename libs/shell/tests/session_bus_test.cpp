// Notifications reach a stand-in notification service on a private session bus.
#include "shell/session_bus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "private_bus.hpp"
#include "shell/desktop.hpp"

namespace {

using shell_test::next_call;
using shell_test::PrivateBus;

struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces = 0;
    std::string icon, summary, body;
    std::string desktop_entry;  // from the hints
    std::int32_t timeout = 0;
};

std::string next_string(DBusMessageIter& iter) {
    const char* text = nullptr;
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&iter, &text);
    }
    dbus_message_iter_next(&iter);
    return text != nullptr ? text : "(not a string)";
}

NotifyCall read_notify(DBusMessage* message) {
    EXPECT_STREQ(dbus_message_get_signature(message), "susssasa{sv}i");
    EXPECT_STREQ(dbus_message_get_path(message), "/org/freedesktop/Notifications");
    EXPECT_STREQ(dbus_message_get_interface(message), "org.freedesktop.Notifications");
    NotifyCall call;
    DBusMessageIter iter;
    dbus_message_iter_init(message, &iter);
    call.app_name = next_string(iter);
    dbus_message_iter_get_basic(&iter, &call.replaces);
    dbus_message_iter_next(&iter);
    call.icon = next_string(iter);
    call.summary = next_string(iter);
    call.body = next_string(iter);
    dbus_message_iter_next(&iter);  // no actions
    DBusMessageIter hints;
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

class SessionBusTest : public testing::Test {
  protected:
    void SetUp() override {
        bus = PrivateBus::start();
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

    service.reset();
    bus->stop();
    // The first attempt finds the connection closed, or the bus gone; neither ends the program.
    const bool first = desktop.notify("Chart saved", "/b.png").has_value();
    EXPECT_FALSE(first && desktop.notify("Chart saved", "/c.png").has_value());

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

TEST(SessionBus, WithoutASessionBusNothingIsStarted) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto none = shell::SessionBus::connect_to_session();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    EXPECT_FALSE(shell::XdgDesktop().notify("Chart saved", "/a.png"));
    EXPECT_FALSE(shell::SessionBus::connect("unix:path=/nonexistent/bus"));
}

}  // namespace
