#pragma once
// LaserLivoxSdk: a Livox 3-D lidar through the Livox SDK ("livox360"). InitLaser() publishes the SDK's
// version ("livox_version_<location>" = "major-minor-patch"), starts the SDK at the configured host
// address and registers the point callback. The callback (on the SDK's thread) keeps the points of data
// type 1 inside range (0.1 m, max_range) and angle window (both strict) whose tag has none of its low
// six bits set, collects them until point_num points (20000 when 0) have been announced, and reports the
// cloud through the base's cloud reporting (3-D mount, "pcloud").
//
// Status check (fixed exception code 17): level 0 while clouds come within 1000 ms, 1 beyond, and past
// 5000 ms the SDK is stopped and started again (level 2 on success, then the clock restarts).
//
// One Livox lidar per process: the SDK has one callback, and the cloud being filled belongs to the
// process. A second "livox360" lidar is refused with level 5 and a log line. The destructor stops the
// SDK (no callback runs once that returns) before anything of the driver is freed.
//
// Threading: InitLaser, CheckLaserStatus, CloseLaser and the destructor on the worker thread; the
// callback on the SDK's thread. The cloud and counters are touched only by the callback while the SDK
// runs; the worker replaces the cloud only while the SDK is stopped.

#include <string>

#include "libyqLaser/AbstractLaser.h"

struct LivoxLidarEthernetPacket;

class LaserLivoxSdk : public AbstractLaser {
public:
    static constexpr int kExceptionCode = 17;

    LaserLivoxSdk();
    ~LaserLivoxSdk() override;

    void InitLaser() override;
    void ReadLaserData() override {}
    void CheckLaserStatus() override;
    void CloseLaser() override;

    void SendVersion();
    static void PointCloudCallback(unsigned int handle, unsigned char devType, LivoxLidarEthernetPacket* packet,
                                   void* clientData);

    // For tests.
    bool owner() const { return m_owner; }
    // Points announced since the last report.
    static int pendingCount();
    // The last cloud handed to the reporting, in the lidar's frame, line numbers in each point's fourth
    // float.
    static CloudPtr lastReportedCloud();

private:
    void reportLevel(int level);

    std::string m_versionText;
    std::string m_versionKey;
    bool m_owner = false;  // this driver holds the process's SDK
};
