// ClarityCheck: command 1814, contrast of a ring target's inner square on live images.

#include "yqCalibration/camera/clarity_check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "yqCommon/ConfigReader.h"

namespace calibration {

namespace {

// Judges image sharpness by the grey-value spread inside a ring target. Process runs as a state
// machine driven by repeated calls: warm-up, wait for an image, load the camera record, adjust the
// exposure until the target's brightness fits, then check the contrast image by image until one
// passes or the retries are used up. ExtractBigCircleRect supplies the measured region to both the
// exposure search and the check. Every verdict goes through Finish, which releases the camera
// before the result is set.
constexpr std::uint64_t kClarityWarmupMs = 2000;
// Counted from SetTask, so the warm-up is part of it.
constexpr std::uint64_t kClarityTimeoutMs = 60000;
constexpr int kClarityRetries = 5;  // the sixth failed check ends the run
// Mean grey value the exposure search aims at.
constexpr int kClarityTarget = 105;
// Calls let pass between two measurements, so that a new exposure can show in the images.
constexpr int kClaritySkip = 5;

char const* ClarityCheckName() { return "ClarityCheck"; }
framework::ModuleImpl* CreateClarityCheck(QString const&) { return new ClarityCheck(); }
CalibrationRegistrar const clarity_check_registrar(&ClarityCheckName, &CreateClarityCheck, {1814});

}  // namespace

bool ParseClarityCheckParams(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QMap<QString, QVariant> const keys = groups.value(QStringLiteral("ClarityCheck")).toMap();
    ClarityCheckParams p;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        // Only the part after the last dot is compared, so a key such as "a.min_clarity" counts as
        // well. If several keys match, the last in the map's key order wins. Text that is not a
        // number sets 0 and does not keep the default.
        if (it.key().section(QLatin1Char('.'), -1) != QLatin1String("min_clarity")) continue;
        bool ok = false;
        double const v = it.value().toString().trimmed().toDouble(&ok);
        p.min_clarity = ok ? static_cast<float>(v) : 0.0f;
    }
    out = VosVariant(p);
    return true;
}

// Accepts a contour as a circle only if all tests agree: nearly square upright and rotated boxes,
// at most 20 % of the points off the enclosing circle, and a radius that fits the box. out is
// written only on success.
bool RingCandidate(std::vector<cv::Point> const& contour, RingCircle& out) {
    if (contour.empty()) return false;
    cv::Rect const box = cv::boundingRect(contour);
    if (box.width == 0 || box.height == 0) return false;
    if (static_cast<double>(std::min(box.width, box.height)) / std::max(box.width, box.height) < 0.85) return false;
    cv::RotatedRect const rotated = cv::minAreaRect(contour);
    float const a = rotated.size.width;
    float const b = rotated.size.height;
    // Points on one straight line give a rectangle without area, which would spoil the ratio
    // below.
    if (a <= 0.0f || b <= 0.0f) return false;
    if (std::min(a, b) / std::max(a, b) < 0.85f) return false;
    cv::Point2f centre;
    float r = 0.0f;
    cv::minEnclosingCircle(contour, centre, r);
    // 5 % of the radius, but at least 3 pixels: 5 for a radius of 100, 3 for a radius of 40. The
    // floor keeps pixel rounding from rejecting small circles.
    double const tolerance = std::max(0.05 * r, 3.0);
    std::size_t off = 0;
    for (cv::Point const& p : contour) {
        double const d = std::hypot(p.x - centre.x, p.y - centre.y);
        if (std::abs(d - r) > tolerance) ++off;
    }
    if (static_cast<double>(off) / static_cast<double>(contour.size()) > 0.2) return false;
    // The mean half side of the box. A box of 200 × 190 gives 97.5, so the radius must lie between
    // about 82.9 and 112.1.
    double const expected = (box.width + box.height) / 4.0;
    if (!(0.85 * expected < r && r < 1.15 * expected)) return false;
    out.cx = centre.x;
    out.cy = centre.y;
    out.r = r;
    return true;
}

// Looks for two nearly concentric circles of similar size and returns the smaller one. For an
// outer radius of 100 the centres may be 5 pixels apart at most and the inner radius must be 70 or
// more. inner is untouched when no pair exists.
bool PairRing(std::vector<RingCircle> const& candidates, RingCircle& inner) {
    // Keyed by radius: of equal radii the first found stays.
    std::map<double, RingCircle> by_radius;
    for (RingCircle const& c : candidates) by_radius.emplace(static_cast<double>(c.r), c);
    std::vector<RingCircle> circles;
    // Walking the map backwards gives descending radii, so every later entry is a possible inner
    // circle of an earlier one.
    for (auto it = by_radius.rbegin(); it != by_radius.rend(); ++it) circles.push_back(it->second);
    // Largest outer circle first: its pair is the one used.
    for (std::size_t o = 0; o + 1 < circles.size(); ++o) {
        RingCircle const& outer = circles[o];
        for (std::size_t i = o + 1; i < circles.size(); ++i) {
            float const dx = circles[i].cx - outer.cx;
            float const dy = circles[i].cy - outer.cy;
            float const distance = std::sqrt(dx * dx + dy * dy);
            if (distance <= 0.05f * outer.r && circles[i].r / outer.r >= 0.7f) {
                inner = circles[i];
                return true;
            }
        }
    }
    return false;
}

