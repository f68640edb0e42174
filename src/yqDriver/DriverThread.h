#pragma once
// DriverThread: the worker of one vehicle-controller link. On its own thread it builds the link endpoint
// (DeviceMaster), so that the endpoint's sockets and signal connections belong to the worker's event
// loop, and drives its two periodic outputs: the pose datagram every 50 ms and the CAN pose frames every
// 100 ms.
//
// States (QVosThread, event-loop mode): constructed (no endpoint) -> Begin(): enter() starts both timers
// and builds the endpoint -> event loop -> End(): tail() stops the timers and releases the endpoint on
// the worker thread, after waiting until no bus handler still holds it.
//
// Threading: link() may be called from any thread; it hands out a shared reference under m_linkMutex,
// which a handler keeps for the duration of its call. Everything else runs on the worker thread.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "libyqLogger/QVosThread.h"
#include "yqCommon/config/tagRobotDriverParams.h"
#include "yqDriver/DeviceMaster.h"

class QTimerEvent;

namespace driver {

// How the worker builds its endpoint; tests replace the listen port and the endpoint's sources.
class LaserOdomMatcher;

struct DriverThreadOptions {
    // The defaults: listen port 8001, the system's sources, the navigation library's laser odometry.
    DriverThreadOptions();

    QString listenPort = QStringLiteral("8001");
    DeviceMasterSources sources = DeviceMasterSources::system();
    // The laser odometry's matcher for chassis kind 6: the navigation library's laser odometry (driver
    // profile) by default; tests put a scripted one here. Empty: kind 6 publishes no odometry.
    std::function<std::unique_ptr<LaserOdomMatcher>()> laserOdomMatcher;

    // The defaults, with the listen port taken from the environment variable YQ_DRIVER_LISTEN_PORT when
    // it holds a port from 1 to 65534 (so that tests of the whole host on one machine need not share
    // 8001); the configuration never moves it.
    static DriverThreadOptions fromEnvironment();
};

class DriverThread : public QVosThread {
public:
    explicit DriverThread(tagRobotDriverParams const& params, DriverThreadOptions options = DriverThreadOptions());
    ~DriverThread() override;

    // The endpoint, or null before enter() and after tail().
    std::shared_ptr<DeviceMaster> link() const;
    tagRobotDriverParams const& params() const { return m_params; }

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void createPort();
    void deletePort();

    tagRobotDriverParams m_params;
    DriverThreadOptions m_options;
    int m_poseTimer = 0;
    int m_canTimer = 0;
    mutable std::mutex m_linkMutex;
    std::shared_ptr<DeviceMaster> m_link;  // guarded by m_linkMutex
};

}  // namespace driver
