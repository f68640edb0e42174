// velkan::VelkanRemoteHandler: the remote link's core on the bus and the transport.
#include "yqCommunication/VelkanRemoteHandler.h"

#include <QMap>
#include <QVariant>

#include <sstream>

#include "algo/foundation/laser_data.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/VelkanRemote.h"
#include "yqFramework/ModuleFactories.h"

namespace velkan {

char const* const VelkanRemoteHandler::kName = "VelkanRemoteHandler";

namespace {

struct VelkanRemoteHandlerRegister {
    static framework::ModuleImpl* creator(QString const& /*name*/) { return new VelkanRemoteHandler(); }
};

common::ClassRegistrar<framework::MemModuleFactory> const s_velkanRemoteRegister(VelkanRemoteHandler::kName,
                                                                                 &VelkanRemoteHandlerRegister::creator);

// [VelkanRemote]: absent or unreadable numbers keep their defaults.
bool parseVelkanSettings(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    VelkanSettings settings;
    QMap<QString, QVariant> const group = groups.value(QStringLiteral("VelkanRemote")).toMap();
    QString const user = group.value(QStringLiteral("user")).toString().trimmed();
    if (!user.isEmpty()) settings.user = user.toStdString();
    settings.passwordHash = group.value(QStringLiteral("password_hash")).toString().trimmed().toStdString();
    auto number = [&](char const* key, int& field, int least) {
        bool ok = false;
        int const v = group.value(QString::fromLatin1(key)).toInt(&ok);
        if (ok && v >= least) field = v;
    };
    number("login_failures_per_minute", settings.loginFailuresPerMinute, 1);
    number("lockout_seconds", settings.lockoutSeconds, 1);
    number("max_queued_frames", settings.maxQueuedFrames, 10);
    number("login_idle_seconds", settings.loginIdleSeconds, 1);
    number("max_shield_seconds", settings.maxShieldSeconds, 1);
    int frameBytes = static_cast<int>(settings.maxFrameBytes);
    number("max_frame_bytes", frameBytes, 1024);
    settings.maxFrameBytes = static_cast<std::uint32_t>(frameBytes);
    bool ok = false;
    double const turn = group.value(QStringLiteral("max_turn_deg_per_s")).toDouble(&ok);
    if (ok && turn >= 0.0 && turn <= 360.0) settings.maxTurnDegPerSec = turn;
    RebootSettings& reboot = settings.reboot;
    // An argument list separated by blanks; no shell reads it.
    QString const command = group.value(QStringLiteral("reboot_command")).toString().simplified();
    if (!command.isEmpty()) {
        reboot.command.clear();
        for (QString const& arg : command.split(QLatin1Char(' '))) reboot.command.push_back(arg.toStdString());
    }
    reboot.passwordFile = group.value(QStringLiteral("sudo_password_file")).toString().trimmed().toStdString();
    out = VosVariant(settings);
    return true;
}

}  // namespace

VelkanRemoteHandler::VelkanRemoteHandler() : DataHandler(QString::fromLatin1(kName)) {
    register_interface("task_result", &VelkanRemoteHandler::RecvTaskResult, this);
    register_interface("image", &VelkanRemoteHandler::UpdateImage, this);
    register_interface("origin_laser", &VelkanRemoteHandler::UpdateLaser, this);
}

VelkanRemoteHandler::~VelkanRemoteHandler() { uninitialize(); }

int VelkanRemoteHandler::initialize() {
    std::lock_guard<std::mutex> lock(m_coreLock);
    if (m_core) {
        m_core->start();  // a second initialize() starts no second worker
        return 0;
    }
    getRobotType();
    stRobotConfig robot;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), robot);
    common::ConfigReader::instance().registerParser(QStringLiteral("VelkanRemote"), &parseVelkanSettings);
    VelkanSettings settings;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("VelkanRemote"), settings);
    comm::VelkanRemote::setMaxFrameBytes(settings.maxFrameBytes);

    VelkanPorts ports;
    ports.send = [this](VKSdkClientFrame const& frame, std::uint64_t connection) {
        set_data(VosVariant(frame), static_cast<unsigned long>(connection));
    };
    ports.closeConnection = [this](std::uint64_t connection) {
        DataHandler::close(static_cast<unsigned long>(connection));
    };
    ports.peerAddress = [this](std::uint64_t connection) {
        return peer_address(static_cast<unsigned long>(connection));
    };
    ports.markProven = [this](std::uint64_t connection) { set_proven(static_cast<unsigned long>(connection)); };
    ports.allocateAuth = [] {
        bool flag = false;
        framework::ModuleImpl::call(YQ_SENDER, std::string("allocate_auth"), flag);
        return flag;
    };
    ports.releaseAuth = [] {
        bool flag = true;
        framework::ModuleImpl::call(YQ_SENDER, std::string("release_auth"), flag);
    };
    ports.exception = [](int code, int level) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
    };
    ports.log = [](common::LogLevel level, std::string const& text) { comm::vkRemoteLog(level, text); };
    ports.sendTask = [](stTask const& task) { framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task); };
    ports.obstacleShield = [](int value) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("obstacle_shield"), value);
    };
    ports.shutDown = [](int value) { framework::ModuleImpl::call(YQ_SENDER, std::string("shut_down"), value); };
    ports.taskResult = [](int command, int code, std::string const& taskId) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), command, code, taskId);
    };
    ports.setPod = [](std::string const& code) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("vk_set_pod"), code);
    };
    ports.driverLog = [](common::LogLevel level, std::string const& text) {
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("driver"), level,
                                           text);
    };
    ports.system = std::make_shared<ProcessSystemControl>(
        settings.reboot, [](common::LogLevel level, std::string const& text) { comm::vkRemoteLog(level, text); });
    m_core = std::make_unique<VelkanRemoteCore>(std::move(settings), std::move(ports), robot.uuid);
    m_core->addLinkCommands();
    m_core->start();
    return 0;
}

