/*
 * Runs one DeviceMaster on a worker thread and feeds it from two timers. enter() starts the timers
 * and builds the endpoint, timerEvent() passes each tick on, and tail() stops the timers before
 * releasing the endpoint. The shared pointer behind m_linkMutex is the meeting point with other
 * threads: link() hands out references, and deletePort() waits for them to be dropped.
 */
#include "yqDriver/DriverThread.h"

#include <QTimerEvent>
#include <QtGlobal>

#include <chrono>
#include <thread>

#include "yqDriver/DriverConfig.h"
#include "yqDriver/LaserOdometryMatcher.h"

namespace driver {

DriverThreadOptions::DriverThreadOptions() : laserOdomMatcher(&makeLaserOdometryMatcher) {}

DriverThreadOptions DriverThreadOptions::fromEnvironment() {
    DriverThreadOptions options;
    bool ok = false;
    int const port = qEnvironmentVariableIntValue("YQ_DRIVER_LISTEN_PORT", &ok);
    if (ok && port >= 1 && port <= 65534) options.listenPort = QString::number(port);
    return options;
}

DriverThread::DriverThread(tagRobotDriverParams const& params, DriverThreadOptions options)
    : QVosThread(true), m_params(params), m_options(std::move(options)) {
    setObjectName(QStringLiteral("main"));
}

// Does nothing if tail() has already released the endpoint.
DriverThread::~DriverThread() { deletePort(); }

std::shared_ptr<DeviceMaster> DriverThread::link() const {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_link;
}

bool DriverThread::enter() {
    m_poseTimer = startTimer(50);
    m_canTimer = startTimer(100);
    createPort();
    return true;
}

void DriverThread::tail() {
    if (m_poseTimer != 0) killTimer(m_poseTimer);
    if (m_canTimer != 0) killTimer(m_canTimer);
    m_poseTimer = 0;
    m_canTimer = 0;
    deletePort();
}

void DriverThread::timerEvent(QTimerEvent* event) {
    std::shared_ptr<DeviceMaster> const link = this->link();
    // startTimer returns 0 on failure, so an id of 0 must not match a timer that never started.
    if (!link || event->timerId() == 0) return;
    if (event->timerId() == m_poseTimer) {
        link->onTimer();
    } else if (event->timerId() == m_canTimer) {
        link->sendCurrentPoseCan();
    }
}

void DriverThread::createPort() {
    // Any earlier endpoint goes first, as the new one is given the same listen port.
    deletePort();
    // Millimetres become metres. The -1.0 for "not found" is divided too and reaches DeviceMaster
    // as -0.001, so a negative value means unknown.
    double const wheelBase = ParseWheelBase(m_params.initParams) / 1000.0;
    DeviceMasterSources sources = m_options.sources;
    sources.uploadKeepMaps = static_cast<std::size_t>(m_params.uploadKeepMaps);
    // Widened before the shift: 2048 MiB is 2147483648 bytes, too large for a 32-bit int.
    sources.uploadKeepBytes = static_cast<std::uint64_t>(m_params.uploadKeepMB) << 20;
    auto link = std::make_shared<DeviceMaster>(
        m_options.listenPort, QString::fromStdString(m_params.portName), QString::fromStdString(m_params.portCode),
        wheelBase, m_params.wheel_diameter / 1000.0, m_params.odomType, m_params.use_recv_odom_timestamp,
        std::move(sources), QString::fromStdString(m_params.bindHost));
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_link = std::move(link);
}

void DriverThread::deletePort() {
    std::shared_ptr<DeviceMaster> link;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        // From here link() returns null, so no new holder can come through it. The wait runs
        // outside the lock; a caller that itself holds a reference would wait forever.
        link.swap(m_link);
    }
    if (!link) return;
    // Bus handlers hold the endpoint only for one call; the endpoint goes here, on its own thread, once
    // the last of them has let go.
    while (link.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    link.reset();
}

}  // namespace driver
