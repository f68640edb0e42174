#pragma once
// comm::RCSv2: the handler module "RCSv2" of the second fleet-server protocol (protocol 7). Created by
// name from the in-memory module factory by the first such connection and shared by all of them.
//
// It interprets nothing: every received message that decoded is broadcast whole as "robot_message"
// (a copy of the rcs::RobotMessage, on the connection's thread); "send_robot_message" hands a message to
// every connection of work mode 1, whose codec encodes what it can. Connection changes are not reported.
//
// No state of its own (the bound nodes are the base's): any thread.

#include <QString>

#include "yqCommunication/DataHandler.h"
#include "yqCommunication/RCSRecords.h"

namespace comm {

class RCSv2 : public DataHandler {
public:
    static constexpr char const* kName = "RCSv2";

    explicit RCSv2(QString const& name = QString::fromLatin1(kName));
    ~RCSv2() override;

    int initialize() override { return 0; }
    void uninitialize() override {}
    // Sends value to every connection of work mode 1 (all peers); 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long client) override;
    void on_status(comm::emNetStatus status, unsigned long client) override;

    // "send_robot_message"
    void send_robot_message(rcs::RobotMessage const& message);
};

}  // namespace comm