// Returns the square around the inner circle of the ring, or an empty matrix when no complete ring
// is found. The result is a view into the given image, not a copy, and has that image's channels:
// the grey and blurred versions serve only the search.
cv::Mat ExtractBigCircleRect(cv::Mat const& image) {
    if (image.empty()) {
        std::cout << "圆环提取失败!!!" << std::endl;
        return cv::Mat();
    }
    cv::Mat grey = image;
    if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    if (image.channels() == 4) cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat smooth;
    cv::GaussianBlur(grey, smooth, cv::Size(3, 3), 2.0, 2.0);
    cv::Mat edges;
    cv::Canny(smooth, edges, 200, 100, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_CCOMP gives a two-level hierarchy of outer boundaries and holes; each entry holds next,
    // previous, first child and parent, with a negative index for none.
    cv::findContours(edges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

    std::vector<RingCircle> candidates;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        // A closed edge line produces two contours with almost the same centre and radius. If both
        // stayed, PairRing would take a single circle for a ring.
        cv::Vec4i const& h = hierarchy[i];
        // The only hole of its outer boundary: the same edge seen from inside.
        if (h[0] < 0 && h[1] < 0 && h[2] < 0 && h[3] >= 0 && hierarchy[h[3]][2] == static_cast<int>(i)) continue;
        RingCircle c;
        if (RingCandidate(contours[i], c)) candidates.push_back(c);
    }
    RingCircle inner;
    if (!PairRing(candidates, inner)) {
        std::cout << "圆环提取失败!!!" << std::endl;
        return cv::Mat();
    }
    int const x = static_cast<int>(inner.cx);
    int const y = static_cast<int>(inner.cy);
    int const r = static_cast<int>(inner.r);
    // The square must keep at least one pixel to every border: in an image 640 wide, x + r may
    // reach 638. This also keeps the cut below within the image.
    if (x - r < 1 || y - r < 1 || x + r > image.cols - 2 || y + r > image.rows - 2) {
        std::cout << "不完整的圆!!!" << std::endl;
        return cv::Mat();
    }
    return image(cv::Rect(x - r, y - r, 2 * r + 1, 2 * r + 1));
}

ClarityCheck::ClarityCheck(QString const& name) : AbstractCalibration(name) {
    auto& reader = common::ConfigReader::instance();
    // Both parsers are registered before any read; the record behind "Camera" is needed only once
    // images arrive.
    reader.registerParser(QStringLiteral("ClarityCheck"), &ParseClarityCheckParams);
    reader.registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    reader.getConfigByCode(QStringLiteral("ClarityCheck"), params_);
    std::ostringstream text;
    text << "ClarityCheckParams {\n"
         << "min_clarity: " << params_.min_clarity << "\n"
         << "}\n";
    CalibLog(common::info, text.str());
    register_interface("image", &ClarityCheck::UpdateImage, this);
}

ClarityCheck::~ClarityCheck() { camera_.End(); }

void ClarityCheck::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    // Set before the location is checked, so camera_ knows its location even when the task is
    // refused below.
    camera_.SetLocation(location_);
    if (location_ == stTask::kNoCommand) {
        Fail("没有指定相机的location!!!");
        return;
    }
    if (location_ != 0 && location_ != 1) {
        Fail("未开发location为" + std::to_string(location_) + "的相机的清晰度检测任务!!!");
        return;
    }
    camera_.ControlCamera(true);
    // The clock starts once the camera has been asked to open; started_ is set last, and without
    // it Process ignores the task.
    start_time_ = CalibNowMs();
    started_ = true;
}

void ClarityCheck::CancelTask() {
    AbstractCalibration::CancelTask();
    camera_.End();
}

void ClarityCheck::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// Sets the record and the search's starting exposure together, as Process does after loading the
// record itself.
void ClarityCheck::SetCameraParams(camera::CameraParams const& params) {
    camera_.SetParams(params);
    exposure_ = params.exp_set;
}

