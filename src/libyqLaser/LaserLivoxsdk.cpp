/*
 * Fills one process-wide cloud from the Livox SDK's point callback and reports it once enough
 * points have been announced. InitLaser() claims the SDK for this driver through g_owner before it
 * touches anything shared, then starts the SDK and passes itself as the callback's client data.
 * The callback finds its driver and parameters through that pointer. The status check restarts the
 * SDK after a long silence, and the claim lasts until the destructor.
 */
#include "libyqLaser/LaserLivoxsdk.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <atomic>
#include <mutex>
#include <cmath>
#include <cstring>

#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"
#include "livox_sdk/livox_lidar_sdk.h"
#include "yqFramework/ModuleImpl.h"

namespace {

// The process's point callback state: touched by the callback while the SDK runs and by the owning
// driver only while it is stopped.
std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> g_cloud;
// Counts the points the packets announce, not those that pass the filter, so a reported cloud may
// hold fewer points than the limit.
std::atomic<int> g_count{0};  // atomic: tests read it from their own thread
std::atomic<LaserLivoxSdk*> g_owner{nullptr};
std::mutex g_lastMutex;
std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> g_last;  // guarded by g_lastMutex

std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> emptyCloud() {
    auto c = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    c->width = 0;
    c->height = 0;
    c->is_dense = true;
    return c;
}

AbstractLaser* createLivox() { return new LaserLivoxSdk(); }

}  // namespace

static laser::LaserRegister LaserLivoxSdkRegister(laser::protocol::kLivox360, &createLivox);

LaserLivoxSdk::LaserLivoxSdk() = default;

// The order matters: the SDK is stopped first, then the callback is removed, and the claim is
// given up last, so another driver can take the SDK only when this one has let go of it. A refused
// driver skips all this and leaves the owner's SDK running.
LaserLivoxSdk::~LaserLivoxSdk() {
    if (m_owner) {
        // No callback may reach this driver once it is gone.
        LivoxLidarSdkUninit();
        SetLivoxLidarPointCloudCallBack(nullptr, nullptr);
        g_owner.store(nullptr);
    }
}

int LaserLivoxSdk::pendingCount() { return g_count.load(); }

AbstractLaser::CloudPtr LaserLivoxSdk::lastReportedCloud() {
    // The lock covers the copying of the pointer, not the points behind it. The result is null
    // until a first cloud has been reported.
    std::lock_guard<std::mutex> lock(g_lastMutex);
    return g_last;
}

void LaserLivoxSdk::reportLevel(int level) {
    int code = kExceptionCode;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

void LaserLivoxSdk::InitLaser() {
    LaserLivoxSdk* expected = nullptr;
    // The exchange succeeds for one driver only, as g_owner must still be null. A driver that
    // already holds the SDK skips it, so InitLaser() can be called again on the same object.
    if (!m_owner && !g_owner.compare_exchange_strong(expected, this)) {
        Log(common::error, "A second livox360 lidar in one process is refused: the Livox SDK serves one lidar");
        reportLevel(laser::LASER_EXC_START_FAILED);
        return;
    }
    m_owner = true;
    Log(common::info, "m_params.host_name.c_str():" + m_params.host_name);
    LivoxLidarSdkVer version{0, 0, 0};
    GetLivoxLidarSdkVer(&version);
    m_versionText = std::to_string(version.major) + "-" + std::to_string(version.minor) + "-" +
                    std::to_string(version.patch);
    m_versionKey = "livox_version_" + std::to_string(m_params.laserLocation);
    // A fresh cloud before the SDK can deliver (the point count carries on).
    g_cloud = emptyCloud();
    if (!LivoxLidarSdkInit(nullptr, m_params.host_name.c_str(), nullptr)) {
        Log(common::info, "Livox Init Failed");
        LivoxLidarSdkUninit();
    }
    SendVersion();
    Log(common::info, "Laser livox sdk Init ok");
    SetLivoxLidarPointCloudCallBack(&LaserLivoxSdk::PointCloudCallback, this);
}

void LaserLivoxSdk::SendVersion() {
    // Both texts are set by InitLaser(); a call before that only logs an error.
    if (m_versionKey.empty() || m_versionText.empty()) {
        Log(common::info, "sendVersion error");
        return;
    }
    Log(common::info, "sendVersion success");
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), m_versionKey, m_versionText);
}

