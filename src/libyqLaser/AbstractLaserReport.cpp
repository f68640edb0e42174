// The reporting operations of AbstractLaser: the only way a scan leaves the lidar module.

#include "libyqLaser/AbstractLaser.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <sstream>
#include <utility>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/point_cloud_item.h"
#include "yqFramework/ModuleImpl.h"

namespace {

// p' = M * (x, y, z, 1) with M column-major.
pcl::PointXYZ transformed(AbstractLaser::Matrix4 const& m, double x, double y, double z) {
    // Entries 12 to 14 are the translation in metres: an identity matrix with m[14] = 0.3 turns
    // (1, 2, 0) into (1, 2, 0.3). The sums run in double and are narrowed to float only at the
    // end.
    return pcl::PointXYZ(static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
                         static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
                         static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14]));
}

// Call it after the last point is added, since the width is taken from the point count. Height 1
// marks an unorganised cloud in PCL.
void finishCloud(pcl::PointCloud<pcl::PointXYZ>& cloud) {
    cloud.width = static_cast<std::uint32_t>(cloud.points.size());
    cloud.height = 1;
    cloud.is_dense = true;
}

}  // namespace

void AbstractLaser::ReportLaserData(algo::LaserScan& scan) {
    // One zero per point keeps the two vectors parallel, as the published item pairs them by
    // index.
    std::vector<double> intensities(scan.size(), 0.0);
    ReportLaserData(scan, intensities);
}

void AbstractLaser::ReportLaserData(algo::LaserScan& scan, std::vector<double>& intensities) {
    ReportLaserData(scan, intensities, m_params.laserLocation);
}

void AbstractLaser::ReportLaserData(algo::LaserScan& scan, std::vector<double>& intensities, int location) {
    ReportLaserData(scan, intensities, location, NowMs());
}

void AbstractLaser::ReportLaserData(algo::LaserScan& scan, std::vector<double>& intensities, int location,
                                    std::uint64_t timestamp) {
    // The argument decides, not m_params.laserLocation; 0 still counts as a planar lidar. The
    // cloud branch drops the intensities.
    if (location >= 0) {
        PublishScan(scan, intensities, location, timestamp);
    } else {
        PublishCloud(scan, location, timestamp);
    }
}

void AbstractLaser::PublishScan(algo::LaserScan& scan, std::vector<double>& intensities, int location,
                                std::uint64_t timestamp) {
    algo::LaserScan points = std::move(scan);
    std::vector<double> values = std::move(intensities);
    // A moved-from vector is valid but its content is unspecified; clearing makes sure the driver
    // gets both vectors back empty and can refill them.
    scan.clear();
    intensities.clear();
    // Every scan passes here; a debug line, not an error, so that normal operation does not flood the
    // error log.
    Log(common::debug, "send_laser");

    auto item = std::make_shared<algo::LaserItem>();
    item->location = location;
    item->timestamp = timestamp;
    item->scan = std::move(points);
    item->intensity = std::move(values);
    item->scan.shrink_to_fit();
    item->intensity.shrink_to_fit();
    // The dump and the storage below read this same shared item after the receivers have run, so a
    // change made by a receiver would show up there.
    framework::ModuleImpl::call(YQ_SENDER, std::string("laser"), item);

    // Read once per scan, so a switch from another thread takes effect with a whole scan and never
    // between its two lines.
    if (m_saveScan.load()) {
        // "Scan: x1 y1 x2 y2 ... xn yn" and "Intensity: i1 ... in", six significant digits.
        std::ostringstream os;
        os << "Scan: ";
        char const* sep = "";
        for (auto const& p : item->scan) {
            os << sep << p.x << ' ' << p.y;
            sep = " ";
        }
        Log(common::info, os.str());
        std::ostringstream is;
        is << "Intensity: ";
        sep = "";
        for (double v : item->intensity) {
            is << sep << v;
            sep = " ";
        }
        Log(common::info, is.str());
    }

    int const mode = m_params.save_db_mode;
    if (mode > 0) {
        std::string key = "laser" + std::to_string(location);
        std::string value;
        // A failed conversion may leave partial text; it is replaced by an empty string, which is
        // still sent under the key.
        if (!JsonMaker::Maker::ObjectToJson(*item, value)) value.clear();
        // Mode 1 sends false as the last argument and mode 2 sends true; other modes send nothing.
        if (mode == 1 || mode == 2) {
            framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), key, value, mode == 2);
        }
    }

    // Restarted after the bus calls, so time spent in receivers does not count as silence of the
    // lidar.
    m_timeLastLaser.restart();
    FeedDog();
}

