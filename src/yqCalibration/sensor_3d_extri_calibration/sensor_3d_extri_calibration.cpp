// Sensor3DExtriCalibration: configuration, collection, re-expression, the background solve and the
// write of the result.

#include "yqCalibration/sensor_3d_extri_calibration/sensor_3d_extri_calibration.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <QDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "yqCalibration/InstallFile.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/TaskParams.h"
#include "yqCalibration/laser_external_calibration.h"
#include "yqCalibration/sensor_records.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {
namespace {

constexpr char kSensor3DName[] = "Sensor3DExtriCalibration";
constexpr int kCmdSensor3DSingle = 1815;
constexpr int kCmdSensor3DJoint = 1816;
constexpr double kSensor3DRadToDeg = 57.295779513082;
constexpr double kBodyMargin = 0.05;  // m

char const* Sensor3DClassName() { return kSensor3DName; }
framework::ModuleImpl* CreateSensor3D(QString const&) { return new Sensor3DExtriCalibration(); }
// A namespace-scope object, so its constructor runs during static initialisation; it hands over
// the name function, the factory and the two commands that SetTask accepts.
CalibrationRegistrar const sensor3d_registrar(&Sensor3DClassName, &CreateSensor3D,
                                              {kCmdSensor3DSingle, kCmdSensor3DJoint});

// Uses the stream's default six significant digits, so 1.23456789 reads 1.23457. It serves log and
// failure messages; the pose text for the installation file goes through Sensor3DFixed instead.
std::string Sensor3DText(std::vector<double> const& values) {
    std::ostringstream out;
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
    return out.str();
}

std::string Sensor3DText(std::array<double, 6> const& e) {
    return Sensor3DText(std::vector<double>(e.begin(), e.end()));
}

std::string Sensor3DText(std::array<int, 3> const& a) { return Sensor3DText(std::vector<double>(a.begin(), a.end())); }

// A section's value by field name, also under a "params." prefix; invalid when absent.
QVariant Sensor3DValue(QMap<QString, QVariant> const& section, char const* key) {
    for (auto it = section.begin(); it != section.end(); ++it) {
        // section('.', -1) takes what follows the last dot, or the whole key when there is none,
        // so "calib_minx" and "params.calib_minx" both match. QMap iterates in key order, so if
        // both are present the plain one is found first.
        if (it.key().section('.', -1) == QLatin1String(key)) return it.value();
    }
    return QVariant();
}

void Sensor3DRead(QMap<QString, QVariant> const& section, char const* key, double& out) {
    QVariant const v = Sensor3DValue(section, key);
    if (v.isValid()) out = v.toString().trimmed().toDouble();
}

void Sensor3DRead(QMap<QString, QVariant> const& section, char const* key, int& out) {
    QVariant const v = Sensor3DValue(section, key);
    // Parsed as a double first, so "3.0" is accepted as 3; a fraction is cut toward zero, "2.7"
    // giving 2.
    if (v.isValid()) out = static_cast<int>(v.toString().trimmed().toDouble());
}

void Sensor3DRead(QMap<QString, QVariant> const& section, char const* key, bool& out) {
    QVariant const v = Sensor3DValue(section, key);
    if (!v.isValid()) return;
    QString const t = v.toString().trimmed().toLower();
    // True for "true" in any letter case and for a non-zero number. Other words, such as "yes",
    // parse as 0 and give false.
    out = t == QLatin1String("true") || t.toDouble() != 0.0;
}

std::string Sensor3DParamsBlock(Sensor3DCalibrationParams const& p) {
    std::ostringstream out;
    out << "Sensor3DCalibrationParams {\nlocation: " << p.location << "\ncalib_minx: " << p.calib_minx
        << "\ncalib_maxx: " << p.calib_maxx << "\ncalib_miny: " << p.calib_miny << "\ncalib_maxy: " << p.calib_maxy
        << "\ncalib_minz: " << p.calib_minz << "\ncalib_maxz: " << p.calib_maxz << "\nuse_boundary: " << p.use_boundary
        << "\nfix_pitch: " << p.fix_pitch << "\nfix_roll: " << p.fix_roll << "\nori_log_frames: " << p.ori_log_frames
        << "\n}\n";
    return out.str();
}

// Reports a missing or non-integer location as false rather than as 0, so that such a section is
// not taken for the sensor at location 0.
bool Sensor3DSectionLocation(common::IniKeyEditor const& editor, std::string const& section, int& location) {
    if (!editor.contains(section, "location")) return false;
    bool ok = false;
    location = QString::fromStdString(editor.value(section, "location")).trimmed().toInt(&ok);
    return ok;
}

// Fixed notation with six decimals and no exponent: 0.0000012 becomes "0.000001".
std::string Sensor3DFixed(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", v);
    return buffer;
}

// Appends one record per frame, unfiltered. An empty cloud or a file that cannot be opened writes
// nothing and is not reported; Collect counts the frame all the same.
void SaveRawCloud(std::uint64_t time, pcl::PointCloud<pcl::PointXYZ> const& cloud, std::string const& path) {
    if (cloud.empty()) return;
    std::ofstream out(path, std::ios::app);
    if (!out) return;
    out << "Time: " << time << "\nOri Points:";
    for (auto const& p : cloud.points) out << ' ' << p.x << ' ' << p.y << ' ' << p.z;
    out << '\n';
}

}  // namespace

