// velkan::VelkanRemoteHandler: the remote link's core on the bus and the transport.
#include "yqCommunication/VelkanRemoteHandler.h"

#include <QMap>
#include <QVariant>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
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
    int frameBytes = static_cast<int>(settings.maxFrameBytes);
    number("max_frame_bytes", frameBytes, 1024);
    settings.maxFrameBytes = static_cast<std::uint32_t>(frameBytes);
    out = VosVariant(settings);
    return true;
}

}  // namespace

VelkanRemoteHandler::VelkanRemoteHandler() : DataHandler(QString::fromLatin1(kName)) {}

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
    m_core = std::make_unique<VelkanRemoteCore>(std::move(settings), std::move(ports), robot.uuid);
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
