// The session replay: set-up, map points, start, the record loop, the pose log.
#include "sceneforge/GenVisData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "basic/utils.h"
#include "loc/localize_handler_laser.h"
#include "loc/utils_loc.h"
#include "sceneforge/ReplayLocSettings.h"
#include "yqCommon/JsonText.h"

namespace genvisdata {

namespace {

using Pose = yqind_libs::RobotPose;

// Most publishes of the first record the relocalization may take.
constexpr int kRelocTries = 100;

// A record the replay cannot read: ends the replay with false, naming the line and the member.
struct ReplayError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Seconds and milliseconds both come from the one time point passed in. A remainder of 7 is padded
// to "007", and a negative one, from a time before the epoch, is brought back into 0 to 999.
std::string LineTime(std::chrono::system_clock::time_point now) {
    std::time_t const t = std::chrono::system_clock::to_time_t(now);
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    size_t const n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    char out[80];
    // strftime gives 0 and leaves the buffer unspecified when the text does not fit; printing
    // exactly n characters keeps such content out of the line.
    std::snprintf(out, sizeof(out), "%.*s,%03lld", static_cast<int>(n), text, ms);
    return out;
}

// A line of blanks and tabs or a lone "\r" from a CRLF file counts as blank too, since npos means
// no other character was found.
bool BlankLine(std::string const& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// record[a][b] when both levels are objects holding the members, else null.
nlohmann::json const& MemberOf(nlohmann::json const& record, char const* a, char const* b) {
    // Gives absent members something to refer to after the call returns. Results that are found
    // point into the record itself, so they hold only until that record is replaced.
    static nlohmann::json const kNull;
    if (!record.is_object()) return kNull;
    auto const outer = record.find(a);
    if (outer == record.end() || !outer->is_object()) return kNull;
    auto const inner = outer->find(b);
    return inner == outer->end() ? kNull : *inner;
}

}  // namespace

// Testing k + 1 rather than size() - 1 keeps an empty list from wrapping the unsigned size. Five
// numbers a, b, c, d, e give (a, b) and (c, d).
std::vector<yqind_libs::point<double>> ScanPoints(std::vector<double> const& data) {
    std::vector<yqind_libs::point<double>> points;
    points.reserve(data.size() / 2);
    for (size_t k = 0; k + 1 < data.size(); k += 2) points.emplace_back(data[k], data[k + 1]);
    return points;
}

// The paths are joined by plain concatenation, so data_root has to bring its own trailing '/'.
ReplayVariant ReplayVariant::Sceneforge(std::string const& data_root) {
    ReplayVariant v;
    v.start_pose_file = true;
    v.start_pose_path = data_root + "map_pose.txt";
    v.data_folder = data_root + "dariz/data/";
    v.strict_map_description = true;
    v.min_line_length = 10;
    v.full_scans_only = false;
    // The last stage, 5, is where the record loop starts counting; with a span of 45 its progress
    // ends at 50.
    int const stages[5] = {0, 1, 2, 3, 5};
    std::copy(stages, stages + 5, v.stages);
    v.span = 45;
    v.print_progress = true;
    return v;
}

// The member initializers of ReplayVariant are this variant, so changing a default there changes
// the mapping module's replay.
ReplayVariant ReplayVariant::MappingModule() { return ReplayVariant(); }

// Holds the processor, the OpenCV image, the streams and the JSON record, which keeps their
// headers out of GenVisData.h. The steps of the replay hand the current record to each other
// through it.
struct GenVisData::Impl {
    std::shared_ptr<yqind_libs::LocalizeProcessorLaser> loc;
    cv::Mat map_image;
    std::ifstream recording;
    std::ofstream log;
    // The record read last. It stays in place between steps, so StartSimulate can feed the same
    // one repeatedly and SaveCurRecord can copy its stamps.
    nlohmann::json record;
    // The mapping module's build between full scans: the last localized pose and its odometry.
    Pose last_loc;
    Pose odom_at_loc;
    // Tells Run whether the latest PublishOdomAndLaser handed over a scan; without one, the
    // mapping module's pose comes from odometry.
    bool scan_published{false};

    // The flag has its own mutex, separate from the one guarding the pose, so this answer and a
    // following Published() are two independent reads.
    bool GlobalDone() {
        std::lock_guard<std::mutex> lock(loc->global_done_mutex);
        return loc->global_done;
    }

