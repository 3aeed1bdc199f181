/*
 * Tests the single-instance channel: a listener on a Unix socket whose path comes from the lock
 * path, the requests that later starts send to it, and how it treats malformed messages, stale
 * sockets and overlong paths. The fixture gives each test a private temporary directory and
 * removes it afterwards. A listener is made with create and started with serve, and take_requests
 * hands back what arrived in arrival order, leaving the queue empty.
 */
#include "main/instance_channel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace app {
namespace {

namespace fs = std::filesystem;

// Counts wake-ups, so that a test waits for the listener instead of sleeping.
struct WaitingRepaint final : RepaintHandle {
    // One call is expected per accepted request: the first test sends two requests and checks for
    // a count of 2.
    void request_repaint() override {
        const std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

struct ChannelTest : testing::Test {
    ChannelTest() {
        std::string pattern = (fs::temp_directory_path() / "wefax-channel-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable string; dir
        // takes the resulting path.
        dir = ::mkdtemp(pattern.data());
        socket = instance_socket_path((dir / "velmaris-wefax.lock").string());
    }
    ~ChannelTest() override { fs::remove_all(dir); }

    // Sends raw bytes as a later start would, without waiting for an answer.
    void send_raw(std::string_view bytes) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The {} above zeroes sun_path, so copying the path without its terminator still leaves it
        // terminated when it is shorter than the field.
        std::memcpy(address.sun_path, socket.data(), socket.size());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // MSG_NOSIGNAL makes a peer that already closed give a failed send instead of a SIGPIPE
        // that would end the test; the write shutdown that follows marks the end of the message.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd, SHUT_WR);
        char reply = 0;
        ::recv(fd, &reply, 1, 0);  // the listener has dealt with it once this returns
        ::close(fd);
    }

    fs::path dir;
    std::string socket;
};

TEST_F(ChannelTest, RequestsArriveInOrderAndTheSocketIsTheOwnersAlone) {
    EXPECT_EQ(socket, (dir / "velmaris-wefax.sock").string());
    auto listener = InstanceListener::create(socket);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // The mask 0077 keeps only the group and other permission bits, and all of them must be clear.
    EXPECT_EQ(status.st_mode & 0077, 0u) << "only the owner may connect";

    auto repaint = std::make_shared<WaitingRepaint>();
    (*listener)->serve(repaint);
    // A space, quotes, a dollar sign, a semicolon, a newline and a byte that is invalid in UTF-8
    // must all come through unchanged.
    const std::string odd = "/a b/\"it's\" $HOME;\n\xFF.wav";
    ASSERT_TRUE(send_instance_request(socket, InstanceRequest{odd}).has_value());
    // A request with no path is accepted as well and is queued after the first one.
    ASSERT_TRUE(send_instance_request(socket, InstanceRequest{}).has_value());
    EXPECT_EQ((*listener)->take_requests(),
              (std::vector<InstanceRequest>{InstanceRequest{odd}, InstanceRequest{}}));
    EXPECT_TRUE((*listener)->take_requests().empty());
    EXPECT_EQ(repaint->count, 2);

    // Resetting the held pointer destroys the listener; its socket file must then be gone and a
    // send must fail.
    listener->reset();
    EXPECT_FALSE(fs::exists(socket)) << "removed when the copy ends";
    EXPECT_FALSE(send_instance_request(socket, InstanceRequest{}).has_value());
}

TEST_F(ChannelTest, AnythingButAnAbsolutePathOrARaiseIsDropped) {
    auto listener = InstanceListener::create(socket);
    ASSERT_TRUE(listener.has_value());
    (*listener)->serve(nullptr);
    // Each of these is refused: a relative path, a bare O, an empty message, an unknown tag, a
    // path with an embedded NUL (the length 9 keeps it) and R followed by an extra byte.
    for (const std::string_view message :
         {std::string_view("Orelative.wav"), std::string_view("O"), std::string_view(""),
          std::string_view("Xwhatever"), std::string_view("O/a\0b.wav", 9),
          std::string_view("RR")}) {
        send_raw(message);
    }
    send_raw(std::string("O/") + std::string(70 * 1024, 'a'));  // longer than any path
    // A relative path given to the sender fails too, and none of these sends leaves anything in
    // the queue.
    EXPECT_FALSE(send_instance_request(socket, InstanceRequest{"relative.wav"}).has_value());
    EXPECT_TRUE((*listener)->take_requests().empty());
}

TEST_F(ChannelTest, WhatACrashedCopyLeftIsReplaced) {
    // A socket bound by a process that ended without removing it: the path exists, nobody
    // listens.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.data(), socket.size());
    // bind creates the socket file; closing it without listen leaves a path that refuses
    // connections.
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_FALSE(send_instance_request(socket, InstanceRequest{}).has_value());

    auto listener = InstanceListener::create(socket);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    (*listener)->serve(nullptr);
    EXPECT_TRUE(send_instance_request(socket, InstanceRequest{"/x.wav"}).has_value());
    EXPECT_EQ((*listener)->take_requests(),
              std::vector<InstanceRequest>{InstanceRequest{"/x.wav"}});
}

TEST_F(ChannelTest, APathTooLongForASocketIsAnError) {
    // The 206 characters exceed sun_path, which holds 108 bytes on Linux, so create fails with the
    // ENAMETOOLONG message.
    const auto listener = InstanceListener::create("/" + std::string(200, 'x') + ".sock");
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error(), std::strerror(ENAMETOOLONG));
}

}  // namespace
}  // namespace app