// Parser for the ConfigReader: each entry whose key starts with code becomes one record, and
// fields missing from it keep their defaults. No matching entry is not an error: the result is
// then an empty list, and SetTask warns that its location was not found.
bool ParseParams(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out) {
    std::vector<Sensor3DCalibrationParams> list;
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (!it.key().startsWith(code)) continue;
        QMap<QString, QVariant> const section = it.value().toMap();
        Sensor3DCalibrationParams p;
        Sensor3DRead(section, "location", p.location);
        Sensor3DRead(section, "calib_minx", p.calib_minx);
        Sensor3DRead(section, "calib_maxx", p.calib_maxx);
        Sensor3DRead(section, "calib_miny", p.calib_miny);
        Sensor3DRead(section, "calib_maxy", p.calib_maxy);
        Sensor3DRead(section, "calib_minz", p.calib_minz);
        Sensor3DRead(section, "calib_maxz", p.calib_maxz);
        Sensor3DRead(section, "use_boundary", p.use_boundary);
        Sensor3DRead(section, "fix_pitch", p.fix_pitch);
        Sensor3DRead(section, "fix_roll", p.fix_roll);
        Sensor3DRead(section, "ori_log_frames", p.ori_log_frames);
        list.push_back(p);
    }
    out = VosVariant(list);
    return true;
}

Sensor3DExtriCalibration::Sensor3DExtriCalibration() : AbstractCalibration(QString::fromLatin1(kSensor3DName)) {
    // SetTask asks the reader for records under this same name, so the parser is registered on
    // construction, before a task can be set.
    common::ConfigReader::instance().registerParser(QString::fromLatin1(kSensor3DName), &ParseParams);
    register_interface("laser", &Sensor3DExtriCalibration::UpdateLaser, this);
    register_interface("pcloud", &Sensor3DExtriCalibration::UpdatePointCloud, this);
}

Sensor3DExtriCalibration::~Sensor3DExtriCalibration() { collecting_ = false; }

void Sensor3DExtriCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

void Sensor3DExtriCalibration::UpdatePointCloud(algo::PointCloudItem const& cloud) {
    // The flag is tested before location_ is read: SetTask writes the locations and limits first
    // and raises the flag last with release order, which pairs with this acquire load.
    if (!collecting_.load(std::memory_order_acquire) || !cloud.cloud || cloud.location != location_) return;
    std::lock_guard<std::mutex> lock(buffer_mutex_);
    // One slot, not a queue: a cloud that arrives before Process has taken the previous one
    // replaces it. The frame count therefore counts clouds taken by Process, not clouds received.
    cloud_ = cloud;
    cloud_updated_ = true;
}