void VelkanRemoteHandler::uninitialize() {
    std::lock_guard<std::mutex> lock(m_coreLock);
    if (m_core) m_core->stop();
}

VelkanRemoteCore* VelkanRemoteHandler::core() const {
    std::lock_guard<std::mutex> lock(m_coreLock);
    return m_core.get();
}

void VelkanRemoteHandler::RecvTaskResult(int const& command, int const& code, std::string const& taskId) {
    if (VelkanRemoteCore* const target = core()) target->RecvTaskResult(command, code, taskId);
}

void VelkanRemoteHandler::UpdateImage(std::shared_ptr<valgo::ImageItem> const& item) {
    if (VelkanRemoteCore* const target = core()) target->UpdateImage(item);
}

void VelkanRemoteHandler::UpdateLaser(algo::LaserData const& scan) {
    if (VelkanRemoteCore* const target = core()) target->UpdateLaser(scan);
}

int VelkanRemoteHandler::set_data(VosVariant const& /*value*/) { return 0; }

int VelkanRemoteHandler::set_data(VosVariant const& value, unsigned long connection) {
    return send_data(value, connection, comm::MODE_SERVER);
}

void VelkanRemoteHandler::on_data(VosVariant const& value, unsigned long connection) {
    if (value.IsEmpty()) return;
    VelkanRemoteCore* const target = core();
    if (target == nullptr) return;
    if (value.IsType<VKSdkClientFrame>()) {
        target->RecvOneFrame(value.Data<VKSdkClientFrame>(), connection);
    } else if (value.IsType<std::vector<VKSdkClientFrame>>()) {
        for (VKSdkClientFrame& frame : value.Data<std::vector<VKSdkClientFrame>>()) {
            target->RecvOneFrame(std::move(frame), connection);
        }
    } else {
        comm::vkRemoteLog(common::info, "收到不支持的Velkan远控帧类型 type:unknown");
    }
}

void VelkanRemoteHandler::on_status(comm::emNetStatus status, unsigned long connection) {
    VelkanRemoteCore* const target = core();
    if (target == nullptr) return;
    if (status == comm::NET_CONNECTED) {
        target->connectionOpened(connection);
    } else if (status == comm::NET_DISCONNECTED) {
        target->connectionClosed(connection);
    }
}

void VelkanRemoteHandler::close(unsigned long connection) {
    // Only the transport is asked: the long connection is the worker's, and it learns of the closing
    // through the connection's disconnection event.
    DataHandler::close(connection);
}

}  // namespace velkan