// The camera is released first, whatever the verdict. With send_exception a failure goes through
// Fail; without it the text is only logged and the type set, which is how a target that is not
// sharp enough is told apart from a run that could not be carried out.
void ClarityCheck::Finish(CalibrationFinishType type, std::string const& error, bool send_exception) {
    camera_.End();
    if (type == CALIBRATION_FAILED && send_exception) {
        Fail(error);
        return;
    }
    if (type == CALIBRATION_FAILED) CalibLog(common::error, error, Echo::kRed);
    finish_type_ = type;
}

// One step of the exposure search; true means the search is over. Five calls pass unused, the next
// one measures. A brightness within 1 of the target ends it, a difference of up to 4 moves the
// exposure by 1, and a larger one by half the difference: a score of 85 against 105 adds 10.
bool ClarityCheck::AdjustExposure(cv::Mat const& region, int target) {
    if (exposure_skip_ < kClaritySkip) {
        ++exposure_skip_;
        return false;
    }
    exposure_skip_ = 0;
    if (region.empty()) return false;
    int const score = static_cast<int>(cv::mean(region)[0]);
    CalibLog(common::info, "score: " + std::to_string(score));
    int const d = target - score;
    if (d >= -1 && d <= 1) return true;
    int next = 0;
    if (d >= -4 && d <= 4) {
        next = d > 0 ? exposure_ + 1 : exposure_ - 1;
    } else {
        next = static_cast<int>(exposure_ + 0.5 * d);
    }
    // The camera takes only exposures of its record's range; at a limit the search is over.
    camera::CameraParams const& record = camera_.params();
    // The two limits are ordered here because std::clamp needs low not to exceed high.
    int const low = std::min(record.exp_min, record.exp_max);
    int const high = std::max(record.exp_min, record.exp_max);
    // Noted before clamping, since afterwards the value no longer shows that a limit was hit. The
    // search then ends even though the target brightness was not reached.
    bool const limited = next < low || next > high;
    next = std::clamp(next, low, high);
    if (next == exposure_) return limited;
    exposure_ = next;
    camera_.SetExposure(next);
    return limited;
}

// An image without a complete ring counts as not sharp, so during the checking phase it uses up a
// retry.
bool ClarityCheck::CheckClarity(cv::Mat const& image, double* std) const {
    cv::Mat const region = ExtractBigCircleRect(image);
    if (region.empty()) return false;
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(region, mean, deviation);
    std::ostringstream text;
    text << "mean: " << mean[0] << ", std: " << deviation[0];
    CalibLog(common::info, text.str());
    if (std != nullptr) *std = deviation[0];
    return Sharp(deviation[0], params_.min_clarity);
}

void ClarityCheck::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) {
        // Repeated on every call after the verdict, so the camera is asked again to stay off.
        camera_.ControlCamera(false);
        return;
    }
    if (!started_) return;
    std::uint64_t const elapsed = CalibNowMs() - start_time_;
    if (elapsed < kClarityWarmupMs) return;
    // Tested before the image, so the run also ends when the camera delivers nothing.
    if (elapsed > kClarityTimeoutMs) {
        Finish(CALIBRATION_FAILED, "任务超时,任务失败!!!", true);
        return;
    }
    if (!camera_.HasNewImage()) {
        if (!camera_.params_loaded() && wait_log_.Allow()) CalibLog(common::warn, "等待第一帧图像中...");
        return;
    }
    // The record is loaded with the first image and not in SetTask; the exposure search starts
    // from its configured value.
    if (!camera_.params_loaded()) {
        if (!camera_.LoadCameraParams()) {
            Finish(CALIBRATION_FAILED, "未找到location为" + std::to_string(location_) + "的相机参数", true);
            return;
        }
        exposure_ = camera_.params().exp_set;
    }
    valgo::ImageItemPtr const item = camera_.TakeImage();
    if (!item) return;
    try {
        // Once the search has ended, exposure_ready_ stays set and the same image goes straight on
        // to the check.
        if (!exposure_ready_) {
            cv::Mat const region = ExtractBigCircleRect(item->image);
            // Without a ring the image is skipped and the search's pacing does not advance.
            if (region.empty()) return;
            exposure_ready_ = AdjustExposure(region, kClarityTarget);
            if (!exposure_ready_) {
                CalibLog(common::info, "调整曝光中...", Echo::kPlain);
                return;
            }
        }
        if (CheckClarity(item->image)) {
            Finish(CALIBRATION_SUCCESS, std::string(), false);
            CalibLog(common::info, "检测通过.");
            return;
        }
    } catch (cv::Exception const& e) {
        Finish(CALIBRATION_FAILED, std::string("清晰度检测图像处理异常: ") + e.what(), true);
        return;
    }
    // Tested before counting: the first five failures raise the counter to 5, and the sixth ends
    // the run.
    if (failed_checks_ >= kClarityRetries) {
        Finish(CALIBRATION_FAILED, "检测不通过，任务失败!!!", false);
        return;
    }
    ++failed_checks_;
}

}  // namespace calibration
