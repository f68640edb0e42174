// The fleet-server connection records: the "MiddleController" section that gives the map check its
// address, and the "Comm" groups.

#include <gtest/gtest.h>

#include <QVariantMap>

#include "yqCommon/VosVariant.h"
#include "yqRobot/MiddleControllerConfig.h"

namespace {

// Inserting an existing key replaces its value, so the last of two groups with one name wins. The
// map sorts by key, and the Comm test below depends on that order.
QMap<QString, QVariant> groups(std::initializer_list<std::pair<QString, QVariantMap>> list) {
    QMap<QString, QVariant> out;
    for (auto const& g : list) out.insert(g.first, g.second);
    return out;
}

TEST(MiddleController, HostAndPortComeFromItsSection) {
    // The same variant is reused for all three parses, so each parse has to replace the earlier
    // result completely.
    VosVariant out;
    ASSERT_TRUE(controller::parseMiddleConfig(QStringLiteral("MiddleController"),
                                              groups({{"MiddleController", {{"host", "10.0.0.5"}, {"port", "8088"}}}}), out));
    controller::MiddleConf conf;
    ASSERT_TRUE(out.GetData(conf));
    EXPECT_EQ(conf.first.host, "10.0.0.5");
    EXPECT_EQ(conf.port, 8088);

    // A missing section still counts as a successful parse. It yields an empty host and port 0 and
    // must not leave the host and port of the parse before.
    ASSERT_TRUE(controller::parseMiddleConfig(QStringLiteral("MiddleController"), groups({}), out));
    ASSERT_TRUE(out.GetData(conf));
    EXPECT_TRUE(conf.first.host.empty()) << "no section: no fleet server";
    EXPECT_EQ(conf.port, 0);

    ASSERT_TRUE(controller::parseMiddleConfig(QStringLiteral("MiddleController"),
                                              groups({{"MiddleController", {{"host", "h"}, {"port", "99999"}}}}), out));
    ASSERT_TRUE(out.GetData(conf));
    // The highest port is 65535. Merely cutting 99999 to 16 bits would give 34463, a valid-looking
    // but wrong port.
    EXPECT_EQ(conf.port, 0) << "a port out of range reads as 0";
}

TEST(CommGroups, KeysDefaultsAndOrder) {
    struct Case {
        char const* label;
        QVariantMap group;
        uint16_t port;
        int check_time;
        bool sticky;
    };
    // An absent key and an unreadable value differ: without a port key the port is 8101, but None
    // in either case or an empty text gives 0. Likewise the check time is 20 when absent and 0
    // when it reads abc.
    std::vector<Case> const cases = {
        {"defaults", {{"host", "h"}, {"protocol", "7"}, {"type", "2"}, {"mode", "1"}}, 8101, 20, false},
        {"None port", {{"port", "None"}}, 0, 20, false},
        {"lower-case none", {{"port", "none"}}, 0, 20, false},
        {"empty port", {{"port", ""}}, 0, 20, false},
        {"unreadable check time", {{"online_check_time", "abc"}}, 8101, 0, false},
        {"sticky FALSE", {{"sticky", "FALSE"}}, 8101, 20, false},
        {"sticky yes", {{"sticky", "yes"}}, 8101, 20, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new record for each case, so that no value from the case before can pass for a
        // default.
        comm::stCommConfig record;
        comm::toCommConfig(c.group, record);
        EXPECT_EQ(record.port, c.port);
        EXPECT_EQ(record.online_check_time, c.check_time);
        EXPECT_EQ(record.sticky, c.sticky);
        // Expected in the cases without a protocol key too, so 7 is also the default.
        EXPECT_EQ(record.online_check_proto, "7");
        EXPECT_EQ(record.publish_topic, "vosRobotData");
    }

    VosVariant out;
    // Groups are chosen by the beginning of their name, so Communication is taken and Other is
    // not. They come in text order, not by number: Comm10 precedes Comm2 because 1 sorts before 2,
    // and digits sort before the u of Communication.
    ASSERT_TRUE(comm::parseCommConfig(QStringLiteral("Comm"),
                                      groups({{"Comm2", {{"host", "two"}}},
                                              {"Comm10", {{"host", "ten"}}},
                                              {"Communication", {{"host", "c"}}},
                                              {"Other", {{"host", "x"}}}}),
                                      out));
    std::vector<comm::stCommConfig> list;
    ASSERT_TRUE(out.GetData(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].host, "ten");
    EXPECT_EQ(list[1].host, "two");
    EXPECT_EQ(list[2].host, "c");
}

}  // namespace