void Sensor3DExtriCalibration::UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan) {
    if (!collecting_.load(std::memory_order_acquire) || !scan || scan->location != joint_location_) return;
    std::lock_guard<std::mutex> lock(buffer_mutex_);
    laser_ = scan;
    laser_updated_ = true;
}

// Looks for location_ among the lasers first and the depth cameras second, and sets sensor_type_
// (0 laser, 1 camera), extrinsics_ and, for a laser, axis_type_. It then looks up the stored
// record of the same sensor for cached_extrinsics_. On false, Fail has already been called and
// SetTask must stop.
bool Sensor3DExtriCalibration::ReadSensor() {
    auto& reader = common::ConfigReader::instance();
    std::vector<laser::tagRobotLasersParams> lasers;
    std::vector<DepthCameraParams> cameras;
    reader.freshConfigByCode(QStringLiteral("Laser"), lasers);
    reader.freshConfigByCode(QStringLiteral("DepthCamera"), cameras);
    bool found = false;
    for (auto const& l : lasers) {
        if (l.laserLocation != location_) continue;
        // A laser at this location with an incomplete pose ends the laser search, and the cameras
        // are tried next.
        if (l.pose3d.size() < 6) break;
        sensor_type_ = 0;
        for (int k = 0; k < 6; ++k) extrinsics_[k] = l.pose3d[k];
        axis_type_ = l.pose3d_axis;
        // Overrides the value from the parameter record, so ReadSensor has to run after SetTask
        // has copied that record into params_, and before the rotation order is checked against
        // fix_pitch.
        if (l.protocol == "DE4511") {
            params_.fix_pitch = true;
            CalibLog(common::info, "四线特殊处理.");
        }
        std::ostringstream dump;
        laser::operator<<(dump, l);
        CalibLog(common::info, dump.str());
        found = true;
        break;
    }
    if (!found) {
        if (lasers.empty() && cameras.empty()) {
            Fail("获取传感器参数失败.");
            return false;
        }
        for (auto const& c : cameras) {
            if (c.location != location_) continue;
            // Position in slots 0 to 2, angles in 3 to 5, in the same order SetExtrinsics writes
            // them back. The angles are handled as radians here; the conversion to degrees happens
            // at writing.
            extrinsics_ = {c.install_x, c.install_y, c.install_z, c.install_yaw, c.install_angle, c.install_roll};
            sensor_type_ = 1;
            if (c.camera_type == "inuitive") {
                CalibLog(common::info, "银牛相机,需要修改相机置信度");
                framework::ModuleImpl::call(YQ_SENDER, "update_confidence", static_cast<int>(location_), 1);
            }
            found = true;
            break;
        }
        if (!found) {
            Fail("无法找到location为" + std::to_string(location_) + "的传感器参数!!!");
            return false;
        }
    }
    CalibLog(common::info,
             "配置文件中的外参: " + Sensor3DText(extrinsics_) + ", 旋转顺序: " + Sensor3DText(axis_type_));

    // The extrinsics the running drivers were started with: the registry's stored records.
    cached_extrinsics_ = {};
    // If no stored record matches, cached_extrinsics_ stays all zero and the calibration goes on
    // with that.
    if (sensor_type_ == 1) {
        std::vector<DepthCameraParams> cached;
        reader.getConfigByCode(QStringLiteral("DepthCamera"), cached);
        for (auto const& c : cached) {
            if (c.location != location_) continue;
            cached_extrinsics_ = {c.install_x,   c.install_y,     c.install_z,
                                  c.install_yaw, c.install_angle, c.install_roll};
            break;
        }
    } else {
        std::vector<laser::tagRobotLasersParams> cached;
        reader.getConfigByCode(QStringLiteral("Laser"), cached);
        for (auto const& l : cached) {
            // Unlike the search above, a record with a short pose is skipped and later ones with
            // the same location are still tried.
            if (l.laserLocation != location_ || l.pose3d.size() < 6) continue;
            for (int k = 0; k < 6; ++k) cached_extrinsics_[k] = l.pose3d[k];
            break;
        }
    }
    CalibLog(common::info,
             "本体缓存的外参: " + Sensor3DText(cached_extrinsics_) + ", 旋转顺序: " + Sensor3DText(axis_type_));
    return true;
}

