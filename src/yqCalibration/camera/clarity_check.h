#pragma once
// calibration::ClarityCheck: the procedure of command 1814. It checks that the camera of location 0 or 1
// delivers sharp images: the camera looks at a ring target (two concentric circles); the contrast (standard
// deviation of the pixel values) inside the square of the ring's inner circle must exceed min_clarity.
// Passes at the first good check; fails at the sixth failed check (no exception report) or 60 s after
// SetTask. Nothing is written and the robot stands still.
//
// Exposure: before the first check the exposure is searched so that the ring's inner square has a mean
// brightness of 105 (images without a ring are skipped). The values sent stay within the camera record's
// exp_min and exp_max; a search that reaches a limit ends there. Every end sends the configured exposure
// back (when another one was sent) and closes the camera (CameraControl::End).
//
// States: constructed -> SetTask (refused: finish 1; accepted: camera opened, clock started) -> 2 s
// warm-up -> waiting for the first image -> exposure search -> one check per image -> finish 0 or 1;
// a cancel gives 99 and ends the camera at once.
//
// Threading: the calibration worker, except "image" (camera module's thread, image slot only).

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/camera/camera_control.h"

namespace calibration {

struct ClarityCheckParams {
    float min_clarity = 55.0f;  // the standard deviation a sharp image must exceed
};

// The parser of the code "ClarityCheck": a missing key keeps 55, a text that is not a number gives 0.
// Always true.
bool ParseClarityCheckParams(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The inner square of the ring with the largest outer circle, as a view into image (side 2r + 1 around
// the inner circle's centre, r its radius, all truncated): two circle contours pair when their centres lie
// within 0.05 of the outer radius and the radius ratio is at least 0.7. Empty when the image is empty, has
// no ring, or the square does not keep one pixel from every border ("圆环提取失败!!!" or "不完整的圆!!!" on
// standard output). A colour image is searched on its grey values.
cv::Mat ExtractBigCircleRect(cv::Mat const& image);

// The stages of ExtractBigCircleRect. A circle of the ring search (pixels).
struct RingCircle {
    float cx = 0.0f;
    float cy = 0.0f;
    float r = 0.0f;
};
// The circle of one contour: bounding box and rotated box with side ratios of at least 0.85, at most a
// fifth of its points off the enclosing circle by more than max(0.05 r, 3) px, and a radius within 15 %
// of a quarter of the box's width + height. False otherwise.
bool RingCandidate(std::vector<cv::Point> const& contour, RingCircle& out);
// The inner circle of the ring with the largest outer circle among the candidates (of equal radii the
// first counts): an outer circle pairs with the largest smaller circle whose centre lies within 0.05 of
// its radius and whose radius is at least 0.7 of it. False when no two circles pair.
bool PairRing(std::vector<RingCircle> const& candidates, RingCircle& inner);

class ClarityCheck : public AbstractCalibration {
public:
    explicit ClarityCheck(QString const& name = QStringLiteral("ClarityCheck"));
    ~ClarityCheck() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void CancelTask() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateImage(valgo::ImageItemPtr const& item) { camera_.UpdateImage(item); }

    // The verdict on one image: a ring found and the standard deviation of its inner square's first
    // channel strictly above min_clarity. std receives that deviation when a ring was found.
    bool CheckClarity(cv::Mat const& image, double* std = nullptr) const;
    // The verdict on a measured deviation: strictly above the threshold (equal does not pass).
    static bool Sharp(double std, float min_clarity) { return std > static_cast<double>(min_clarity); }

    // One step of the exposure search on the ring's inner square: evaluates the first region offered and
    // then one in six. True when the mean brightness is within 1 of target, or when the value to send
    // lies beyond the record's limits (the limit is sent and the search ends). An error of 2 to 4 steps
    // the exposure by 1, a larger one by half the error.
    bool AdjustExposure(cv::Mat const& region, int target);

    ClarityCheckParams const& params() const { return params_; }
    int failed_checks() const { return failed_checks_; }
    int exposure() const { return exposure_; }
    bool exposure_ready() const { return exposure_ready_; }
    // Tests: the camera record as the run would read it on its first image.
    void SetCameraParams(camera::CameraParams const& params);

private:
    void Finish(CalibrationFinishType type, std::string const& error, bool send_exception);

    ClarityCheckParams params_;
    CameraControl camera_{105};
    std::uint64_t start_time_ = 0;
    int exposure_ = 0;
    int exposure_skip_ = 5;
    bool exposure_ready_ = false;
    int failed_checks_ = 0;
    bool started_ = false;
    LogLimiter wait_log_{1000};  // the wait for the first image is logged once a second
};

}  // namespace calibration
