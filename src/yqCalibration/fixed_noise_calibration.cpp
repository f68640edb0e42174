// FixedNoiseCalibration: depth-camera switch, voxel table of the obstacle points and the noise file.

#include "yqCalibration/fixed_noise_calibration.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {
namespace {

// Collects obstacle points of one depth camera into a voxel table and writes that table to a text
// file. SetTask picks the voxel size for the location, opens the intake and then switches the
// camera on. The publisher's thread leaves the newest cloud in a one-place slot under
// cloud_mutex_; Process empties the slot, adds the points to the table and, at the cloud or time
// limit, closes the intake, saves and switches the camera off. The table and the counters belong
// to the worker and need no lock.
constexpr char kFixedNoiseName[] = "FixedNoiseCalibration";
constexpr int kCmdFixedNoise = 1819;

char const* FixedNoiseClassName() { return kFixedNoiseName; }
framework::ModuleImpl* CreateFixedNoise(QString const&) { return new FixedNoiseCalibration(); }
CalibrationRegistrar const fixed_noise_registrar(&FixedNoiseClassName, &CreateFixedNoise, {kCmdFixedNoise});

}  // namespace

namespace fixed_noise {
bool ParseParmas(QString const&, QMap<QString, QVariant> const&, VosVariant& out) {
    out = VosVariant(FixedNoiseCalibrationParams());
    return true;
}
}  // namespace fixed_noise

std::uint64_t FixedNoiseVoxelKey(float x, float y, float z, float voxel_size) {
    // Rounding to the nearest index centres a voxel on a multiple of the size: with 0.1, x = 0.26
    // and x = 0.31 both give index 3. The step through int64 keeps the sign, so index -1 becomes
    // 2^64 - 1.
    auto const gx = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lroundf(x / voxel_size)));
    auto const gy = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lroundf(y / voxel_size)));
    auto const gz = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lroundf(z / voxel_size)));
    // Negative indices act as subtraction in the wrapping sum: indices (0, 1, -1) give 2^21 - 1.
    // Keys stay distinct while each index lies between -2^20 and 2^20 - 1.
    return gx * (std::uint64_t(1) << 42) + gy * (std::uint64_t(1) << 21) + gz;
}

std::string FixedNoiseFileText(FixedNoiseTable const& table) {
    std::ostringstream out;
    std::size_t index = 0;
    for (auto const& entry : table) {
        out << index++ << ' ' << static_cast<double>(entry.second[0]) << ' ' << static_cast<double>(entry.second[1])
            << ' ' << static_cast<double>(entry.second[2]) << '\n';
    }
    return out.str();
}

std::string FixedNoiseFilePath(int location) {
    std::string const folder = common::dataFolder("params");
    if (folder.empty()) return std::string();
    return folder + "fixed_noise_" + std::to_string(location) + ".bin";
}

FixedNoiseCalibration::FixedNoiseCalibration() : AbstractCalibration(QString::fromLatin1(kFixedNoiseName)) {
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QString::fromLatin1(kFixedNoiseName), &fixed_noise::ParseParmas);
    FixedNoiseCalibrationParams params;
    reader.getConfigByCode(QString::fromLatin1(kFixedNoiseName), params);
    CalibLog(common::info, "FixedNoiseCalibrationParams {\n}\n");
    register_interface("obstacle3d", &FixedNoiseCalibration::UpdateObstaclePoints, this);
}

FixedNoiseCalibration::~FixedNoiseCalibration() { SwitchCamera(false); }

void FixedNoiseCalibration::SwitchCamera(bool on) {
    // Switched off once, and only what this task switched on.
    if (!on && !camera_on_) return;
    camera_on_ = on;
    // The call addresses the camera by location_, so location_ must keep its value between
    // switching on and switching off.
    framework::ModuleImpl::call(YQ_SENDER, "control_dcamera", static_cast<int>(location_), on);
}

void FixedNoiseCalibration::FailAndSwitchOff(std::string const& reason) {
    {
        std::lock_guard<std::mutex> lock(cloud_mutex_);
        accepting_ = false;
    }
    Fail(reason);
    SwitchCamera(false);
}