// Prepares a run in a fixed order: parameter record, sensor, rotation order, body shape, log
// folder, collection window, joint laser. Each step relies on the earlier ones, and each failure
// returns before collecting_ is raised by this call.
void Sensor3DExtriCalibration::SetTask(stTask const& task) {
    SendExc(0);
    task_ = task;
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    if (location_ == -100) {
        Fail("标定任务没有指定需要标定的传感器的location!!!");
        return;
    }
    std::vector<Sensor3DCalibrationParams> records;
    common::ConfigReader::instance().getConfigByCode(QString::fromLatin1(kSensor3DName), records);
    bool matched = false;
    // There is no break, so with several records for one location the last one wins. With none,
    // params_ keeps what it held and the task continues after a warning.
    for (auto const& r : records) {
        if (r.location != location_) continue;
        params_ = r;
        matched = true;
        CalibLog(common::info, Sensor3DParamsBlock(r));
    }
    if (!matched) CalibLog(common::warn, "未找到location为" + std::to_string(location_) + "的标定参数!!!");
    if (!ReadSensor()) return;
    std::string why;
    // Needs the final axis_type_ and fix_pitch, both of which ReadSensor may have changed.
    if (!sensor3d::RotationOrderUsable(axis_type_, params_.fix_pitch, params_.fix_roll, &why)) {
        Fail(why + ": " + Sensor3DText(axis_type_));
        return;
    }

    stRobotConfig robot;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), robot) != 0) {
        Fail("获取车身尺寸失败.");
        return;
    }
    robot_type_ = robot.robot_type;
    body_shape_ = algo::RobotShapeRect();
    body_shape_.front = robot.shape.front + kBodyMargin;
    body_shape_.back = robot.shape.back + kBodyMargin;
    body_shape_.left = robot.shape.left + kBodyMargin;
    body_shape_.right = robot.shape.right + kBodyMargin;
    std::ostringstream shape;
    shape << "经过放大的车身尺寸: (fblrh_r:" << body_shape_.front << "," << body_shape_.back << "," << body_shape_.left
          << "," << body_shape_.right << ",0,0)";
    CalibLog(common::info, shape.str());

    log_dir_ = QCalibrationThread::CalibrationLogFolder() + "sensor_3d_extrinsics/" + std::to_string(location_) + "/" +
               std::to_string(task.command) + "/";
    // The raw frame log is opened in append mode, so without clearing the folder the frames of an
    // earlier run with the same location and command would stay in front of the new ones.
    QDir(QString::fromStdString(log_dir_)).removeRecursively();
    QDir().mkpath(QString::fromStdString(log_dir_));

    // The lambda runs only for a laser with fix_pitch set. The first stored laser at this location
    // decides. The result matters only for the default window below.
    bool const de4511 = sensor_type_ == 0 && params_.fix_pitch && [&] {
        std::vector<laser::tagRobotLasersParams> lasers;
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), lasers);
        for (auto const& l : lasers) {
            if (l.laserLocation == location_) return l.protocol == "DE4511";
        }
        return false;
    }();
    if (params_.use_boundary) {
        min_x_ = params_.calib_minx;
        max_x_ = params_.calib_maxx;
        min_y_ = params_.calib_miny;
        max_y_ = params_.calib_maxy;
        min_z_ = params_.calib_minz;
        max_z_ = params_.calib_maxz;
    } else {
        // The default window reaches 2 m beyond the enlarged body on each side: a front of 0.45
        // gives max_x_ = 2.45.
        double const f = body_shape_.front, b = body_shape_.back, l = body_shape_.left, r = body_shape_.right;
        if (de4511) {
            // Here x does not reach beyond the body. As Collect also drops points inside the
            // footprint, only the two strips beside the robot remain: with an enlarged left of
            // 0.35, the left one covers y from 0.35 up to 1.35.
            min_x_ = -b;
            max_x_ = f;
            min_y_ = -r - 1.0;
            max_y_ = l + 1.0;
        } else {
            min_x_ = -b - 2.0;
            max_x_ = f + 2.0;
            min_y_ = -r - 2.0;
            max_y_ = l + 2.0;
        }
        // The single task feeds the floor solve, so it keeps a band around z = 0. The joint task
        // starts at 0.1, which leaves out a floor near z = 0 and keeps what stands upright up to 2
        // m.
        if (task.command == kCmdSensor3DSingle) {
            min_z_ = -0.3;
            max_z_ = 0.3;
        } else if (task.command == kCmdSensor3DJoint) {
            min_z_ = 0.1;
            max_z_ = 2.0;
        }
    }
    if (task.command != kCmdSensor3DSingle && task.command != kCmdSensor3DJoint) {
        Fail("未定义的标定任务!!!");
        return;
    }
    if (task.command == kCmdSensor3DJoint) {
        auto const it = task_params().values.find("joint_location");
        if (it == task_params().values.end()) {
            Fail("联合标定时未指定对应的激光location.");
            return;
        }
        // The value must be a JSON integer; a quoted "3" or a 3.0 is refused instead of being
        // converted.
        if (!it->second.is_number_integer()) {
            Fail("联合标定时指定的激光location不是整数: " + common::dumpJson(it->second));
            return;
        }
        joint_location_ = it->second.get<int>();
        CalibLog(common::info, "指定location为" + std::to_string(joint_location_) + "的激光进行联合标定.");
    }
    // The time limit runs from here and covers waiting, collecting and solving together.
    start_time_ = CalibNowMs();
    // Must stay last: the release store publishes the locations and limits written above to the
    // update callbacks, which ignore their data until they see the flag.
    collecting_.store(true, std::memory_order_release);
}