    // Copies all three values under one lock, so x, y and heading belong to the same published
    // state.
    Pose Published() {
        std::lock_guard<std::mutex> lock(loc->state_mutex);
        return Pose(loc->state.x, loc->state.y, loc->state.theta);
    }
};

// Stores the settings and opens nothing; files and processor wait for Init. Both clocks get
// working defaults here, which a caller may replace before Run.
GenVisData::GenVisData(std::string const& work_dir, std::string const& map_prefix, float x, float y, float theta,
                       ReplayVariant variant)
    : clock([] { return std::chrono::system_clock::now(); }),
      stamp_clock([] { return yqind_libs::getCurSysTime(); }),
      variant_(std::move(variant)),
      work_dir_(work_dir),
      map_prefix_(map_prefix),
      lidar_x_(x),
      lidar_y_(y),
      lidar_theta_(theta),
      impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header merely
// declares that type.
GenVisData::~GenVisData() = default;

void GenVisData::Report(int value) {
    if (progress) {
        progress->store(value);
        value = progress->load();
    }
    if (variant_.print_progress) std::cout << "Progress: " << value << std::endl;
}

// Blank lines are skipped but still counted, so line_number_ matches the position in the file that
// error messages quote.
bool GenVisData::NextLine(std::string& line) {
    while (std::getline(impl_->recording, line)) {
        ++line_number_;
        if (!BlankLine(line)) return true;
    }
    return false;
}

// Parses into a local first: text that is no JSON object throws while the previous record is still
// in place. The odometry members change last.
void GenVisData::TakeRecord(std::string const& line) {
    std::string const where = "line " + std::to_string(line_number_) + " of 0.json: ";
    nlohmann::json record;
    try {
        record = common::parseJson(line);
    } catch (nlohmann::json::exception const& e) {
        throw ReplayError(where + "no JSON (" + e.what() + ")");
    }
    if (!record.is_object()) throw ReplayError(where + "the record is no JSON object");
    impl_->record = std::move(record);
    // Looked up in the stored record, because the local one has been moved from. The reference
    // stays valid until the next TakeRecord.
    nlohmann::json const& data = MemberOf(impl_->record, "odom", "data");
    // The mapping module's build keeps the previous odometry for a record without one.
    if (variant_.full_scans_only && !(data.is_array() && data.size() >= 3)) return;
    if (!data.is_array() || data.size() < 3) throw ReplayError(where + "\"odom\".\"data\" holds no three numbers");
    // All three numbers are collected before a member is touched, so a bad third element does not
    // leave a half-updated odometry pose. Elements after the third are ignored.
    float value[3];
    for (size_t k = 0; k < 3; ++k) {
        if (!data[k].is_number())
            throw ReplayError(where + "\"odom\".\"data\" element " + std::to_string(k) + " is not a number");
        value[k] = data[k].get<float>();
    }
    odom_x_ = value[0];
    odom_y_ = value[1];
    odom_theta_ = value[2];
}

bool GenVisData::LoadMapParam() {
    cv::FileStorage storage;
    try {
        storage.open(map_prefix_ + ".yaml", cv::FileStorage::READ);
    } catch (cv::Exception const&) {
        // A description OpenCV cannot parse counts as a missing one.
    }
    // imread gives an empty image instead of throwing when the file cannot be read. That does not
    // fail the set-up; MapPoints then returns no points.
    impl_->map_image = cv::imread(map_prefix_ + ".pgm", cv::IMREAD_GRAYSCALE);
    std::vector<float> origin;
    float resolution = 0.0f;
    // Kept apart from the value so that a resolution missing from the description can be told from
    // one written as 0.
    bool has_resolution = false;
    try {
        if (storage.isOpened()) {
            cv::FileNode const o = storage["origin"];
            if (o.isSeq()) o >> origin;
            cv::FileNode const r = storage["resolution"];
            has_resolution = !r.empty() && (r.isReal() || r.isInt());
            if (has_resolution) resolution = static_cast<float>(static_cast<double>(r));
            // Without a numeric entry main_normal_ keeps its 0, which Init turns into a start
            // heading of pi/2.
            cv::FileNode const main = storage["main_normal"];
            if (!main.empty() && (main.isReal() || main.isInt()))
                main_normal_ = static_cast<float>(static_cast<double>(main));
        }
    } catch (cv::Exception const&) {
        // An emptied list fails both size checks below, so an unreadable value refuses the
        // description in either variant, even when the origin itself had been read.
        origin.clear();
    }
    if (variant_.strict_map_description) {
        if (origin.size() != 3 || !storage.isOpened() || !has_resolution) return false;
    } else if (origin.size() < 2) {
        return false;
    }
    origin_x_ = origin[0];
    origin_y_ = origin[1];
    resolution_ = resolution;
    storage.release();
    return true;
}

yqind_libs::LocalizationParamLaser GenVisData::GetLocParam() const {
    yqind_libs::LocalizationParamLaser p = ReplayLocParam();
    // The mapping module's build takes its start position through the constructor's values and
    // localizes in its session's lidar frame: no mounting there.
    p.laser_pose = variant_.start_pose_file ? Pose(lidar_x_, lidar_y_, lidar_theta_) : Pose(0, 0, 0);
    return p;
}

// Rebuilds the log in a temporary file and swaps it in by renaming. Where the temporary file or
// the ".orig" copy cannot be made, the old log stays in place and Init appends to it.
void GenVisData::PreparePoseLog() {
    std::string const path = work_dir_ + "pose.log";
    std::ifstream old(path);
    if (!old) return;
    // Lines without a "pose" member (the camera line) start the new log; the records are replayed again.
    std::string kept;
    for (std::string line; std::getline(old, line);) {
        // The time stamp and "[INFO]" stand before the JSON, so parsing starts at the first brace.
        // Lines without a brace or with broken JSON are dropped from the new log.
        size_t const brace = line.find('{');
        if (brace == std::string::npos) continue;
        try {
            nlohmann::json const object = common::parseJson(line.substr(brace));
            if (object.is_object() && !object.contains("pose")) kept += line + "\n";
        } catch (nlohmann::json::exception const&) {
        }
    }
    old.close();
    std::string const tmp = path + ".tmp";
    {
        // The inner scope closes the file before it is renamed; the flush before the check makes
        // buffered write errors visible while the old log is still untouched.
        std::ofstream out(tmp, std::ios::trunc);
        out << kept;
        out.flush();
        if (!out) {
            std::cout << "genvisdata: cannot write " << tmp << ", appending to the old pose log" << std::endl;
            std::remove(tmp.c_str());
            return;
        }
    }
    // The first original (the recorder's own pose records) is kept once and never overwritten; ".prev"
    // holds the last generation.
    std::error_code copy_error;
    // With skip_existing an ".orig" from an earlier run is no error, so copy_error reports real
    // failures such as a full disk.
    std::filesystem::copy_file(path, path + ".orig", std::filesystem::copy_options::skip_existing, copy_error);
    if (copy_error) {
        std::cout << "genvisdata: cannot keep " << path << " as " << path << ".orig: " << copy_error.message()
                  << ", appending to the old pose log" << std::endl;
        std::remove(tmp.c_str());
        return;
    }
    // The old log must move aside first, since renaming the temporary file straight onto it would
    // destroy it. The || stops before the second rename if the first one fails.
    if (std::rename(path.c_str(), (path + ".prev").c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cout << "genvisdata: cannot replace " << path << ", appending to it" << std::endl;
        std::remove(tmp.c_str());
    }
}

// Cheap refusals come first: the map description is checked before a processor exists, and the
// recording is opened before the pose log is rewritten.
bool GenVisData::Init() {
    if (!LoadMapParam()) {
        std::cout << "load map param failed" << std::endl;
        error_ = "load map param failed";
        return false;
    }
    impl_->loc = std::make_shared<yqind_libs::LocalizeProcessorLaser>();
    impl_->loc->param = GetLocParam();
    impl_->loc->init();
    if (variant_.start_pose_file) {
        // A missing file or a blank first line is accepted: the pose stays at (0, 0, 0) and the
        // start stamp at 0.
        std::ifstream in(variant_.start_pose_path);
        std::string first;
        if (in && std::getline(in, first) && !BlankLine(first)) {
            std::istringstream fields(first);
            long long stamp = 0;
            float x = 0, y = 0, skipped = 0, heading = 0;
            // The members are set after all five fields have been read, so a truncated line
            // changes none of them. "1200 1.5 2 0 0.3" gives stamp 1200, position (1.5, 2) and
            // heading 0.3; the fourth field is dropped.
            if (fields >> stamp >> x >> y >> skipped >> heading) {
                start_timestamp_ = stamp;
                pose_x_ = x;
                pose_y_ = y;
                pose_theta_ = heading;
            } else {
                std::cout << "genvisdata: " << variant_.start_pose_path
                          << " holds no \"stamp x y z heading\" line, starting at (0, 0, 0)" << std::endl;
            }
        }
    } else {
        pose_x_ = lidar_x_;
        pose_y_ = lidar_y_;
        // For example, a main_normal of 0.5 starts the replay at a heading of about 1.071.
        pose_theta_ = static_cast<float>(M_PI / 2 - main_normal_);
    }
    std::cout << "genvisdata, init yaw = " << pose_theta_ << std::endl;
    // Nothing is written before the recording opens: a work folder without its trailing '/' would glue
    // the pose log's name to the folder's and write beside it.
    std::string const recording = work_dir_ + "0.json";
    impl_->recording.open(recording);
    if (!impl_->recording) {
        error_ = "cannot open the recording " + recording;
        if (work_dir_.empty() || work_dir_.back() != '/')
            error_ += " (the work folder is given without its trailing '/')";
        std::cout << "genvisdata: " << error_ << std::endl;
        return false;
    }
    PreparePoseLog();
    // Opened after PreparePoseLog, because a stream already open would follow the renamed file and
    // write into ".prev". Append mode keeps the carried-over lines at the top.
    impl_->log.open(work_dir_ + "pose.log", std::ios::app);
    if (!impl_->log) {
        error_ = "cannot open the pose log " + work_dir_ + "pose.log";
        std::cout << "genvisdata: " << error_ << std::endl;
        impl_->recording.close();
        return false;
    }
    return true;
}

// Skipped records still pass through TakeRecord, so each must be well formed, and at the end of
// the recording the last one remains current.
bool GenVisData::GetFirstStep() {
    std::string line;
    while (NextLine(line)) {
        TakeRecord(line);
        if (!variant_.start_pose_file) return true;
        nlohmann::json const& stamp = MemberOf(impl_->record, "image", "timestamp");
        if (!stamp.is_number_integer())
            throw ReplayError("line " + std::to_string(line_number_) +
                              " of 0.json: \"image\".\"timestamp\" is not an integer");
        // Strictly later: with a start stamp of 1200 a record stamped 1200 is skipped and 1201 is
        // taken.
        if (start_timestamp_ < stamp.get<int64_t>()) return true;
    }
    return false;
}

// A short line, such as "{}" under a minimum of 10, ends the replay like the end of the file,
// before it is parsed. GetFirstStep does not apply this minimum.
bool GenVisData::GetOneStep() {
    std::string line;
    if (!NextLine(line) || line.size() < variant_.min_line_length) return false;
    TakeRecord(line);
    return true;
}

void GenVisData::PublishMapAndTF() {
    // The session maps' origin is the outer corner of their lower left pixel (as the mapping engine's
    // export writes it): a map point stands at its pixel's centre, half a cell in from the corner.
    float const in = 0.5f * resolution_;
    // With an origin of -10 and a resolution of 0.05 the first column stands at -9.975. The shift
    // is made here because MapPoints adds the origin unchanged.
    impl_->loc->reloadMap(MapPoints(impl_->map_image, origin_x_ + in, origin_y_ + in, resolution_));
}

void GenVisData::PublishInitPose() {
    // The guard lets this step be called again without starting a running processor twice.
    if (!impl_->loc->isStart()) impl_->loc->start();
    std::cout << "PublishInitPose init pose: " << pose_x_ << ", " << pose_y_ << ", " << pose_theta_ << std::endl;
    yqind_libs::RobotPoseWithCov request;
    request.x = pose_x_;
    request.y = pose_y_;
    request.theta = pose_theta_;
    request.cov[0] = 0.3;
    request.cov[1] = 0.3;
    request.cov[2] = 0.1;
    impl_->loc->updateRelocPose(request);
}

void GenVisData::PublishOdomAndLaser() {
    // Odometry goes in ahead of the scan and also when the scan is then rejected. A record with a
    // scan reads stamp_clock twice, so a clock stepping 50 ms advances 100 ms per such record.
    impl_->loc->updateOdom(yqind_libs::RobotState(odom_x_, odom_y_, odom_theta_), stamp_clock());
    nlohmann::json const& data = MemberOf(impl_->record, "laser", "data");
    // Cleared before the early return and the possible throw, so a flag from the previous record
    // cannot pass for this one.
    impl_->scan_published = false;
    // 50 numbers, or 25 points, are enough; 49 or 51 are not. The sceneforge variant skips this
    // test and passes on an empty scan when the record has none.
    if (variant_.full_scans_only && !(data.is_array() && data.size() >= 50 && data.size() % 2 == 0)) return;
    std::vector<double> numbers;
    if (data.is_array()) {
        numbers.reserve(data.size());
        for (size_t k = 0; k < data.size(); ++k) {
            if (!data[k].is_number())
                throw ReplayError("line " + std::to_string(line_number_) + " of 0.json: \"laser\".\"data\" element " +
                                  std::to_string(k) + " is not a number");
            numbers.push_back(data[k].get<double>());
        }
    }
    impl_->loc->updateLaser(ScanPoints(numbers), stamp_clock());
    impl_->loc->process({}, 0);
    impl_->scan_published = true;
}

// The map goes in before the pose request, and both before the first scan. Needs a current record,
// so GetFirstStep comes first.
void GenVisData::StartSimulate() {
    PublishMapAndTF();
    PublishInitPose();
    for (int i = 0; i < kRelocTries; ++i) {
        PublishOdomAndLaser();
        if (impl_->GlobalDone()) break;
    }
    // A failure does not stop the replay here: the log is still written, starting from the given
    // pose, and Run answers false at the end.
    relocalized_ = impl_->GlobalDone();
    std::cout << (relocalized_ ? "genvisdata::relocalization successful, publish yaw = "
                               : "genvisdata::relocalization failed, publish yaw = ")
              << pose_theta_ << std::endl;
    // Once relocalized, the first line carries the pose at the first record: the start pose is where
    // the session began, which the first record may already have left behind.
    if (relocalized_) {
        Pose const p = impl_->Published();
        pose_x_ = static_cast<float>(p.x);
        pose_y_ = static_cast<float>(p.y);
        pose_theta_ = static_cast<float>(p.theta);
    }
    // Anchors the odometry fallback at the first record, so Run has a reference pose even if no
    // later scan is localized.
    impl_->last_loc = Pose(pose_x_, pose_y_, pose_theta_);
    impl_->odom_at_loc = Pose(odom_x_, odom_y_, odom_theta_);
}

// Combines the stamps of the current record with the pose and odometry members, so it must follow
// the steps that set them. A stamp or index absent from the record is written as null.
void GenVisData::SaveCurRecord() {
    nlohmann::json const& record = impl_->record;
    nlohmann::json line;
    line["img"] = {{"idx", MemberOf(record, "image", "idx")}, {"time", MemberOf(record, "image", "timestamp")}};
    line["odom"] = {{"time", MemberOf(record, "odom", "timestamp")},
                    {"x", static_cast<double>(odom_x_)},
                    {"y", static_cast<double>(odom_y_)},
                    {"yaw", static_cast<double>(odom_theta_)}};
    line["pose"] = {{"time", MemberOf(record, "laser", "timestamp")},
                    {"x", static_cast<double>(pose_x_)},
                    {"y", static_cast<double>(pose_y_)},
                    {"yaw", static_cast<double>(pose_theta_)}};
    // No flush per line; buffered lines reach the file at the latest when Run closes the log,
    // which it also does after an exception.
    impl_->log << LineTime(clock()) << " [INFO] " << common::dumpJson(line) << "\n";
    ++written_;
}

std::vector<yqind_libs::PointTrust> GenVisData::MapPoints(cv::Mat const& image, float origin_x, float origin_y,
                                                          float resolution) {
    std::vector<yqind_libs::PointTrust> points;
    // The loop reads one byte per pixel, so an image of another type is refused rather than
    // misread.
    if (image.empty() || image.type() != CV_8UC1) return points;
    // The trust of each grey value: 0 for the values that give no point.
    uint8_t trust_of[256] = {};
    for (int v = 0; v <= 5; ++v) trust_of[v] = 100;
    trust_of[215] = 50;
    trust_of[87] = 250;
    for (int i = 0; i < image.rows; ++i) {
        uint8_t const* row = image.ptr<uint8_t>(i);
        // Image rows run downwards and map y upwards: with 100 rows, row 99 lies at origin_y and
        // row 0 at origin_y + 99 * resolution.
        float const y = static_cast<float>(image.rows - i - 1) * resolution + origin_y;
        for (int j = 0; j < image.cols; ++j) {
            uint8_t const trust = trust_of[row[j]];
            if (trust == 0) continue;
            points.emplace_back(static_cast<float>(j) * resolution + origin_x, y, trust);
        }
    }
    return points;
}

// Drives the steps in their required order and turns exceptions thrown along the way into a false
// answer with error_ set.
bool GenVisData::Run() {
    written_ = 0;
    line_number_ = 0;
    record_refused_ = false;
    error_.clear();
    try {
        Report(variant_.stages[0]);
        if (!Init()) {
            if (variant_.strict_map_description) std::cout << "Run Init Error" << std::endl;
            return false;
        }
        // The file size, measured by seeking to the end, is the divisor for the progress. An empty
        // or unmeasurable file counts as 1 to avoid dividing by zero.
        impl_->recording.seekg(0, std::ios::end);
        long long size = static_cast<long long>(impl_->recording.tellg());
        impl_->recording.seekg(0, std::ios::beg);
        if (size <= 0) size = 1;
        // A failed seek or tellg leaves the stream in a failed state, in which the next getline
        // would read nothing.
        impl_->recording.clear();
        Report(variant_.stages[1]);
        // The answer is not tested. If no record qualifies, one line is still written, the loop
        // below finds nothing more to read, and the count of 1 makes Run answer false.
        GetFirstStep();
        Report(variant_.stages[2]);
        StartSimulate();
        Report(variant_.stages[3]);
        // This first line belongs to the record StartSimulate has already processed; the loop
        // begins with the one after it.
        SaveCurRecord();
        Report(variant_.stages[4]);
        for (long i = 0; GetOneStep(); ++i) {
            long long at = static_cast<long long>(impl_->recording.tellg());
            if (at < 0) at = size;  // the last line had no line end
            // The product is formed in long long, so large files do not overflow it. In the
            // sceneforge variant, 500 of 1000 bytes read gives 5 + 22 = 27.
            Report(variant_.stages[4] + static_cast<int>(variant_.span * at / size));
            if (variant_.print_progress)
                std::cout << "~~~~~~~~~~~~~~~~~~~~~~~line: " << i << "~~~~~~~~~~~~~~~~" << std::endl;
            PublishOdomAndLaser();
            Pose pose;
            if (!variant_.full_scans_only) {
                pose = impl_->Published();
            } else if (impl_->scan_published && impl_->GlobalDone()) {
                pose = impl_->Published();
                impl_->last_loc = pose;
                impl_->odom_at_loc = Pose(odom_x_, odom_y_, odom_theta_);
            } else {
                // Applies the odometry motion since the anchor to the anchor's pose. With all
                // headings 0, anchor (2, 1), odometry then (5, 0) and now (6, 0) give (3, 1). The
                // anchor stays put, so several such records in a row are each measured from the
                // same localized pose.
                pose = yqind_libs::absoluteSum(
                    impl_->last_loc,
                    yqind_libs::absoluteDifference(Pose(odom_x_, odom_y_, odom_theta_), impl_->odom_at_loc));
            }
            pose_x_ = static_cast<float>(pose.x);
            pose_y_ = static_cast<float>(pose.y);
            pose_theta_ = static_cast<float>(pose.theta);
            SaveCurRecord();
        }
        impl_->log.close();
        impl_->recording.close();
        // Tested after the loop, so the complete log exists even when the answer is false.
        if (!relocalized_) {
            error_ = "the relocalization at the start never succeeded";
            std::cout << "genvisdata: " << error_ << std::endl;
            return false;
        }
        if (written_ <= 1) error_ = "no record after the first step";
        // One line comes from the start step alone, so success takes at least one record from the
        // loop.
        return written_ > 1;
    } catch (std::exception const& e) {
        // The pose log written so far stays.
        record_refused_ = dynamic_cast<ReplayError const*>(&e) != nullptr;
        impl_->log.close();
        impl_->recording.close();
        error_ = e.what();
        std::cout << "genvisdata: replay stopped: " << error_ << std::endl;
        return false;
    }
}

}  // namespace genvisdata
