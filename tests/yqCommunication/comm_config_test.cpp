// Connection records, record keys, node names, codec table and thread names.

#include <gtest/gtest.h>

#include <QMap>
#include <QVariant>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommConfig.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/QCommunicationThread.h"
#include "yqCommunication/node/VosTcpServer.h"

namespace {

QMap<QString, QVariant> groupsOf(std::vector<std::pair<char const*, QVariantMap>> const& groups) {
    QMap<QString, QVariant> out;
    for (auto const& g : groups) out.insert(QString::fromLatin1(g.first), g.second);
    return out;
}

TEST(CommConfig, GroupsReadKeyByKey) {
    struct Case {
        char const* label;
        QVariantMap group;
        uint16_t port;
        int protocol;
        int pattern;
        int check_time;
        bool sticky;
    };
    std::vector<Case> const cases = {
        {"bare group",
         {{"host", "h"}, {"protocol", "7"}, {"type", "2"}, {"mode", "1"}},
         8101,
         7,
         0,
         20,
         false},
        {"None port", {{"port", "None"}}, 0, 0, 0, 20, false},
        {"empty port", {{"port", ""}}, 0, 0, 0, 20, false},
        {"lower-case none is an unreadable number", {{"port", "none"}}, 0, 0, 0, 20, false},
        {"negative port", {{"port", "-5"}}, 0, 0, 0, 20, false},
        {"port above 65535", {{"port", "70000"}}, 0, 0, 0, 20, false},
        {"abc time reads as 0", {{"online_check_time", "abc"}}, 8101, 0, 0, 0, false},
        {"sticky TRUE", {{"sticky", "TRUE"}}, 8101, 0, 0, 20, true},
        {"sticky False", {{"sticky", "False"}}, 8101, 0, 0, 20, false},
        {"sticky 0", {{"sticky", "0"}}, 8101, 0, 0, 20, false},
        {"letters in protocol", {{"protocol", "x7"}, {"pattern", "2"}}, 8101, 0, 2, 20, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        comm::stCommConfig record;
        record.uuid = "kept";
        record.local_port = 77;
        comm::toCommConfig(c.group, record);
        EXPECT_EQ(record.port, c.port);
        EXPECT_EQ(record.protocol, c.protocol);
        EXPECT_EQ(record.pattern, c.pattern);
        EXPECT_EQ(record.online_check_time, c.check_time);
        EXPECT_EQ(record.sticky, c.sticky);
        EXPECT_EQ(record.online_check_proto, "7");
        EXPECT_EQ(record.publish_topic, "vosRobotData");
        EXPECT_EQ(record.subscribe_topic, "vosMoveTask,vosControlTask,vosRelocate");
        EXPECT_EQ(record.uuid, "kept");
        EXPECT_EQ(record.local_port, 77);
    }
}

TEST(CommConfig, OptionalPeerAndBroadcastKeys) {
    comm::stCommConfig record;
    comm::toCommConfig({{"allow_peers", QStringList{"10.0.0.1", "10.0.0.2"}},
                        {"broadcast", "127.0.0.1:9999"},
                        {"offer_hosts", QStringList{"127.0.0.1", "10.0.0.3"}}},
                       record);
    EXPECT_EQ(record.allow_peers, "10.0.0.1,10.0.0.2");
    EXPECT_EQ(record.broadcast, "127.0.0.1:9999");
    EXPECT_EQ(record.offer_hosts, "127.0.0.1,10.0.0.3");
    comm::stCommConfig bare;
    comm::toCommConfig({}, bare);
    EXPECT_TRUE(bare.allow_peers.empty());
    EXPECT_TRUE(bare.broadcast.empty());
    EXPECT_TRUE(bare.offer_hosts.empty());
}

TEST(CommConfig, ConnectionLimitKey) {
    struct Case {
        char const* label;
        QVariantMap group;
        int limit;
    };
    for (Case const& c :
         {Case{"absent", {}, 16}, Case{"given", {{"max_connections", "3"}}, 3},
          Case{"zero", {{"max_connections", "0"}}, 16}, Case{"negative", {{"max_connections", "-4"}}, 16},
          Case{"unreadable", {{"max_connections", "many"}}, 16}}) {
        SCOPED_TRACE(c.label);
        comm::stCommConfig record;
        comm::toCommConfig(c.group, record);
        EXPECT_EQ(record.max_connections, c.limit);
    }
}

TEST(CommConfig, ListeningNodesServeTheirAllowListOrLoopbackAndConfiguredHosts) {
    comm::stCommConfig record;
    record.host = "0.0.0.0";
    // Without configuration files only the record itself names hosts.
    EXPECT_EQ(comm::listeningPeers(record), "127.0.0.1 ::1");
    record.host = "192.168.5.7";
    EXPECT_EQ(comm::listeningPeers(record), "127.0.0.1 ::1 192.168.5.7");
    record.host = "localhost";  // a name, not one address
    EXPECT_EQ(comm::listeningPeers(record), "127.0.0.1 ::1");
    record.allow_peers = "10.0.0.1, 10.0.0.2";
    EXPECT_EQ(comm::listeningPeers(record), "10.0.0.1, 10.0.0.2");
    EXPECT_FALSE(comm::peerAllowed(comm::listeningPeers(comm::stCommConfig()), QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(comm::peerAllowed(comm::listeningPeers(comm::stCommConfig()), QStringLiteral("::ffff:127.0.0.1")));
}

TEST(CommConfig, ParserTakesEveryCommGroupInNameOrder) {
    VosVariant out;
    ASSERT_TRUE(comm::parseCommConfig(QStringLiteral("Comm"),
                                      groupsOf({{"Comm2", {{"host", "two"}, {"protocol", "3"}}},
                                                {"Comm10", {{"host", "ten"}}},
                                                {"Communication", {{"host", "c"}}},
                                                {"comm3", {{"host", "lower"}}},
                                                {"Other", {{"host", "x"}}},
                                                {"CommSame", {{"host", "two"}, {"protocol", "6"}}}}),
                                      out));
    std::vector<comm::stCommConfig> list;
    ASSERT_TRUE(out.GetData(list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].host, "ten");
    EXPECT_EQ(list[1].host, "two");
    EXPECT_EQ(list[2].host, "two");  // CommSame
    EXPECT_EQ(list[3].host, "c");
    // One key for two protocols.
    EXPECT_EQ(comm::generateNodeKey(list[1]), comm::generateNodeKey(list[2]));
    EXPECT_NE(list[1].protocol, list[2].protocol);

    VosVariant none;
    ASSERT_TRUE(comm::parseCommConfig(QStringLiteral("Comm"), groupsOf({{"Robot", {{"uuid", "7"}}}}), none));
    std::vector<comm::stCommConfig> empty{comm::stCommConfig()};
    ASSERT_TRUE(none.GetData(empty));
    EXPECT_TRUE(empty.empty());
}

TEST(CommConfig, RecordMadeInCodeHasItsOwnDefaults) {
    comm::stCommConfig const record;
    EXPECT_TRUE(record.sticky);
    EXPECT_EQ(record.online_check_time, 30);
    EXPECT_EQ(record.online_check_proto, "7");
    EXPECT_TRUE(record.publish_topic.empty());
    EXPECT_TRUE(record.subscribe_topic.empty());
    EXPECT_EQ(record.port, 0);
    EXPECT_EQ(record.local_port, 0);
    EXPECT_EQ(record.type, 0);
}

TEST(CommConfig, KeyJoinsHostPortModeTypePattern) {
    comm::stCommConfig record;
    record.host = "192.168.1.20";
    record.port = 8101;
    record.mode = 1;
    record.type = 2;
    record.pattern = 2;
    record.protocol = 7;
    EXPECT_EQ(comm::generateNodeKey(record), QStringLiteral("192.168.1.20:8101:1:2:2"));
}

TEST(CommNodeFactory, InferCommNodeByPortTypeAndMode) {
    struct Case {
        char const* label;
        uint16_t port;
        int type;
        int mode;
        char const* name;
    };
    std::vector<Case> const cases = {
        {"port 0", 0, 2, 1, "None"},
        {"tcp client", 8101, 2, 1, "TcpClient"},
        {"tcp server", 8101, 2, 2, "TcpServer"},
        {"tcp mode 3", 8101, 2, 3, "None"},
        {"udp mode 0", 8101, 1, 0, "Udp"},
        {"udp mode 3", 8101, 1, 3, "Udp"},
        {"ros", 8101, 4, 3, "Ros"},
        {"ros mode 1", 8101, 4, 1, "None"},
        {"mqtt", 8101, 5, 2, "Mqtt"},
        {"mqtt port 0", 0, 5, 2, "None"},
        {"http", 8101, 6, 0, "Http"},
        {"type 3", 8101, 3, 1, "None"},
        {"type 0", 8101, 0, 0, "None"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        comm::stCommConfig record;
        record.port = c.port;
        record.type = c.type;
        record.mode = c.mode;
        EXPECT_EQ(comm::InferCommNode(record), c.name);
    }
}

CommNode* makeFirst() { return new CommNode(); }
CommNode* makeSecond() { return nullptr; }

TEST(CommNodeFactory, FirstCreatorOfANameStays) {
    auto& factory = comm::NodeFactory::instance();
    common::ClassRegistrar<comm::NodeFactory> const first("TestNodeOnce", &makeFirst);
    EXPECT_TRUE(first.inserted());
    EXPECT_FALSE(factory.registerClass("TestNodeOnce", &makeSecond));
    EXPECT_EQ(factory.getCreator("TestNodeOnce"), &makeFirst);
    EXPECT_EQ(comm::CreateCommNode("None"), nullptr);
    EXPECT_EQ(comm::CreateCommNode("NoSuchNode"), nullptr);
}

TEST(CommNodeFactory, BaseNodeStoresLocalIpAndHost) {
    CommNode node;
    EXPECT_EQ(node.send_data(VosVariant(std::string("x")), ~0UL), 0);
    EXPECT_EQ(node.initial(), 0);
    node.SetLocalIp("10.0.0.9");
    node.SetHost("10.0.0.5");
    EXPECT_EQ(node.LocalIp(), "10.0.0.9");
    EXPECT_EQ(node.config().host, "10.0.0.5");
    EXPECT_EQ(node.handler(), nullptr);
    EXPECT_EQ(node.codec(), nullptr);
}

TEST(CodecFactory, TableNamesTheCodecClassOfEachPair) {
    struct Case {
        int pattern;
        int protocol;
        char const* cls;
    };
    std::vector<Case> const cases = {
        {2, 1, "comm::SimulatorProto3"},
        {2, 3, "comm::RobotDataProto3"},
        {2, 7, "comm::RCSv2Proto3"},
        {2, 10, "comm::GlimpseProto3"},
        {2, 11, "comm::GlimpseProto3"},
        {2, 6, "comm::DisplayProto3"},
        {2, 12, "comm::DisplayProto3"},
        {2, 0, "comm::DisplayProto3"},
        {3, 6, "comm::SimSignalFMT"},
        {3, 17, "comm::NewLandRFIDCodec"},
        {3, 7, ""},
        {4, 12, "WCSCodec"},
        {4, 15, "PickerCodec"},
        {4, 7, ""},
        {5, 0, "comm::VelkanRemote"},
        {5, 16, "comm::VelkanRemote"},
        {0, 7, ""},
        {1, 7, ""},
        {6, 7, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.pattern) + "/" + std::to_string(c.protocol));
        EXPECT_EQ(comm::codecClassFor(static_cast<comm::emCodecPattern>(c.pattern),
                                      static_cast<comm::emProtocolType>(c.protocol)),
                  c.cls);
        if (std::string(c.cls).empty()) {
            EXPECT_EQ(ProtocolCodec::CreateCodec(static_cast<comm::emCodecPattern>(c.pattern),
                                                 static_cast<comm::emProtocolType>(c.protocol)),
                      nullptr);
        }
    }
}

class PlainCodec : public ProtocolCodec {
public:
    bool encode(VosVariant const&, std::string*) override { return false; }
    bool decode(std::string const&, VosVariant*) override { return false; }
};

TEST(CodecFactory, BaseFlagsAndMultiDecode) {
    PlainCodec codec;
    EXPECT_FALSE(codec.m_stream);
    EXPECT_TRUE(codec.m_sticky);
    VosVariant value(std::string("kept"));
    EXPECT_FALSE(codec.multi_decode("abc", &value).has_value());
    std::string text;
    ASSERT_TRUE(value.GetData(text));
    EXPECT_EQ(text, "kept");
    ProtocolCodec::DestroyCodec(nullptr);
}

TEST(CommThread, NameIsNodeTypeProtocolAndMode) {
    struct Case {
        int type, mode, protocol;
        uint16_t port;
        char const* name;
    };
    for (Case const c :
         {Case{2, 1, 7, 8101, "TcpClient7-1"}, Case{2, 1, 0, 0, "None0-1"}, Case{0, 0, 0, 8101, "None0-0"},
          Case{4, 3, 0, 1, "Ros0-3"}, Case{1, 2, 14, 9, "Udp14-2"}}) {
        SCOPED_TRACE(c.name);
        comm::stCommConfig record;
        record.type = c.type;
        record.mode = c.mode;
        record.protocol = c.protocol;
        record.port = c.port;
        EXPECT_EQ(QCommunicationThread::threadName(record), QString::fromLatin1(c.name));
    }
}

TEST(CommThread, HandlerMapRows) {
    auto const& map = comm::handlerMap();
    EXPECT_EQ(map.value(0), "TCS");
    EXPECT_EQ(map.value(3), "RobotHandler");
    EXPECT_EQ(map.value(6), "RobotHandler");
    EXPECT_EQ(map.value(7), "RCSv2");
    EXPECT_EQ(map.value(12), "WCS");
    EXPECT_EQ(map.value(17), "NewLandRFID");
    for (int none : {4, 5, 8, 9, 18, -1}) EXPECT_FALSE(map.contains(none)) << none;
    EXPECT_EQ(map.size(), 14);
}

}  // namespace