// Appends the points of one cloud that lie inside the window and outside the body. Both tests work
// on the coordinates as delivered, that is with the cached extrinsics, because Process
// re-expresses the points only after the last frame. The cloud pointer is not null:
// UpdatePointCloud drops items without one.
void Sensor3DExtriCalibration::Collect(algo::PointCloudItem const& cloud) {
    for (auto const& p : cloud.cloud->points) {
        double const x = p.x, y = p.y, z = p.z;
        // NaN fails every comparison, so broken points never pass.
        if (!(min_x_ < x && x < max_x_ && min_y_ < y && y < max_y_ && min_z_ < z && z < max_z_)) continue;
        if (sensor3d::InShape(body_shape_, algo::point<double>(x, y))) continue;
        cloud_points_.emplace_back(x, y, z);
    }
    // Tested before the increment, so ori_log_frames = 3 saves frames 0, 1 and 2.
    if (frame_count_ < params_.ori_log_frames) SaveRawCloud(cloud.timestamp, *cloud.cloud, log_dir_ + "ori.log");
    // Counts the frame even when no point passed the tests, so collection ends after kFrames
    // clouds whatever they contain.
    ++frame_count_;
}

// Gathers all inputs into a setup and hands the solve to a background job. The job works on its
// own copies of the points and settings and does not touch the members, so extrinsics_ keeps the
// configured values until FinishSolve accepts the result.
void Sensor3DExtriCalibration::StartSolve(std::vector<algo::point<double>> lidar) {
    sensor3d::ExtrinsicSolveSetup setup;
    setup.extrinsics = extrinsics_;
    setup.axis_type = axis_type_;
    setup.fix_pitch = params_.fix_pitch;
    setup.fix_roll = params_.fix_roll;
    setup.log_dir = log_dir_;
    setup.seed_source = seed_source_;
    bool const joint = task_.command == kCmdSensor3DJoint;
    std::uint64_t const elapsed = CalibNowMs() - start_time_;
    // Both values are unsigned, so a plain subtraction would wrap to a huge limit once the time is
    // used up: with a limit of 1000 and 1200 elapsed it would not give -200. The smallest limit of
    // 1 is passed instead.
    std::uint64_t const left = elapsed < kTimeoutMs ? kTimeoutMs - elapsed : 1;
    solving_ = true;
    // Starts out as a copy of the current extrinsics and is shared with the job, so the storage
    // the job writes to lives as long as either side holds it.
    solved_ = std::make_shared<std::array<double, 6>>(extrinsics_);
    StartJob(
        [solved = solved_, setup, joint, points = cloud_points_,
         lidar = std::move(lidar)](std::atomic<bool> const& cancel) mutable {
            // The cancel flag is handed in by the job and so can be set only inside it. This
            // assignment to the captured setup is why the lambda is mutable.
            setup.cancel = &cancel;
            return joint ? sensor3d::JointSolve(points, lidar, setup, *solved)
                         : sensor3d::FloorSolve(points, setup, *solved);
        },
        left);
}

