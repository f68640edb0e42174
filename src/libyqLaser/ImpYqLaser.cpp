/*
 * Runs one worker thread per configured lidar and passes lift height, robot state and scan-saving
 * requests from the module bus to their drivers. The constructor registers the configuration
 * parser and the handlers, initialize() turns the parsed records into workers, and a handler walks
 * the shared worker list and reaches each driver through withLaser(). That list is what start,
 * stop and the handlers have in common, so it is touched under its lock alone.
 */
#include "libyqLaser/ImpYqLaser.h"

#include "libyqLaser/LDSVersionReporter.h"

#include <iostream>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserConfig.h"
#include "libyqLaser/QLaserThread.h"
#include "yqCommon/ConfigReader.h"

ImpYqLaser::ImpYqLaser(QString const& name) : framework::ModuleImpl(name) {
    // Registered here because initialize() later asks the reader for the same name and needs the
    // parser in place by then.
    common::ConfigReader::instance().registerParser(name, &laser::parseLaserConfig);
    register_interface("lift_status", &ImpYqLaser::update_lift_status, this);
    register_interface("slitter_height", &ImpYqLaser::update_slitter_height, this);
    register_interface("save_laser_data", &ImpYqLaser::update_save_laser_data, this);
    register_interface("stop_save_laser_data", &ImpYqLaser::update_stop_save_laser_data, this);
    register_interface("loc_state", &ImpYqLaser::update_loc_state, this);
}

ImpYqLaser::~ImpYqLaser() { delete_lasers(); }

int ImpYqLaser::initialize() {
    m_lasersParams.clear();
    common::ConfigReader::instance().getConfigByCode(name(), m_lasersParams);
    create_lasers(m_lasersParams);
    return 0;
}

void ImpYqLaser::uninitialize() {
    delete_lasers();
    // The LDS lidars' version reporter lives as long as the process; its threads stop with the module.
    laser::LDSVersionReporter::stopInstance();
}

void ImpYqLaser::create_lasers(std::vector<laser::tagRobotLasersParams> const& records) {
    for (auto const& record : records) {
        auto* worker = new QLaserThread(record);
        worker->Begin();
        {
            // The lock covers the append only: Begin() has already returned, so handlers are not
            // held up by a starting worker and never meet one that is not started.
            std::unique_lock<std::shared_mutex> lock(m_workersLock);
            m_workers.append(worker);
        }
        // One write, so that the worker's own first line is not cut into it.
        std::cout << ("After create laser thread: " + std::to_string(record.laserLocation) + "\n") << std::flush;
    }
}

void ImpYqLaser::delete_lasers() {
    for (;;) {
        QLaserThread* worker = nullptr;
        {
            std::unique_lock<std::shared_mutex> lock(m_workersLock);
            if (m_workers.isEmpty()) return;
            // Once the worker is off the list no handler can find it, and the write lock is
            // granted only after running handlers have left the list, so the delete below cannot
            // pull a worker from under them.
            worker = m_workers.takeFirst();
        }
        worker->End();
        // Destroyed here rather than through the event loop: the host may unload this library before
        // the event loop would get to a deferred deletion, and the worker's code lives in the library.
        delete worker;
    }
}

void ImpYqLaser::update_lift_status(int height) {
    std::shared_lock<std::shared_mutex> lock(m_workersLock);
    for (QLaserThread* worker : m_workers) {
        worker->withLaser([height](AbstractLaser& laser) { laser.SetLiftHeight(height); });
    }
}

void ImpYqLaser::update_slitter_height(QMap<int, QVariant> const& values) {
    // A missing key gives an invalid QVariant, which converts to 0, so height 0 is then sent. A
    // raw 1239 becomes 123.9 and is sent as 123.
    double const raw = values.value(34).toDouble();
    update_lift_status(static_cast<int>(raw / 10.0));
}

void ImpYqLaser::update_save_laser_data(int location) {
    std::shared_lock<std::shared_mutex> lock(m_workersLock);
    for (QLaserThread* worker : m_workers) {
        // Keeps walking after a match, since several workers may carry the same location.
        if (worker->params().laserLocation != location) continue;
        worker->withLaser([](AbstractLaser& laser) { laser.SetSaveScan(true); });
    }
}

void ImpYqLaser::update_stop_save_laser_data(int location) {
    std::shared_lock<std::shared_mutex> lock(m_workersLock);
    for (QLaserThread* worker : m_workers) {
        if (worker->params().laserLocation != location) continue;
        worker->withLaser([](AbstractLaser& laser) { laser.SetSaveScan(false); });
    }
}

void ImpYqLaser::update_loc_state(algo::RobotState const& state) {
    std::shared_lock<std::shared_mutex> lock(m_workersLock);
    for (QLaserThread* worker : m_workers) {
        worker->withLaser([&state](AbstractLaser& laser) { laser.SetRobotState(state); });
    }
}

int ImpYqLaser::workerCount() const {
    std::shared_lock<std::shared_mutex> lock(m_workersLock);
    return m_workers.size();
}

int ImpYqLaser::driverCount() const {
    std::shared_lock<std::shared_mutex> lock(m_workersLock);
    int n = 0;
    for (QLaserThread* worker : m_workers) n += worker->hasLaser() ? 1 : 0;
    return n;
}
