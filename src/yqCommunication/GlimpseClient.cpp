#include "yqCommunication/GlimpseClient.h"

#include <iostream>
#include <memory>
#include <tuple>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqFramework/ModuleFactories.h"

namespace comm {
namespace {

framework::ModuleImpl* createGlimpseClient(QString const& /*name*/) { return new GlimpseClient(); }

common::ClassRegistrar<framework::MemModuleFactory> const GlimpseClientRegister(GlimpseClient::kName,
                                                                                &createGlimpseClient);

constexpr unsigned long kGlimpseAllPeers = ~0UL;

}  // namespace

GlimpseClient::GlimpseClient() : DataHandler(QString::fromLatin1(kName)) {
    register_interface("glimpse_relocation", &GlimpseClient::send_relocation, this);
    register_interface("glimpse_pose", &GlimpseClient::send_glimpse_pose, this);
    register_interface("glimpse_exception", &GlimpseClient::send_glimpse_exception, this);
    register_interface("glimpse_mapChange", &GlimpseClient::send_glimpse_mapchange, this);
    register_interface("qr_detect", &GlimpseClient::send_glimpse_qr_detect, this);
    register_interface("task_result", &GlimpseClient::send_task_result, this);
}

GlimpseClient::~GlimpseClient() = default;

void GlimpseClient::send_relocation(visLocation::relocation const& value) { set_data(VosVariant(value)); }
void GlimpseClient::send_glimpse_pose(visLocation::pose const& value) { set_data(VosVariant(value)); }
void GlimpseClient::send_glimpse_exception(visLocation::exception const& value) { set_data(VosVariant(value)); }
void GlimpseClient::send_glimpse_mapchange(visLocation::mapChange const& value) { set_data(VosVariant(value)); }
void GlimpseClient::send_glimpse_qr_detect(QRDetectorResult const& value) { set_data(VosVariant(value)); }
void GlimpseClient::send_task_result(stTaskResult const& value) { set_data(VosVariant(value)); }

int GlimpseClient::set_data(VosVariant const& value) {
    if (value.IsType<visLocation::relocation>() || value.IsType<visLocation::pose>() ||
        value.IsType<visLocation::mapChange>() || value.IsType<visLocation::exception>() ||
        value.IsType<QRDetectorResult>() || value.IsType<stTaskResult>()) {
        VosVariant const copy = value;
        send_data(copy, kGlimpseAllPeers, comm::MODE_CLIENT);
    }
    return 0;
}

void GlimpseClient::on_data(VosVariant const& value, unsigned long /*client*/) {
    using framework::ModuleImpl;
    if (value.IsType<algo::RobotState>()) {
        ModuleImpl::call(YQ_SENDER, std::string("glimpse_odomRequest"), value.Data<algo::RobotState>());
    } else if (value.IsType<std::shared_ptr<algo::LaserItem>>()) {
        ModuleImpl::call(YQ_SENDER, std::string("glimpse_laserRequest"),
                         value.Data<std::shared_ptr<algo::LaserItem>>());
    } else if (value.IsType<algo::orientedpoint<double, double>>()) {
        ModuleImpl::call(YQ_SENDER, std::string("glimpse_laserPoseRequest"),
                         value.Data<algo::orientedpoint<double, double>>());
    } else if (value.IsType<visLocation::location>()) {
        ModuleImpl::call(YQ_SENDER, std::string("glimpse_relocRequest"), value.Data<visLocation::location>());
    } else if (value.IsType<visLocation::mapChange>()) {
        ModuleImpl::call(YQ_SENDER, std::string("glimpse_mapChangeRequest"), value.Data<visLocation::mapChange>());
        std::cout << "comm map change!" << std::endl;
    } else if (value.IsType<unsigned int>()) {
        ModuleImpl::call(YQ_SENDER, std::string("glimpse_liftHeightRequest"), value.Data<unsigned int>());
    } else if (value.IsType<std::tuple<int, algo::RobotState>>()) {
        auto const& [kind, state] = value.Data<std::tuple<int, algo::RobotState>>();
        ModuleImpl::call(YQ_SENDER, std::string(kind != 0 ? "dock_target_state" : "dock_loc_state"), state);
    } else if (value.IsType<stTask>()) {
        stTask const task = value.Data<stTask>();
        ModuleImpl::call(YQ_SENDER, std::string("task"), task);
    }
}

void GlimpseClient::on_status(comm::emNetStatus /*status*/, unsigned long /*client*/) {}

}  // namespace comm