// Takes over the outcome of the job. Success is reported only after the installation file has been
// written; if the write fails, the message carries the solved values, and extrinsics_ already
// holds them.
void Sensor3DExtriCalibration::FinishSolve() {
    solving_ = false;
    if (!JobResult()) {
        Fail(JobTimedOut() ? "标定超时,任务失败!!!" : "标定失败.");
        return;
    }
    extrinsics_ = *solved_;
    std::string const line = "标定成功, 标定结果: " + Sensor3DText(extrinsics_);
    CalibLog(common::info, line, Echo::kPlain);
    if (!SetExtrinsics(extrinsics_)) {
        Fail("标定结果未能写入配置文件, 结果: " + Sensor3DText(extrinsics_));
        return;
    }
    finish_type_ = CALIBRATION_SUCCESS;
}

// One step of the run per call: collect a cloud, or re-express the collected points once and start
// the solve, or finish a solve started earlier. It returns wherever data is still missing and
// picks up from the same state on the next call.
void Sensor3DExtriCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) return;
    if (solving_) {
        FinishSolve();
        return;
    }
    // Not reached while a solve is pending, since that case returns above; the job was given the
    // remaining time as its own limit.
    if (CalibNowMs() - start_time_ > kTimeoutMs) {
        Fail("标定超时,任务失败!!!");
        return;
    }
    if (frame_count_ == 0 && wait_log_.Allow()) CalibLog(common::warn, "等待3D传感器的数据中...");
    if (!mapped_) {
        algo::PointCloudItem cloud;
        {
            // The lock covers only taking the item out. The filtering in Collect runs outside it,
            // so the update callbacks are not held up by it.
            std::lock_guard<std::mutex> lock(buffer_mutex_);
            if (!cloud_updated_) return;
            // Once kFrames frames are in, the next cloud to arrive only lets the code go on to the
            // re-expression below; its points are not collected.
            if (frame_count_ < kFrames) {
                cloud = cloud_;
                cloud_updated_ = false;
            }
        }
        if (frame_count_ < kFrames) {
            Collect(cloud);
            return;
        }
        // The clouds were made with the cached extrinsics; the solve starts from the configured ones.
        Eigen::Isometry3d const config = sensor3d::ExtrinsicsTransform(extrinsics_, axis_type_);
        Eigen::Isometry3d const cached = sensor3d::ExtrinsicsTransform(cached_extrinsics_, axis_type_);
        // The inverse takes a point back into the sensor frame and config places it again. With
        // pure shifts along x, cached 0.10 and configured 0.30, a point at 1.00 goes to 0.90 in
        // the sensor frame and ends at 1.20.
        cloud_points_ = sensor3d::TransformPoints(cloud_points_, config * cached.inverse());
        sensor3d::SaveCloudToStreamFile(common::get_cur_ts(), cloud_points_, log_dir_ + "all.log");
        // A joint task may pass here on many calls while it waits for a scan; without this mark
        // the points would be moved again each time.
        mapped_ = true;
    }
    if (task_.command == kCmdSensor3DSingle) {
        StartSolve({});
        return;
    }
    std::shared_ptr<algo::LaserItem> scan;
    {
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        // The scan may have arrived while the clouds were still being collected; the latest one is
        // used. Copying the shared pointer lets it be filtered after the lock is released.
        if (laser_updated_) {
            scan = laser_;
            laser_updated_ = false;
        }
    }
    if (!scan) {
        if (wait_log_.Allow()) CalibLog(common::warn, "联合标定, 等待指定的2D激光数据中...");
        return;
    }
    std::vector<algo::point<double>> lidar;
    for (auto const& p : scan->scan) {
        // The scan is flat, so only the x and y limits apply. Its points keep their coordinates:
        // the re-expression above concerns the 3-D cloud alone.
        if (!(min_x_ < p.x && p.x < max_x_ && min_y_ < p.y && p.y < max_y_)) continue;
        if (sensor3d::InShape(body_shape_, p)) continue;
        lidar.push_back(p);
    }
    StartSolve(std::move(lidar));
}

