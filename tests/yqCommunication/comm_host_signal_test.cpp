// Simulated robot signals through the delivered module: the fleet-server handler "RobotHandler" on a
// protocol-6 connection with codec pattern 3 to a scripted peer on 127.0.0.1, which writes signal texts.
// Stop button and collision become the robot exception (1, level); another robot's texts and hostile
// texts change nothing.

#include <string>
#include <utility>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

using SimSignal = HostTest;

testkit::Bytes simSignalText(std::string const& text) { return testkit::Bytes(text.begin(), text.end()); }

TEST_F(SimSignal, StopButtonAndCollisionOfThisRobotBecomeItsException) {
    testkit::TcpPeer peer;
    start("[Comm1]\nhost=127.0.0.1\nport=" + std::to_string(peer.port()) +
              "\ntype=2\nmode=1\nprotocol=6\npattern=3\nsticky=false\n",
          "R7");
    ASSERT_TRUE(framework::ModuleLoader::contains("RobotHandler"));
    call("uuid", std::string("R7"));
    ASSERT_TRUE(peer.waitClient(10000));

    struct Step {
        char const* label;
        std::string text;
        std::vector<std::pair<int, int>> expected;  // every "exception" so far
    };
    std::vector<Step> const steps = {
        {"stop button", "R7:io,264,1 io,263,0", {{1, 1}}},
        {"collision only", "R7:io,264,0 io,263,1", {{1, 1}, {1, 2}}},
        {"both cleared", "R7:io,264,0 io,263,0", {{1, 1}, {1, 2}, {1, 0}}},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(peer.write(simSignalText(s.text)));
        EXPECT_TRUE(waitUntil([&] { return commtest::exceptions().size() >= s.expected.size(); }));
        EXPECT_EQ(commtest::exceptions(), s.expected);
    }

    // Another robot, no colon, a leading colon, bytes that are not UTF-8 and one megabyte of text: nothing
    // reaches the robot's exceptions. A last text of this robot shows the link still reads.
    std::string big = "R8:";
    while (big.size() < (1u << 20)) big += "io,264,1 ";
    for (std::string const& text : {std::string("R8:io,264,1"), std::string("R7 io,264,1"), std::string(":io,264,1"),
                                    std::string("\xff\xfe\x80:io,264,1"), big}) {
        ASSERT_TRUE(peer.write(simSignalText(text)));
    }
    // The stream may join the last text to the tail of an earlier one, so it is written until it is heard.
    int polls = 0;
    EXPECT_TRUE(waitUntil([&] {
        if (commtest::exceptions().size() >= 4u) return true;
        if (polls++ % 25 == 0) peer.write(simSignalText("R7:io,263,1 "));
        return false;
    }));
    auto const all = commtest::exceptions();
    ASSERT_GE(all.size(), 4u);
    for (size_t i = 3; i < all.size(); ++i) EXPECT_EQ(all[i], std::make_pair(1, 2));
}

}  // namespace
