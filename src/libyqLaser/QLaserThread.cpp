#include "libyqLaser/QLaserThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimerEvent>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace laser {

AbstractLaser* createLaser(std::string const& protocol) {
    LaserFactory::creator_type const creator = LaserFactory::instance().getCreator(protocol);
    return creator ? creator() : nullptr;
}

}  // namespace laser

QLaserThread::QLaserThread(laser::tagRobotLasersParams const& params) : QVosThread(true), m_params(params) {
    setObjectName(QStringLiteral("Laser%1").arg(params.laserLocation));
}

QLaserThread::~QLaserThread() { deleteLaser(); }

bool QLaserThread::withLaser(std::function<void(AbstractLaser&)> const& fn) {
    std::lock_guard<std::mutex> lock(m_laserMutex);
    if (m_laser == nullptr) return false;
    fn(*m_laser);
    return true;
}

bool QLaserThread::hasLaser() {
    std::lock_guard<std::mutex> lock(m_laserMutex);
    return m_laser != nullptr;
}

bool QLaserThread::enter() {
    if (!createLaser()) return false;
    // InitLaser() may take its time (connecting, configuring the lidar); it runs as the first event of
    // this thread's loop so that Begin() returns to the module's initialize() at once.
    QMetaObject::invokeMethod(this, [this] { startLaser(); }, Qt::QueuedConnection);
    return true;
}

bool QLaserThread::createLaser() {
    AbstractLaser* laser = laser::createLaser(m_params.protocol);
    if (laser == nullptr) {
        std::string const text = "Location: " + std::to_string(m_params.laserLocation) + ". " +
                                 "Can not create laser: " + m_params.protocol;
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                           std::string("laser"), common::error, text);
        int code = laser::laserExceptionCode(m_params.laserLocation);
        int level = laser::LASER_EXC_START_FAILED;
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
        return false;
    }
    laser->SetLaserParam(m_params);
    std::lock_guard<std::mutex> lock(m_laserMutex);
    m_laser = laser;
    return true;
}

void QLaserThread::startLaser() {
    // Only the worker thread writes m_laser, so it may read it without the lock; after tail() the
    // pointer is null and a late event (delivered after the run) does nothing.
    if (m_laser == nullptr || QThread::currentThread() != this) return;
    m_laser->InitLaser();
    m_laser->AddToWatcher();
    m_readTimer = startTimer(10, Qt::CoarseTimer);
    m_checkTimer = startTimer(100, Qt::CoarseTimer);
}

void QLaserThread::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_readTimer) {
        readLaser();
    } else if (event->timerId() == m_checkTimer) {
        checkLaser();
    }
    QVosThread::timerEvent(event);
}

void QLaserThread::readLaser() {
    if (m_laser) m_laser->ReadLaserData();
}

void QLaserThread::checkLaser() {
    if (m_laser) m_laser->CheckLaserStatus();
}

void QLaserThread::tail() {
    if (m_readTimer != 0) {
        killTimer(m_readTimer);
        m_readTimer = 0;
    }
    if (m_checkTimer != 0) {
        killTimer(m_checkTimer);
        m_checkTimer = 0;
    }
    // A start event not yet delivered must not follow the object back to the main thread.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    deleteLaser();
}

void QLaserThread::deleteLaser() {
    AbstractLaser* laser = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_laserMutex);
        laser = m_laser;
        m_laser = nullptr;
    }
    if (laser == nullptr) return;
    // The destructor joins the start-up threads; cancelled, they end at once.
    laser->CancelStartup();
    delete laser;
}