void AbstractLaser::PublishCloud(algo::LaserScan const& scan, int location, std::uint64_t timestamp) {
    // Works on a copy: adding the height to m_mount3d itself would pile it up with every scan.
    Matrix4 mount = m_mount3d;
    if (m_params.is_height_change) {
        int height = 0;
        // A lidar riding on the lift has no known height before the first lift report: nothing is
        // published and the watchdog is not fed until then.
        if (!GetLiftHeight(height)) return;
        // Millimetres to metres on the z translation: a lift at 250 raises the points by 0.25.
        mount[14] += height / 1000.0;
    }
    auto cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    cloud->points.reserve(scan.size());
    // A planar scan has no height of its own, so z is 0 in the lidar frame and the mounting
    // supplies the rest.
    for (auto const& p : scan) cloud->points.push_back(transformed(mount, p.x, p.y, 0.0));
    finishCloud(*cloud);
    algo::PointCloudItem item;
    item.location = location;
    item.timestamp = timestamp;
    item.cloud = std::move(cloud);
    framework::ModuleImpl::call(YQ_SENDER, std::string("pcloud"), item);
    m_timeLastLaser.restart();
    FeedDog();
}

void AbstractLaser::ReportLaserData(CloudPtr const& input) {
    auto cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    // A null pointer still publishes an empty cloud, restarts the timer and feeds the watchdog.
    // The lift height is not applied on this path.
    if (input) {
        cloud->points.reserve(input->points.size());
        for (auto const& p : input->points) cloud->points.push_back(transformed(m_mount3d, p.x, p.y, p.z));
    }
    finishCloud(*cloud);
    algo::PointCloudItem item;
    item.location = m_params.laserLocation;
    item.timestamp = NowMs();
    item.cloud = std::move(cloud);
    framework::ModuleImpl::call(YQ_SENDER, std::string("pcloud"), item);
    m_timeLastLaser.restart();
    FeedDog();
}

void AbstractLaser::ReportLaserData(algo::LaserData&& data) {
    algo::LaserData raw = std::move(data);
    raw.location = m_params.laserLocation;
    raw.timestamp = NowMs();
    double yaw = 0;
    if (m_params.laserLocation >= 0) {
        yaw = m_params.laserPose.theta;
    } else {
        for (int i = 0; i < 3; ++i) {
            // The angle belonging to axis i sits at pose3d[i + 3], so a 2 at index 1 selects
            // pose3d[4]. If several entries are 2 the last wins; with none, or with too short a
            // pose, the yaw stays 0.
            if (m_params.pose3d_axis[i] == 2 && static_cast<std::size_t>(i + 3) < m_params.pose3d.size()) {
                yaw = m_params.pose3d[i + 3];
            }
        }
    }
    // Both sources hold radians: 1.5708 is published as about 90 degrees.
    raw.yaw = yaw * algo::kRadToDeg;
    framework::ModuleImpl::call(YQ_SENDER, std::string("origin_laser"), raw);
    m_timeLastLaser.restart();
    FeedDog();
}

// Carries no intensities and leaves m_timeLastLaser alone, so a driver sending only these scans
// would still look silent.
void AbstractLaser::ReportCompleteLaserData(algo::LaserScan& scan) {
    auto item = std::make_shared<algo::LaserItem>();
    item->location = m_params.laserLocation;
    item->timestamp = NowMs();
    item->scan = std::move(scan);
    scan.clear();
    framework::ModuleImpl::call(YQ_SENDER, std::string("complete_laser"), item);
}
