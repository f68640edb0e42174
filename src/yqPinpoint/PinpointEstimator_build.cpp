// Pose estimator: the tag-map build after a mapping run, the run's pose log and the tag map file.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "yqCommon/JsonText.h"
#include "yqPinpoint/ImageInfo.h"
#include "yqPinpoint/PinpointEstimator.h"
#include "yqPinpoint/PinpointEstimator_documents.h"

namespace QR_POSE {

namespace {

// Stands in for both speeds of an image whose motion cannot be measured. The pair sums to 1998, so
// a later sighting of the same tag with a smaller measured sum takes its place.
constexpr float kUnknownSpeed = 999.0f;
constexpr int kEnlargement = 3;
constexpr int kCropWidth = 1920;
constexpr int kCropHeight = 1080;

// Formats values for log text with the default stream settings, so a float shows about six
// significant digits. Numbers meant for the tag map file go through JSON instead and keep their
// precision.
template <class T>
std::string str(T const& value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The JSON object of a pose-log line: from its first "{" to its last "}". Empty when there is none;
// the rules for a line missing one of the two braces follow the recorder's readers.
bool cutJson(std::string const& line, std::string& out) {
    // Cleared first so that a caller reusing one string for many lines never sees the text of the
    // previous line.
    out.clear();
    std::size_t const p = line.find('{');
    std::size_t const q = line.rfind('}');
    if (p == std::string::npos || q == std::string::npos) {
        std::cout << "行中未找到有效的JSON: " << line << std::endl;
    }
    if (p == std::string::npos) return false;
    // The usual case: a line such as 12 {"a":1} x gives {"a":1}.
    if (q != std::string::npos && q > p) {
        out = line.substr(p, q - p + 1);
    } else if (q == std::string::npos) {
        // With no closing brace the rest of the line is taken, but a line that starts with the
        // brace gives empty text and still returns true. Callers therefore test both the result
        // and text.empty().
        out = p > 0 ? line.substr(p) : std::string();
    } else if (q + 1 < p) {
        out = line.substr(p);
    }
    return true;
}

// Holds an exclusive whole-file advisory lock (fcntl) on an existing file, as the host's map-file
// copies take it; no lock when the file does not exist yet.
class FileLock {
public:
    // Blocks until the lock is granted. The file is opened for reading and writing because fcntl
    // grants a write lock only on a descriptor open for writing, and O_CREAT is left out so that
    // locking never creates an empty map file.
    explicit FileLock(std::string const& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        // The zeroed l_start and l_len matter: a length of 0 means up to the end of the file
        // however far it grows, which makes this a whole-file lock.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int rc;
        // A signal can interrupt the wait with EINTR; that is no refusal, so the request is
        // repeated.
        do {
            rc = ::fcntl(fd_, F_SETLKW, &lock);
        } while (rc != 0 && errno == EINTR);
    }
    ~FileLock() {
        // Closing the descriptor also drops the lock, so no explicit unlock is needed.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, by then possibly one that belongs to
    // another file.
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

private:
    // -1 means that nothing was opened, and the destructor then has nothing to close.
    int fd_{-1};
};

// write() may accept fewer bytes than asked, so the loop goes on from the offset reached. A return
// of 0 counts as failure, since retrying it could loop without end.
bool writeAll(int fd, std::string const& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces path with text: a temporary file beside it, synced, renamed over it, the folder synced.
// A crash leaves the old or the new file, never a mix.
bool replaceFile(std::string const& path, std::string const& text, std::string& error) {
    // Creates the last folder level alone. The result is not checked, because the folder normally
    // exists and a real problem shows when the temporary file is opened. The test cut > 0 keeps a
    // path directly under the root from asking for a folder with an empty name.
    std::size_t const cut = path.rfind('/');
    if (cut != std::string::npos && cut > 0) ::mkdir(path.substr(0, cut).c_str(), 0755);  // a first map folder
    // The temporary file lies in the target's own folder because rename replaces a file atomically
    // only within one file system. The process id keeps two processes from writing the same
    // temporary file.
    std::string const temp = path + ".tmp." + std::to_string(::getpid());
    int const fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the new
    // name pointing at incomplete content.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    // Kept now because the close below may change errno before the message is made.
    int const saved = errno;
    // close stands first in the condition so that the descriptor is released even when the write
    // has failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // The message is made before the unlink, which can overwrite errno.
        error = std::strerror(ok ? errno : saved);
        ::unlink(temp.c_str());
        return false;
    }
    std::size_t const slash = path.rfind('/');
    // The slash is kept so that a file directly under the root gives "/" and not an empty folder
    // name.
    std::string const folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int const dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder makes the rename itself durable. The new content is already in place
    // here, so a failure of this step does not change the result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

// Wraps buildTagMap in the state flags. building_ is raised before mapping_, so that a cancel
// arriving in between finds a build running and leaves the flag to it. An exception unwinds the
// locks held in buildTagMap before the handler here logs it, and the flags are then cleared as
// after a normal end.
void PinpointEstimator::updateMapInfo(ImageInfo const& info) {
    building_.store(true);
    // Zero means that no wait for map information is under way, so the worker's timeout cannot end
    // the pause during the build.
    mapping_ended_at_.store(0);
    mapping_.store(true, std::memory_order_release);
    try {
        buildTagMap(info);
    } catch (std::exception const& e) {
        // Bad recordings (wrong JSON types, images too small) end the build; the file stays as it was.
        std::cerr << "tag map build failed: " << e.what() << std::endl;
        log(std::string("tag map build failed, tag map file unchanged: ") + e.what());
    }
    building_.store(false);
    mapping_ended_at_.store(0);
    mapping_.store(false, std::memory_order_release);
}

// Works in two phases. The loop detects tags in each recorded picture, combines the first one with
// the logged vehicle pose and keeps per tag id the entry from the slowest sighting, in result.
// Then result is merged into the tag map on disk and the file is read back. An exception in the
// first phase leaves both the file and the map in memory untouched, since neither is changed
// before the merge.
void PinpointEstimator::buildTagMap(ImageInfo const& info) {
    log("Get location info: [map name]: " + info.map_name + ", [image path]" + info.image_path +
        ", [pose log path]: " + info.pose_log_path);
    map_info_state_ = info.robot_state;
    algo::RobotState const& s = info.robot_state;
    // A start pose of exactly zero in all three members means a fresh map, whose logged poses are
    // used as they are. Any other start pose places the run inside an existing map.
    bool const incremental = s.x != 0.0 || s.y != 0.0 || s.theta != 0.0;
    Eigen::Affine3f run = Eigen::Affine3f::Identity();
    if (incremental) {
        log("开始处理增量建图数据: [x]: " + str(s.x) + ", [y]: " + str(s.y) + ", [theta]: " + str(s.theta));
        Eigen::Affine3f T1 = Eigen::Affine3f::Identity();
        T1.translate(Eigen::Vector3f(static_cast<float>(s.x), static_cast<float>(s.y), 0.0f));
        T1.rotate(Eigen::AngleAxisf(static_cast<float>(s.theta - M_PI / 2), Eigen::Vector3f::UnitZ()));
        Eigen::Affine3f T2 = Eigen::Affine3f::Identity();
        T2.rotate(Eigen::AngleAxisf(static_cast<float>(info.main_normal), Eigen::Vector3f::UnitZ()));
        // Applied right to left: a logged pose is turned by main_normal, then by theta - pi/2,
        // then shifted by x, y. With x=2, y=1, theta=pi/2 and main_normal=pi/2, the logged point
        // (1, 0) turns to (0, 1) and ends at (2, 2).
        run = T1 * T2;
    }
    if (!initialized_) {
        log("PinpointEstimator not initialized properly.");
        return;
    }
    // The result needs no check: a failed load leaves pose_indices_ empty, so the loop does
    // nothing and the merge below runs with no new entries.
    loadPoseData(info.pose_log_path);

    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    // For each tag id, the linear and angular speed of the sighting chosen so far; a lower sum is
    // better, as a slower vehicle gives a sharper picture and a smaller timing error.
    std::map<int, std::pair<float, float>> weights;
    bool havePrevious = false;
    float px = 0.0f, py = 0.0f, pyaw = 0.0f;
    int64_t ptime = 0;
    nlohmann::ordered_json const& poses = pose_data_->document["poses"];
    // One enlargement buffer for the whole run: a fresh 9 MB buffer per image costs more in page faults
    // than the enlargement itself.
    cv::Mat enlarged;
    int n = 0;
    for (std::string const& index : pose_indices_) {
        // Counted before any continue, so that a picture that cannot be read still uses up its
        // number. The file name comes from the recorded idx, while the pose is looked up under n;
        // both mean the same record as long as the log numbers its records 1, 2, 3 and so on.
        ++n;
        std::string const file = info.image_path + "/" + index + ".jpg";
        log("Processing image_index: " + std::to_string(n) + ", filename" + file);
        log("Parsing QR Pose from image " + file);
        std::cout << "Parsing QR Pose from image: " << file << std::endl;
        cv::Mat const picture = cv::imread(file, cv::IMREAD_COLOR);
        // imread reports a missing or damaged file as an empty matrix. Such a picture is skipped
        // before its pose is read, so the next speed is measured from the last picture that did
        // load.
        if (picture.empty()) {
            std::cout << "Warning: cannot load image " << file << std::endl;
            log("Warning: cannot load image " + file);
            continue;
        }
        // The crop below must lie inside the enlarged picture. A 640 x 360 picture becomes exactly
        // 1920 x 1080, and one of 640 x 480 becomes 1920 x 1440 and loses its lowest 360 rows. A
        // smaller picture throws, which ends the whole build and not just this step.
        if (picture.cols * kEnlargement < kCropWidth || picture.rows * kEnlargement < kCropHeight) {
            throw std::runtime_error("image " + file + " of " + std::to_string(picture.cols) + " x " +
                                     std::to_string(picture.rows) + " is smaller than the recorder's frame");
        }
        cv::resize(picture, enlarged, cv::Size(picture.cols * kEnlargement, picture.rows * kEnlargement), 0, 0,
                   cv::INTER_LINEAR);
        // The top-left 1920 x 1080 of it, the camera's frame; a view, since nothing keeps it past the step.
        cv::Mat const frame = enlarged(cv::Rect(0, 0, kCropWidth, kCropHeight));
        log("reszied image size: " + std::to_string(enlarged.cols) + " " + std::to_string(enlarged.rows));

        // One detection at a time: wait for a running real-time step; the camera model stays put.
        std::unique_lock<std::mutex> lock(image_mutex_);
        // The Locked variant is required because image_mutex_ is already held and is not
        // recursive. The lock belongs to one pass of the loop, so each continue releases it and
        // the worker gets its turn between pictures.
        std::vector<TagPoseResult> const results = parsePinpointLocked(frame);

        float v = kUnknownSpeed;
        float w = kUnknownSpeed;
        std::string const key = std::to_string(n);
        if (!poses.is_object() || !poses.contains(key) || !poses[key].is_object() || !poses[key].contains("pose")) {
            log("No pose data for image_index: " + key);
        } else {
            nlohmann::ordered_json const& pose = poses[key]["pose"];
            // Missing members leave the speed unknown and the loop goes on, whereas a member of
            // the wrong type makes get throw and ends the build.
            if (pose.is_object() && pose.contains("x") && pose.contains("y") && pose.contains("yaw") &&
                pose.contains("time")) {
                float const x = pose["x"].get<float>();
                float const y = pose["y"].get<float>();
                float const yaw = pose["yaw"].get<float>();
                int64_t const time = pose["time"].get<int64_t>();
                log("Current pose: x=" + str(x) + ", y=" + str(y) + ", yaw=" + str(yaw) + ", time=" + str(time));
                // A strictly later time keeps dt above zero for the divisions below.
                if (havePrevious && time > ptime) {
                    double const dt = static_cast<double>(time - ptime) / 1000.0;
                    float const dx = x - px;
                    float const dy = y - py;
                    // Times are in milliseconds: from (0, 0) to (0.3, 0.4) within 500 ms is 0.5 m
                    // in 0.5 s, so 1 m/s.
                    double const lin = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) / dt;
                    double dyaw = static_cast<double>(yaw) - static_cast<double>(pyaw);
                    // Whole turns are removed in one step, so the two loops below have at most
                    // about one turn left to correct: a difference of 20 rad becomes 1.15. The
                    // wrap to (-pi, pi] makes a heading change from 3.1 to -3.1 count as 0.083 rad
                    // and not as 6.2.
                    if (std::fabs(dyaw) > 2 * M_PI) dyaw -= 2 * M_PI * std::trunc(dyaw / (2 * M_PI));
                    while (dyaw > M_PI) dyaw -= 2 * M_PI;
                    while (dyaw <= -M_PI) dyaw += 2 * M_PI;
                    double const ang = std::fabs(dyaw) / dt;
                    // The reference moves on before the speed test, so a picture skipped for speed
                    // still serves as the start of the next measurement.
                    px = x;
                    py = y;
                    pyaw = yaw;
                    ptime = time;
                    // A limit of zero or below switches off its own test. Pictures of unknown
                    // speed do not come through here and are not rejected for speed.
                    if ((max_linear_speed_ > 0 && lin > max_linear_speed_) ||
                        (max_angular_speed_ > 0 && ang > max_angular_speed_)) {
                        log("Skip mapping image due to high speed: index=" + key + ", v=" + str(lin) +
                            ", w=" + str(ang) + ", pose=" + common::dumpJson(pose));
                        std::cout << "Skip mapping image_index: " << key << " v=" << lin << " w=" << ang << std::endl;
                        continue;
                    }
                    v = static_cast<float>(lin);
                    w = static_cast<float>(ang);
                } else {
                    // The first pose, or one whose time does not advance, becomes the new
                    // reference and keeps the unknown speed.
                    px = x;
                    py = y;
                    pyaw = yaw;
                    ptime = time;
                    havePrevious = true;
                }
            }
        }
        // Tested after the pose block so that pictures without a tag still update the reference
        // for the next speed.
        if (results.empty()) {
            std::cout << " current rsults empty" << std::endl;
            log("current rsults empty");
            continue;
        }
        // One tag per picture enters the map, the first in detector order.
        TagPoseResult const& r = results.front();
        std::cout << "First detected tag ID: " << r.id << std::endl;
        Eigen::Affine3f const recorded = setVehicalPose(n);
        Eigen::Affine3f const T = incremental ? Eigen::Affine3f(run * recorded) : recorded;
        auto const known = weights.find(r.id);
        if (known == weights.end()) {
            weights[r.id] = {v, w};
            log("Add QR weight: id=" + std::to_string(r.id) + ", linear=" + str(v) + ", angular=" + str(w));
        } else if (v + w < known->second.first + known->second.second) {
            known->second = {v, w};
            log("Update QR weight: id=" + std::to_string(r.id) + ", linear=" + str(v) + ", angular=" + str(w));
        } else {
            log("Keep old QR weight: id=" + std::to_string(r.id) + ", linear=" + str(known->second.first) +
                ", angular=" + str(known->second.second));
            continue;
        }
        Eigen::Vector3f const t = T.translation();
        log("获取当前车的位姿 T_vehical_to_global[x, y, z]: " + str(t[0]) + " " + str(t[1]) + " " + str(t[2]));
        log("获取当前车的位姿 T_vehical_to_global [yaw(angle)]: " + str(rotMatrix2Eulers(T.linear())[2]));
        // The identity is how setVehicalPose reports a missing pose. The test looks at recorded
        // and not at T, because in an incremental run T would equal run and hide the gap. A logged
        // pose of zero in x, y and yaw is skipped as well.
        if (recorded.matrix().isApprox(Eigen::Matrix4f::Identity())) {
            std::cout << "T_vehical_to_global is Empty !" << std::endl;
            continue;
        }
        // Still under image_mutex_, because the call reads the camera mounting. The rest of the
        // step uses local data, so the lock is released right after it.
        TagGlobalPose const g = computeQRGlobalPose(r, T);
        lock.unlock();
        // JSON has no notation for NaN or infinity, so such a pose could not be read back from the
        // file.
        if (!g.global_matrix.allFinite()) {
            log("tag " + std::to_string(g.id) + " gives no finite map pose, dropped.");
            continue;
        }
        nlohmann::ordered_json entry;
        entry["x"] = static_cast<double>(g.x);
        entry["y"] = static_cast<double>(g.y);
        entry["z"] = static_cast<double>(g.z);
        entry["roll"] = static_cast<double>(g.roll);
        entry["pitch"] = static_cast<double>(g.pitch);
        entry["yaw"] = static_cast<double>(g.yaw);
        // Written row by row through explicit indices, since Eigen stores matrices by column.
        // Elements 3, 7 and 11 are the x, y and z translation.
        entry["global_matrix"] = nlohmann::ordered_json::array();
        for (int i = 0; i < 16; ++i)
            entry["global_matrix"].push_back(static_cast<double>(g.global_matrix(i / 4, i % 4)));
        entry["map_name"] = info.map_name;
        result[std::to_string(g.id)] = std::move(entry);
    }

    // Merge and rewrite under the whole-file lock, with the file as it is now: entries another writer
    // removed (an erased map) stay gone. Nothing is looked up while mapping_ is set.
    std::string const& path = options_.global_map_path;
    std::lock_guard<std::mutex> lock(image_mutex_);
    FileLock const fileLock(path);
    // The map in memory is the fallback for a file that exists but does not hold a tag map; in the
    // other cases the state on disk replaces it below.
    nlohmann::ordered_json base = qr_map_->document;
    {
        std::ifstream in(path);
        if (in.is_open()) {
            std::stringstream text;
            text << in.rdbuf();
            in.close();
            nlohmann::ordered_json now = common::parseOrderedJson(text.str(), false);
            // A file holding a plain null counts as an empty map. Other values that are not
            // objects are treated like text that does not parse.
            if (!now.is_discarded() && (now.is_object() || now.is_null())) {
                base = std::move(now);
            } else {
                // Kept aside so that a person can look at it; the build writes the last good map.
                std::string const aside = path + ".bad";
                if (::rename(path.c_str(), aside.c_str()) == 0) {
                    log("tag map file " + path + " is not a tag map; kept as " + aside);
                } else {
                    log("tag map file " + path + " is not a tag map and cannot be kept aside: " + std::strerror(errno));
                }
                if (!base.is_object()) base = nullptr;
            }
        } else {
            base = nullptr;  // no file: nothing of an earlier map survives on disk
        }
    }
    // Entries are replaced one tag id at a time, so tags this run did not see keep theirs, and an
    // id belongs to one map at a time. If the file has tags 5 and 12 in map A and a run on map B
    // sees tag 5, then 5 moves to B and 12 stays in A.
    if (!result.empty()) {
        if (!base.is_object()) base = nlohmann::ordered_json::object();
        for (auto it = result.begin(); it != result.end(); ++it) {
            auto const old = base.find(it.key());
            if (old != base.end() && old->is_object() && old->contains("map_name") &&
                (*old)["map_name"] != it.value()["map_name"]) {
                log("tag " + it.key() + " moves from map " + common::dumpJson((*old)["map_name"]) + " to map " +
                    common::dumpJson(it.value()["map_name"]));
            }
            base[it.key()] = it.value();
        }
        qr_map_->document = base;
        log("all pose result: " + common::dumpJson(qr_map_->document, 4));
    } else {
        // Without new entries the map in memory still takes over what the file holds, and the file
        // is rewritten with that content.
        qr_map_->document = base;
        log("no pose result");
    }
    std::string error;
    // When writing fails, the file on disk stays as it was, while the map in memory already holds
    // the merged entries.
    if (!replaceFile(path, common::dumpJson(qr_map_->document, 4), error)) {
        std::cerr << "Failed to open file: " << path << std::endl;
        log("Failed to open file: " + path + ": " + error);
        return;
    }
    log("save tag pose result in" + path);
    std::cout << "save tag pose result in" << path << std::endl;
    log("Mapping finished, resume realtime thread");
    // Reading the file back makes the lookups use what is really on disk. image_mutex_ is still
    // held here, so loadPinpointFile must not lock it.
    qr_map_loaded_ = loadPinpointFile(path);
}

// Chains tag to camera, camera to vehicle and vehicle to map. The caller must hold image_mutex_,
// which guards camera_to_vehicle_. The matrix and the six single values in the result describe the
// same pose.
TagGlobalPose PinpointEstimator::computeQRGlobalPose(TagPoseResult const& result, Eigen::Affine3f vehicle) {
    Eigen::Affine3f A(result.local_pose);
    A(2, 3) = 0.0f;  // the tag's depth along the optical axis is dropped
    Eigen::Vector3f const a = rotMatrix2Eulers(A.linear());
    std::cout << "angles: roll: " << a[0] << " pitch: " << a[1] << " yaw: " << a[2] << std::endl;
    // Read from right to left. With an identity mounting, a vehicle at (2, 1) with heading 0 and a
    // tag at (0.1, 0.2, 3) in the camera frame, the cleared depth gives a map position of (2.1,
    // 1.2, 0).
    Eigen::Affine3f const P = vehicle * Eigen::Affine3f(camera_to_vehicle_) * A;
    std::cout << "Computed QR global pose: " << std::endl << P.matrix() << std::endl;
    Eigen::Vector3f const e = rotMatrix2Eulers(P.linear());
    TagGlobalPose g;
    g.id = result.id;
    g.global_matrix = P.matrix();
    g.x = P(0, 3);
    g.y = P(1, 3);
    g.z = P(2, 3);
    // rotMatrix2Eulers returns degrees, while TagGlobalPose holds radians: 90 becomes 1.5708.
    g.roll = static_cast<float>(static_cast<double>(e[0]) * M_PI / 180.0);
    g.pitch = static_cast<float>(static_cast<double>(e[1]) * M_PI / 180.0);
    g.yaw = static_cast<float>(static_cast<double>(e[2]) * M_PI / 180.0);
    return g;
}

// The first line must hold the camera description and each later line one image record. A bad
// first line fails the load, while a bad record is passed over. The table and index list of the
// previous run are dropped before the file is opened, so no way out leaves old poses behind.
bool PinpointEstimator::loadPoseData(std::string const& path) {
    nlohmann::ordered_json& doc = pose_data_->document;
    if (doc.is_object()) doc.erase("poses");
    pose_indices_.clear();
    std::ifstream in(path);
    if (!in.is_open()) {
        std::cerr << "Config file does not exist: " << path << std::endl;
        return false;
    }
    std::string line;
    std::getline(in, line);
    std::string text;
    if (!cutJson(line, text)) {
        std::cerr << "Error parsing camera JSON: no JSON object in the first line" << std::endl;
        return false;
    }
    // Separate from the test above because cutJson can return true with empty text when the braces
    // are incomplete or out of order.
    if (text.empty()) {
        std::cerr << "Failed to extract JSON from the first line of pose log." << std::endl;
        return false;
    }
    nlohmann::json camera = common::parseJson(text, false);
    if (camera.is_discarded()) {
        std::cerr << "Error parsing camera JSON: the first line is not JSON" << std::endl;
        return false;
    }
    if (!doc.is_object()) doc = nlohmann::ordered_json::object();
    doc["camera"] = common::parseOrderedJson(common::dumpJson(camera));
    // This reference points into doc, whose ordered objects keep their members in a vector. Adding
    // another member to doc could move them and leave the reference dangling, which is why
    // "camera" is stored first.
    nlohmann::ordered_json& poses = doc["poses"];
    poses = nlohmann::ordered_json::object();
    while (std::getline(in, line)) {
        if (!cutJson(line, text) || text.empty()) continue;
        nlohmann::json record = common::parseJson(text, false);
        if (record.is_discarded() || !record.is_object() || !record.contains("img") || !record.contains("pose")) {
            continue;
        }
        nlohmann::json const& img = record["img"];
        if (!img.is_object() || !img.contains("idx") || !img["idx"].is_number()) continue;
        double const idx = img["idx"].get<double>();
        // Written as a negated comparison so that NaN is refused too. Casting a value outside the
        // range of int would be undefined behaviour.
        if (!(std::fabs(idx) < 2147483648.0)) continue;
        // An idx of 3.7 gives the key "3". Going through int yields the same plain decimal form
        // that setVehicalPose builds from its argument.
        std::string const key = std::to_string(static_cast<int>(idx));  // cut toward zero
        poses[key] = common::parseOrderedJson(common::dumpJson(record));
        // Keeps the log's order, which sets the order in which buildTagMap takes the pictures. A
        // repeated idx overwrites the stored record but adds another entry here.
        pose_indices_.push_back(key);
    }
    std::cout << "Loaded pose data: " << common::dumpJson(doc, 2) << std::endl;
    pose_data_loaded_ = true;
    return true;
}

// Looks up record n in the table filled by loadPoseData. Each missing piece yields the identity,
// so a caller cannot tell a missing pose from a vehicle standing at the origin with heading 0.
Eigen::Affine3f PinpointEstimator::setVehicalPose(int n) {
    Eigen::Affine3f result = Eigen::Affine3f::Identity();
    if (!pose_data_loaded_) {
        std::cerr << "Pose data not loaded. Call loadPoseData() first." << std::endl;
        return result;
    }
    std::string const key = std::to_string(n);
    nlohmann::ordered_json const& doc = pose_data_->document;
    if (!doc.is_object() || !doc.contains("poses") || !doc["poses"].is_object() || !doc["poses"].contains(key)) {
        std::cerr << "未找到索引 " << n << " 的车位姿信息。" << std::endl;
        return result;
    }
    nlohmann::ordered_json const record = doc["poses"][key];
    if (!record.is_object() || !record.contains("pose")) {
        std::cerr << "No 'pose' field in car_pose_obj." << std::endl;
        return result;
    }
    nlohmann::ordered_json const& pose = record["pose"];
    // A "pose" that is not an object, or members that are not numbers, throw: the build ends there.
    float const x = pose.value("x", 0.0f);
    // A missing member counts as 0, so a record with just x and y gives a pose with heading 0.
    float const y = pose.value("y", 0.0f);
    float const yaw = pose.value("yaw", 0.0f);
    log("current index:" + std::to_string(n) + " vehical pose: " + str(x) + ", " + str(y) + ", " + str(yaw));
    // Translate first, then rotate: Eigen multiplies on the right, so the heading turns the
    // vehicle about its own origin. With x=2, y=1 and yaw=pi/2, a point 1 m ahead of the vehicle
    // lands at (2, 2); the other order would swing the position itself around the map origin.
    result.translate(Eigen::Vector3f(x, y, 0.0f));
    result.rotate(Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ()));
    if (pose.contains("time")) std::cout << "!!!Vehical pose time: " << pose["time"].get<int64_t>() << std::endl;
    return result;
}

}  // namespace QR_POSE