void LaserLivoxSdk::CloseLaser() {
    // The claim on the SDK is kept, so a closed driver can be initialised again while other
    // drivers stay refused.
    if (m_owner) LivoxLidarSdkUninit();
}

void LaserLivoxSdk::PointCloudCallback(unsigned int /*handle*/, unsigned char devType,
                                       LivoxLidarEthernetPacket* packet, void* clientData) {
    auto* self = static_cast<LaserLivoxSdk*>(clientData);
    if (self == nullptr || packet == nullptr) return;
    if (!g_cloud) g_cloud = emptyCloud();
    int const divisor = devType == 10 ? 6 : devType == 9 ? 4 : 1;
    laser::tagRobotLasersParams const& params = self->m_params;
    int const maxCount = params.point_num != 0 ? params.point_num : 20000;
    int take = packet->dot_num;
    int const old = g_count.load();
    int const now = old + packet->dot_num;
    g_count.store(now);
    // The last packet of a cloud is cut at the limit: with a limit of 20000, 19968 points counted
    // and 96 announced, take is 32. The other 64 are not carried into the next cloud.
    if (now >= maxCount) take = maxCount - old;
    if (packet->data_type == 1) {
        for (int i = 0; i < take; ++i) {
            LivoxLidarCartesianHighRawPoint point;
            // Copied out because the packet's data is a byte buffer that need not be aligned for
            // the point type. The coordinates are in millimetres: 1500 becomes 1.5 m.
            std::memcpy(&point, packet->data + static_cast<std::size_t>(i) * sizeof point, sizeof point);
            float const x = static_cast<float>(point.x / 1000.0);
            float const y = static_cast<float>(point.y / 1000.0);
            float const z = static_cast<float>(point.z / 1000.0);
            double const r = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                       static_cast<double>(z) * z);
            float const a = std::atan2(y, x);
            if (!(r < params.max_range && r > 0.1 && a < params.max_angle && a > params.min_angle &&
                  (point.tag & 0x3F) == 0)) {
                continue;
            }
            pcl::PointXYZ p(x, y, z);
            p.data[3] = static_cast<float>(i % divisor);  // the line number
            g_cloud->points.push_back(p);
            g_cloud->width = static_cast<std::uint32_t>(g_cloud->points.size());
            g_cloud->height = 1;
        }
        if (now >= maxCount) {
            // Kept before the report, so whoever sees the report reads this cloud as the last one.
            {
                std::lock_guard<std::mutex> lock(g_lastMutex);
                g_last = g_cloud;
            }
            self->ReportLaserData(g_cloud);
            // A new cloud is needed, not a cleared one: g_last still shares the reported cloud,
            // and appending to it would change what readers hold.
            g_cloud = emptyCloud();
            g_count.store(0);
        }
    }
}

void LaserLivoxSdk::CheckLaserStatus() {
    // A refused driver stays silent here, otherwise it would restart the SDK under the driver that
    // owns it.
    if (!m_owner) return;
    if (m_timeLastLaser.elapsed() <= 1000) {
        reportLevel(laser::LASER_EXC_NORMAL);
        return;
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    if (m_timeLastLaser.elapsed() > 5000) {
        Log(common::info, "Livox timeout LivoxLidarSdkUninit ");
        LivoxLidarSdkUninit();
        Log(common::info, "Livox timeout begin connect ");
        if (LivoxLidarSdkInit(nullptr, m_params.host_name.c_str(), nullptr)) {
            SetLivoxLidarPointCloudCallBack(&LaserLivoxSdk::PointCloudCallback, this);
            Log(common::info, "Livox Init Success  connect ");
            reportLevel(laser::LASER_EXC_RECONNECT);
            // The restart gives the new session another 5000 ms to deliver. After a failed start
            // the clock runs on, so the next check tries again.
            m_timeLastLaser.restart();
        } else {
            Log(common::info, "Livox timeout Init connect Failed");
            LivoxLidarSdkUninit();
            reportLevel(laser::LASER_EXC_TIMEOUT);
        }
    }
}
