/*
 * Relays rcs::RobotMessage values between the module bus and the connections without looking
 * inside them: on_data rebroadcasts what a codec decoded, and send_robot_message wraps a record
 * for set_data to send.
 */
#include "yqCommunication/RCSv2.h"

#include "yqCommon/ClassFactory.h"
#include "yqCommon/VosVariant.h"
#include "yqFramework/ModuleFactories.h"

namespace comm {

namespace {

framework::ModuleImpl* createRCSv2(QString const& /*name*/) { return new RCSv2(); }

common::ClassRegistrar<framework::MemModuleFactory> const RCSv2Register(RCSv2::kName, &createRCSv2);

}  // namespace

RCSv2::RCSv2(QString const& name) : DataHandler(name) {
    register_interface("send_robot_message", &RCSv2::send_robot_message, this);
}

RCSv2::~RCSv2() = default;

int RCSv2::set_data(VosVariant const& value) { return send_data(value, kAllClients, MODE_CLIENT); }

void RCSv2::on_data(VosVariant const& value, unsigned long /*client*/) {
    if (value.IsEmpty() || !value.IsType<rcs::RobotMessage>()) return;
    rcs::RobotMessage message = value.Data<rcs::RobotMessage>();
    framework::ModuleImpl::call(YQ_SENDER, std::string("robot_message"), message);
}

void RCSv2::on_status(emNetStatus /*status*/, unsigned long /*client*/) {}

// The variant has to hold an rcs::RobotMessage itself, since RCSv2Proto3::encode refuses every
// other type.
void RCSv2::send_robot_message(rcs::RobotMessage const& message) { set_data(VosVariant(message)); }

}  // namespace comm
