#pragma once
// calibration::Sensor3DExtriCalibration (commands 1815 single, 1816 joint): the mounting pose of a 3-D
// sensor (a 3-D lidar, or a depth camera when no lidar has the location). It collects 50 clouds of the
// task's location on "pcloud", keeps the points inside the crop box and outside the robot's body
// (enlarged by 0.05 m), re-expresses them with the configured extrinsics (the clouds were made with the
// cached ones: M = config * cached^-1) and solves: the floor (height, pitch, roll) or two walls against
// the 2-D lidar named by the task parameter "joint_location" (all six values). The result goes into the
// installation file: a lidar's "pose3d" (or "pose3d" + axis letters for another order), in degrees; a
// depth camera's "install_*" keys. The robot never moves.
//
// Sound additions: the solve runs as a background job within the task's 60000 ms, so a cancel acts;
// rotation orders that do not name each axis once, or lack the axis a fix keeps, are refused in SetTask;
// "ori.log" holds the raw clouds of the first ori_log_frames frames only (5 by default) and "all.log"
// the one mapped record; a result that no section stores fails with the values logged; a
// "joint_location" that is not an integer fails like a missing one.
//
// States: constructed -> SetTask (failed, or collecting) -> 50 clouds -> solving (job) -> [joint: waits
// for a scan before the job] -> finished 0 or 1; cancel -> 99; more than 60000 ms -> 1.
//
// Threading: UpdatePointCloud and UpdateLaser on the publishers' threads, under buffer_mutex_ and gated
// by collecting_ (set last in SetTask); the solve on the job thread with copies of its inputs; the rest
// on the calibration worker's thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/point_cloud_item.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/sensor_3d_extri_calibration/extrinsic_solve.h"

namespace calibration {

struct Sensor3DCalibrationParams {
    int location{-1};
    double calib_minx{-1.0};
    double calib_maxx{1.0};
    double calib_miny{-1.0};
    double calib_maxy{1.0};
    double calib_minz{-0.3};
    double calib_maxz{0.3};
    bool use_boundary{false};
    bool fix_pitch{false};
    bool fix_roll{false};
    int ori_log_frames{5};  // raw clouds written to "ori.log"
};

// One record per section whose name begins with "Sensor3DExtriCalibration", in section-name order; keys
// as the field names (with or without a "params." prefix); a text that is no number reads 0. Always true.
bool ParseParams(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out);

class Sensor3DExtriCalibration : public AbstractCalibration {
public:
    static constexpr int kFrames = 50;
    static constexpr std::uint64_t kTimeoutMs = 60000;

    Sensor3DExtriCalibration();
    ~Sensor3DExtriCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdatePointCloud(algo::PointCloudItem const& cloud);
    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan);
    // Writes the extrinsics into every matching section of the installation file; false, with the
    // values logged, when none stores them.
    bool SetExtrinsics(std::array<double, 6> const& extrinsics);

    Sensor3DCalibrationParams const& params() const { return params_; }
    std::array<double, 6> const& extrinsics() const { return extrinsics_; }
    std::array<int, 3> const& axis_type() const { return axis_type_; }
    int frame_count() const { return frame_count_; }
    std::string const& log_dir() const { return log_dir_; }
    int sensor_type() const { return sensor_type_; }
    std::array<double, 6> crop_box() const { return {min_x_, max_x_, min_y_, max_y_, min_z_, max_z_}; }
    // Seeds the segmentation of the solve (tests); unset: the system random device.
    void SetSeedSource(sensor3d::SeedSource source) { seed_source_ = std::move(source); }

private:
    bool ReadSensor();
    void Collect(algo::PointCloudItem const& cloud);
    void StartSolve(std::vector<algo::point<double>> lidar);
    void FinishSolve();

    Sensor3DCalibrationParams params_;
    std::mutex buffer_mutex_;
    algo::PointCloudItem cloud_;              // guarded by buffer_mutex_
    bool cloud_updated_ = false;              // guarded by buffer_mutex_
    std::shared_ptr<algo::LaserItem> laser_;  // guarded by buffer_mutex_
    bool laser_updated_ = false;              // guarded by buffer_mutex_
    stTask task_;
    std::array<double, 6> extrinsics_{};
    std::array<double, 6> cached_extrinsics_{};
    // Written by the job, read after it returned; shared with the job so that a job still running when
    // the procedure is destroyed (the base joins it only then) writes into memory of its own.
    std::shared_ptr<std::array<double, 6>> solved_;
    int frame_count_ = 0;
    std::vector<Eigen::Vector3d> cloud_points_;
    std::array<int, 3> axis_type_{{2, 1, 0}};
    std::atomic<bool> collecting_{false};
    std::uint64_t start_time_ = 0;
    algo::RobotShapeRect body_shape_;
    std::string log_dir_;
    std::string robot_type_;
    double max_x_ = 0, max_y_ = 0, max_z_ = 0, min_x_ = 0, min_y_ = 0, min_z_ = 0;
    int joint_location_ = 0;
    int sensor_type_ = 0;  // 0 lidar, 1 depth camera
    bool mapped_ = false;
    bool solving_ = false;
    sensor3d::SeedSource seed_source_;
    LogLimiter wait_log_;
};

}  // namespace calibration
