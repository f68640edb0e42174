/*
 * Carries a car pose forward by odometry and answers localization queries from that pose, from
 * installed scripts or from a truth source; image pixels are not read here. The builder checks its
 * inputs and creates the localizer, whose sensor calls then update the odometry samples and
 * counters that the queries read. Sensor calls, setters and queries first pass the simulation's
 * fault hook, then enter the call record, and only then take the lock, so a call whose fault
 * throws is neither recorded nor changes any state. Methods ending in Locked expect the caller to
 * hold mutex_.
 */
#include "glimpse/GlimpseLocalizer.h"

#include <rapidjson/document.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include "glimpse/GlimpseSimulation.h"
#include "glimpse/Logger.h"
#include "sceneforge/Com/DateTime.h"

namespace Glimpse {
namespace {

constexpr char const* kTag = "Glimpse";
constexpr double kTruthDistance = 0.5;                          // metres
constexpr double kTruthAngle = 10.0 * 3.1415926535897 / 180.0;  // 10 degrees

// The stream's default precision keeps six significant digits, so 123.4567 is recorded as 123.457.
std::string pose3(double x, double y, double a) {
    std::ostringstream os;
    os << x << "," << y << "," << a;
    return os.str();
}

// Both lists sized to the candidates; a candidate's weight falls with its distance from the truth.
void truthWeights(se::SE2 const& truth, std::vector<double>& line, std::vector<double>& vision,
                  std::vector<se::SE2> const& candidates) {
    line.assign(candidates.size(), 0.0);
    vision.assign(candidates.size(), 0.0);
    for (size_t i = 0; i < candidates.size(); ++i) {
        double const d = std::hypot(candidates[i].x - truth.x, candidates[i].y - truth.y);
        // Two headings that almost agree can differ by nearly a full turn as raw numbers, such as
        // 3.1 and -3.1, so the normalized difference is what counts.
        double const a = se::SE2::normalize(candidates[i].theta - truth.theta);
        // A Gaussian with spreads of 0.25 m and 0.2 rad: 1 on the truth, about 0.61 at 0.25 m off,
        // about 0.37 when 0.2 rad off as well.
        double const w = std::exp(-0.5 * (d * d / (0.25 * 0.25) + a * a / (0.2 * 0.2)));
        line[i] = w;
        vision[i] = w;
    }
}

}  // namespace

GlimpseLocalizer::GlimpseLocalizer(uint64_t id, State initial) : id_(id), state_(std::move(initial)) {}

void GlimpseLocalizer::addOdom(int64_t t, double x, double y, double theta) {
    Simulation::fault("addOdom");
    Simulation::record(id_, "addOdom", t, pose3(x, y, theta));
    std::lock_guard<std::mutex> lock(mutex_);
    // Shifted before newest_ is overwritten, so speedsLocked() has the last two samples in order
    // of arrival.
    previous_ = newest_;
    newest_ = Odom{t, se::SE2(x, y, theta)};
    // The first sample becomes the zero point of the motion: with a first sample at x = 5 and a
    // second at x = 6, the car has moved 1 m, not 6.
    if (!anchor_) anchor_ = newest_->pose;
    ++state_.odoms;
    state_.last_odom_time = t;
}

// The angles go into the call record only; the state just counts the samples.
void GlimpseLocalizer::addPitchRoll(int64_t t, double pitch, double roll) {
    Simulation::fault("addPitchRoll");
    Simulation::record(id_, "addPitchRoll", t, pose3(pitch, roll, 0.0));
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.pitch_rolls;
}

void GlimpseLocalizer::addTopImage(int64_t t, cv::Mat const& image) {
    Simulation::fault("addTopImage");
    Simulation::record(id_, "addTopImage", t, std::to_string(image.rows) + "x" + std::to_string(image.cols));
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.images;
    state_.last_image_time = t;
    state_.last_image_rows = image.rows;
    state_.last_image_cols = image.cols;
}

void GlimpseLocalizer::addFrontLaserData(int64_t t, std::vector<double> const& ranges, double min, double max,
                                         double step) {
    Simulation::fault("addFrontLaserData");
    Simulation::record(id_, "addFrontLaserData", t, std::to_string(ranges.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.scans;
}

int GlimpseLocalizer::relocalize(int64_t t, se::SE2 const& pose) {
    Simulation::fault("relocalize");
    Simulation::record(id_, "relocalize", t, pose3(pose.x, pose.y, pose.theta));
    std::lock_guard<std::mutex> lock(mutex_);
    reloc_pose_ = pose;
    // Motion before this moment must not count again, so it is measured from the newest sample on.
    // Without one, the anchor stays empty and the next addOdom() sets it.
    if (newest_)
        anchor_ = newest_->pose;
    else
        anchor_.reset();
    ++state_.relocalizations;
    return 0;
}

// The motion is taken in the anchor's frame and applied on the right, so it turns with the
// relocalized heading: from (10, 0, 90°), odometry going from (2, 0, 0) to (3, 0, 0) gives (10, 1,
// 90°).
se::SE2 GlimpseLocalizer::carPoseLocked() const {
    if (!anchor_ || !newest_) return reloc_pose_;
    return reloc_pose_ * (anchor_->inverse() * newest_->pose);
}

Lie::SE3 GlimpseLocalizer::getCarPose() {
    Simulation::fault("getCarPose");
    Simulation::record(id_, "getCarPose", 0, "");
    std::lock_guard<std::mutex> lock(mutex_);
    se::SE2 const p = carPoseLocked();
    return Lie::SE3(p.x, p.y, 0.0, p.theta, 0.0, 0.0);
}

int GlimpseLocalizer::checkRelocalization(cv::Mat const& image, se::SE2& pose) {
    Simulation::fault("checkRelocalization");
    Simulation::record(id_, "checkRelocalization", 0, std::to_string(image.rows) + "x" + std::to_string(image.cols));
    se::SE2 seeded;
    {
        // The pose is copied and the lock released before the script runs, so a script may call
        // this localizer without deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        seeded = carPoseLocked();
    }
    // Asked before the empty-image test, so a script also gets empty images.
    if (auto script = Simulation::relocScript()) return script(image, seeded, pose);
    if (image.empty()) return kNoImage;
    auto const truth = Simulation::truth();
    se::SE2 real;
    // The call carries no image time, so the truth is read for the present moment.
    if (!truth || !truth->truePose(Com::DateTime::getTimestamp(), real)) return kNoTruth;
    double const d = std::hypot(seeded.x - real.x, seeded.y - real.y);
    double const a = std::fabs(se::SE2::normalize(seeded.theta - real.theta));
    // Both limits must hold, and exactly 0.5 m still passes; 0.4 m with 12° off fails.
    if (d > kTruthDistance || a > kTruthAngle) return kTooFarFromTruth;
    // Only the caller's pose is set. The car pose stays as it was until relocalize() is called.
    pose = real;
    return 0;
}

std::vector<std::string> GlimpseLocalizer::statusCheck() {
    Simulation::fault("statusCheck");
    Simulation::record(id_, "statusCheck", 0, "");
    return Simulation::statusWords();
}

void GlimpseLocalizer::speedsLocked(double& v, double& w) const {
    v = 0.0;
    w = 0.0;
    // Fewer than two samples, or time that stands still or runs back, gives zero speeds and avoids
    // dividing by zero.
    if (!newest_ || !previous_ || newest_->t <= previous_->t) return;
    // Milliseconds to seconds: 0.05 m between t = 1000 and t = 1100 gives 0.5 m/s. The speed is a
    // distance over time, so driving backwards is positive too, while w keeps its sign.
    double const dt = static_cast<double>(newest_->t - previous_->t) / 1000.0;
    v = std::hypot(newest_->pose.x - previous_->pose.x, newest_->pose.y - previous_->pose.y) / dt;
    w = se::SE2::normalize(newest_->pose.theta - previous_->pose.theta) / dt;
}

double GlimpseLocalizer::getInferredSpeed() {
    Simulation::fault("getInferredSpeed");
    Simulation::record(id_, "getInferredSpeed", 0, "");
    if (auto s = Simulation::speeds()) return s->inferred;
    // Left unset here because speedsLocked() writes both before it can return.
    double v, w;
    std::lock_guard<std::mutex> lock(mutex_);
    speedsLocked(v, w);
    return v;
}

double GlimpseLocalizer::getOdomSpeed() {
    Simulation::fault("getOdomSpeed");
    Simulation::record(id_, "getOdomSpeed", 0, "");
    if (auto s = Simulation::speeds()) return s->odom;
    double v, w;
    std::lock_guard<std::mutex> lock(mutex_);
    speedsLocked(v, w);
    return v;
}

double GlimpseLocalizer::getInferredAngular() {
    Simulation::fault("getInferredAngular");
    Simulation::record(id_, "getInferredAngular", 0, "");
    if (auto s = Simulation::speeds()) return s->inferred_angular;
    double v, w;
    std::lock_guard<std::mutex> lock(mutex_);
    speedsLocked(v, w);
    return w;
}

double GlimpseLocalizer::getOdomAngular() {
    Simulation::fault("getOdomAngular");
    Simulation::record(id_, "getOdomAngular", 0, "");
    if (auto s = Simulation::speeds()) return s->odom_angular;
    double v, w;
    std::lock_guard<std::mutex> lock(mutex_);
    speedsLocked(v, w);
    return w;
}

void GlimpseLocalizer::computeGlimpseWeight(long t, std::vector<double>& lineWeights,
                                            std::vector<double>& visionWeights, std::vector<se::SE2> const& candidates,
                                            se::SE2 const& pose) {
    Simulation::fault("computeGlimpseWeight");
    Simulation::record(id_, "computeGlimpseWeight", t,
                       std::to_string(candidates.size()) + " near " + pose3(pose.x, pose.y, pose.theta));
    // A script takes over completely, including the sizing of both lists.
    if (auto script = Simulation::weightScript()) {
        script(t, lineWeights, visionWeights, candidates, pose);
        return;
    }
    se::SE2 real;
    auto const truth = Simulation::truth();
    // A source may have no pose for t; the weights then fall through to zeros. The pose argument
    // plays no part in the truth weights.
    if (truth && truth->truePose(t, real)) {
        truthWeights(real, lineWeights, visionWeights, candidates);
        return;
    }
    lineWeights.assign(candidates.size(), 0.0);
    visionWeights.assign(candidates.size(), 0.0);
}

void GlimpseLocalizer::setCarryHeightDiff(double d) {
    Simulation::fault("setCarryHeightDiff");
    Simulation::record(id_, "setCarryHeightDiff", 0, std::to_string(d));
    std::lock_guard<std::mutex> lock(mutex_);
    state_.carry_height_diff = d;
}

void GlimpseLocalizer::setMissMatchDis(double d) {
    Simulation::fault("setMissMatchDis");
    Simulation::record(id_, "setMissMatchDis", 0, std::to_string(d));
    std::lock_guard<std::mutex> lock(mutex_);
    state_.miss_match_dis = d;
}

void GlimpseLocalizer::updateTopCamStatus(int64_t t, int status) {
    Simulation::fault("updateTopCamStatus");
    Simulation::record(id_, "updateTopCamStatus", t, std::to_string(status));
    std::lock_guard<std::mutex> lock(mutex_);
    state_.top_cam_status = status;
}

GlimpseLocalizer::State GlimpseLocalizer::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// Only stores the paths; they are checked in build().
void GlimpseLocalizerBuilder::loadConfig(std::string const& basePath, std::string const& zoneConfPath,
                                         std::string const& mapConfPath) {
    base_ = basePath;
    zone_ = zoneConfPath;
    map_ = mapConfPath;
}

void GlimpseLocalizerBuilder::setCamTopParam(Lie::SE3 const& extrinsic, std::vector<double> const& intrinsic,
                                             std::vector<double> const& distortion) {
    camera_ = extrinsic;
    intrinsic_ = intrinsic;
    distortion_ = distortion;
    camera_set_ = true;
}

std::shared_ptr<GlimpseLocalizer> GlimpseLocalizerBuilder::build() {
    Simulation::fault("build");
    for (auto const* path : {&base_, &zone_, &map_}) {
        if (!Com::FileSystem::exists(*path)) {
            // An empty path is named as such, so the message stays readable.
            throw Com::RuntimeException("vision map: " + (path->empty() ? std::string("(no path)") : *path) +
                                        " does not exist");
        }
    }
    std::ifstream in(base_);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    // A base file that cannot be read leaves the text empty, which fails to parse and ends here
    // too. The parsed content is not kept.
    if (doc.HasParseError()) throw Com::RuntimeException("vision map: " + base_ + " is not JSON");
    if (!camera_set_) throw Com::RuntimeException("vision map: no top camera set before build");

    // Shared by all builders and atomic, so ids stay distinct across threads. Failed builds have
    // thrown by now and use up no id.
    static std::atomic<uint64_t> next_id{1};
    GlimpseLocalizer::State initial;
    initial.base_path = base_;
    initial.zone_path = zone_;
    initial.map_path = map_;
    initial.camera = camera_;
    initial.intrinsic = intrinsic_;
    initial.distortion = distortion_;
    // The constructor is private and open to this friend class only, which std::make_shared could
    // not use.
    std::shared_ptr<GlimpseLocalizer> localizer(new GlimpseLocalizer(next_id++, std::move(initial)));
    Simulation::record(localizer->id(), "build", 0, base_ + ";" + zone_ + ";" + map_);
    Simulation::addBuilt(localizer);
    Com::Logger::info(kTag, "simulated visual localizer (no image localization) built from " + map_);
    return localizer;
}

}  // namespace Glimpse