// Collects the edits for each section that belongs to the sensor, then passes them on in a single
// call. An unreadable file or no matching section gives false before any write, with the result
// put in the log.
bool Sensor3DExtriCalibration::SetExtrinsics(std::array<double, 6> const& extrinsics) {
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    common::IniKeyEditor editor;
    std::string error;
    if (path.empty() || !editor.load(path, &error)) {
        CalibLog(common::error, "安装配置文件不可读: " + (path.empty() ? std::string("no installation file") : error) +
                                    ", 结果: " + Sensor3DText(extrinsics));
        return false;
    }
    std::vector<common::IniKeyEdit> edits;
    std::string key = "pose3d";
    // The order 2, 1, 0 uses the plain key. Another order is spelled out in letters, 0 to x, 1 to
    // y and 2 to z, so 0, 1, 2 gives "pose3dxyz".
    if (axis_type_ != std::array<int, 3>{{2, 1, 0}}) {
        for (int a : axis_type_) key += static_cast<char>('x' + a);
    }
    // Six values separated by spaces, the angles in degrees: 0.5 rad is written as 28.647890.
    std::string const pose_text =
        Sensor3DFixed(extrinsics[0]) + " " + Sensor3DFixed(extrinsics[1]) + " " + Sensor3DFixed(extrinsics[2]) + " " +
        Sensor3DFixed(extrinsics[3] * kSensor3DRadToDeg) + " " + Sensor3DFixed(extrinsics[4] * kSensor3DRadToDeg) +
        " " + Sensor3DFixed(extrinsics[5] * kSensor3DRadToDeg);
    for (std::string const& section : editor.sections()) {
        int section_location = 0;
        // The location alone does not settle it, since a laser and a camera section can carry the
        // same number; the section name must also fit sensor_type_. Both name tests are
        // case-sensitive, and each section that fits gets an edit.
        if (!Sensor3DSectionLocation(editor, section, section_location) || section_location != location_) continue;
        if (sensor_type_ == 0 && section.find("Laser") != std::string::npos) {
            CalibLog(common::info, "laser key: " + key);
            edits.push_back({section, key, pose_text});
        } else if (sensor_type_ == 1 && section.find("depthcamera") != std::string::npos) {
            char const* const names[6] = {"install_x",   "install_y",     "install_z",
                                          "install_yaw", "install_angle", "install_roll"};
            for (int k = 0; k < 6; ++k) {
                // A camera has one key per value. Lengths stay as they are and angles become
                // degrees, with the stream's six significant digits, so 0.5 rad is written as
                // 28.6479.
                double const v = k < 3 ? extrinsics[k] : extrinsics[k] * kSensor3DRadToDeg;
                std::ostringstream text;
                text << v;
                edits.push_back({section, names[k], text.str()});
            }
        }
    }
    if (edits.empty()) {
        CalibLog(common::error, "安装配置文件中没有location为" + std::to_string(location_) + "的传感器: " + path +
                                    ", 结果: " + Sensor3DText(extrinsics));
        return false;
    }
    return WriteCalibrationKeys(path, edits);
}

}  // namespace calibration
