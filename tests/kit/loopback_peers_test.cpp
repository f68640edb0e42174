#include "kit/loopback_peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// A port handed out stays reserved while the process that took it lives, even while nothing is bound
// to it: another test process walking the range from the same place skips it. The child is forked
// after the parent's first call, so both walk on from the same place; without the reservation the
// parent would be handed the child's port.
TEST(FreePorts, APortTakenByAnotherLiveProcessIsNotHandedOutAgain) {
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        auto take = [tcp] { return tcp ? testkit::freeTcpPort() : testkit::freeUdpPort(); };
        ASSERT_NE(take(), 0);
        int taken[2] = {-1, -1};  // the child's port: child -> parent
        int hold[2] = {-1, -1};   // the parent's word to end: parent -> child
        ASSERT_EQ(::pipe(taken), 0);
        ASSERT_EQ(::pipe(hold), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int const port = take();
            (void)!::write(taken[1], &port, sizeof port);
            char end = 0;
            (void)!::read(hold[0], &end, 1);
            ::_exit(0);
        }
        int childPort = 0;
        ASSERT_EQ(::read(taken[0], &childPort, sizeof childPort), static_cast<ssize_t>(sizeof childPort));
        int const ownPort = take();
        (void)!::write(hold[1], "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int fd : {taken[0], taken[1], hold[0], hold[1]}) ::close(fd);
        EXPECT_NE(childPort, 0);
        EXPECT_NE(ownPort, 0);
        EXPECT_NE(ownPort, childPort) << "the child's port was handed out again while the child held it";
    }
}

// The owner of a TCP listener is the process that listens, not another one of the machine: a child's
// listener is the child's, and the parent's check of itself finds none.
TEST(ListenerOwners, TheProcessThatListensIsNamed) {
    int const port = testkit::freeTcpPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(testkit::tcpListenerOwners(port).empty());
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char const ok =
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();  // until killed
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    std::vector<int> const all = testkit::tcpListenerOwners(port);
    std::vector<int> const ofParent = testkit::tcpListenerOwners(port, {static_cast<int>(::getpid())});
    std::vector<int> const ofChild = testkit::tcpListenerOwners(port, {static_cast<int>(child)});
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(all, std::vector<int>{child});
    EXPECT_TRUE(ofParent.empty());
    EXPECT_EQ(ofChild, std::vector<int>{child});
    EXPECT_TRUE(testkit::tcpListenerOwners(port).empty()) << "the child has ended";
}