void FixedNoiseCalibration::UpdateObstaclePoints(algo::PointCloudItem const& item) {
    std::lock_guard<std::mutex> lock(cloud_mutex_);
    if (!accepting_ || item.location != location_) return;
    // An item the worker has not yet taken is replaced, so cloud_count_ counts the clouds taken,
    // not the clouds published.
    newest_ = item;
    has_new_ = true;
}

void FixedNoiseCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

void FixedNoiseCalibration::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    if (location_ == -100) {
        Fail("标定任务没有指定需要标定的传感器的location!!!");
        return;
    }
    std::vector<CloudProcessorParams> processors;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("CloudProcessor"), processors) != 0) {
        Fail("获取点云处理参数列表失败!!!");
        return;
    }
    for (auto const& entry : processors) {
        // The first record of the location decides; later records with the same location are not
        // looked at.
        if (entry.location != location_) continue;
        // The negated comparison also catches NaN. Infinity is refused as well, since it would put
        // every finite point into voxel 0.
        if (!(entry.voxel_size > 0.0f) || !std::isfinite(entry.voxel_size)) {
            // A zero size divides by zero and a negative one mirrors every key: no table to trust.
            std::ostringstream why;
            why << "location为" << location_ << "的点云处理参数voxel_size无效: " << entry.voxel_size;
            Fail(why.str());
            return;
        }
        voxel_size_ = entry.voxel_size;
        std::ostringstream line;
        line << "voxel_size = " << voxel_size_;
        CalibLog(common::info, line.str());
        {
            // The intake opens before the camera is switched on, so the first cloud it reports is
            // not turned away. Clearing has_new_ discards an earlier flag.
            std::lock_guard<std::mutex> lock(cloud_mutex_);
            has_new_ = false;
            accepting_ = true;
        }
        SwitchCamera(true);
        // The time limit runs from here, after the switch call has returned.
        start_ms_ = CalibNowMs();
        return;
    }
    Fail("无法找到location为" + std::to_string(location_) + "的点云处理参数!!!");
}

void FixedNoiseCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) {
        // A cancel ends here (or in the destructor): the camera goes off with it.
        SwitchCamera(false);
        return;
    }
    algo::PointCloudItem item;
    bool got = false;
    {
        // The item is moved out of the slot under the lock and evaluated after it is released, so
        // the publisher does not wait for the table work.
        std::lock_guard<std::mutex> lock(cloud_mutex_);
        if (has_new_) {
            item = newest_;
            newest_ = algo::PointCloudItem();
            has_new_ = false;
            got = true;
        }
    }
    if (got) {
        // An item without a cloud still counts towards kMaxClouds.
        ++cloud_count_;
        if (item.cloud) {
            for (pcl::PointXYZ const& p : item.cloud->points) {
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
                // emplace leaves an existing entry alone, which is what keeps the first point of a
                // voxel.
                table_.emplace(FixedNoiseVoxelKey(p.x, p.y, p.z, voxel_size_), std::array<float, 3>{p.x, p.y, p.z});
            }
        }
    }
    std::uint64_t const elapsed = CalibNowMs() - start_ms_;
    // Collecting goes on while both limits hold; an elapsed time of exactly 30000 ms still
    // continues.
    if (cloud_count_ < kMaxClouds && elapsed <= kMaxDurationMs) return;
    {
        std::lock_guard<std::mutex> lock(cloud_mutex_);
        accepting_ = false;
    }
    if (!SaveCalibrationResult()) {
        FailAndSwitchOff("固定噪声文件写入失败, 标定失败!!!");
        return;
    }
    SwitchCamera(false);
    finish_type_ = CALIBRATION_SUCCESS;
}

bool FixedNoiseCalibration::SaveCalibrationResult() {
    std::string const path = FixedNoiseFilePath(location_);
    // This text is logged when the path is empty, because the short circuit below then skips the
    // write that would set a reason.
    std::string error = "no data root";
    if (path.empty() || !common::writeFileAtomically(path, FixedNoiseFileText(table_), &error)) {
        CalibLog(common::error, "写入固定噪声文件失败: " + path + ": " + error, Echo::kRed);
        return false;
    }
    std::ostringstream line;
    line << "固定噪声文件: " << path << ", voxels: " << table_.size() << ", clouds: " << cloud_count_;
    CalibLog(common::info, line.str());
    return true;
}

}  // namespace calibration
