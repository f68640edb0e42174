#pragma once
// calibration::FixedNoiseCalibration (command 1819): records the fixed noise of one 3-D obstacle
// sensor. It switches the depth camera of the task's location on ("control_dcamera" (L, true)),
// gathers the points it reports on "obstacle3d" for at most 500 clouds or 30000 ms of the calibration
// clock, keeps the first point of every occupied voxel and writes them to the data root's
// "params/fixed_noise_" + L + ".bin" (text: "index x y z" per line). The robot never moves.
//
// Sound additions: a voxel size of 0 or less (or not a number) is refused; non-finite points are
// skipped; the file is written atomically (temporary file and rename) and a failed write fails the task;
// the depth camera is switched off at every end: success, failure, cancel (next Process or the
// destructor), once.
//
// States: constructed -> SetTask (failed, or camera on and collecting) -> finished 0 after the 500th
// cloud or the time limit, or 1 when the file cannot be written; cancel -> 99.
//
// Threading: UpdateObstaclePoints on the publisher's thread, under cloud_mutex_; the rest on the
// calibration worker's thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "algo/foundation/point_cloud_item.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/sensor_records.h"

namespace calibration {

struct FixedNoiseCalibrationParams {};

namespace fixed_noise {
// Stores an empty FixedNoiseCalibrationParams; always true.
bool ParseParmas(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);
}  // namespace fixed_noise

// Voxel key of a point: lroundf of each coordinate over the voxel size, combined as
// gx * 2^42 + gy * 2^21 + gz in wrapping unsigned 64-bit arithmetic.
std::uint64_t FixedNoiseVoxelKey(float x, float y, float z, float voxel_size);

// The voxel table: key -> first point seen in the voxel. The key is its own hash.
struct FixedNoiseKeyHash {
    std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(key); }
};
using FixedNoiseTable = std::unordered_map<std::uint64_t, std::array<float, 3>, FixedNoiseKeyHash>;

// The file text of a table: "index x y z\n" per entry in the table's order, default stream format.
std::string FixedNoiseFileText(FixedNoiseTable const& table);

// Full path of the location's file under the data root's params folder; empty without a data root.
std::string FixedNoiseFilePath(int location);

class FixedNoiseCalibration : public AbstractCalibration {
public:
    static constexpr int kMaxClouds = 500;
    static constexpr std::uint64_t kMaxDurationMs = 30000;

    FixedNoiseCalibration();
    ~FixedNoiseCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateObstaclePoints(algo::PointCloudItem const& item);
    // Writes the table; false, with the reason logged, when the file cannot be written.
    bool SaveCalibrationResult();

    FixedNoiseTable const& table() const { return table_; }
    int cloud_count() const { return cloud_count_; }
    float voxel_size() const { return voxel_size_; }

private:
    void SwitchCamera(bool on);
    void FailAndSwitchOff(std::string const& reason);

    std::mutex cloud_mutex_;
    algo::PointCloudItem newest_;  // guarded by cloud_mutex_
    bool has_new_ = false;         // guarded by cloud_mutex_
    bool accepting_ = false;       // guarded by cloud_mutex_: set by a successful SetTask
    std::uint64_t start_ms_ = 0;
    FixedNoiseTable table_;
    int cloud_count_ = 0;
    float voxel_size_ = 0.1f;
    bool camera_on_ = false;
};

}  // namespace calibration
