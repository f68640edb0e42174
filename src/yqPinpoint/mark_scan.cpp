// The tag detector wrapper: family and detector set-up, detection with the overexposure and centre
// filters, and the drawing of detections.
#include "yqPinpoint/mark_scan.h"

#include <apriltag/apriltag.h>
#include <apriltag/common/image_u8.h>
#include <apriltag/common/zarray.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h11.h>
#include <apriltag/tagCircle21h7.h>
#include <apriltag/tagCustom48h12.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>


namespace {

// Pairs the library's create and destroy functions under the public name, so that a family is
// released by the function that matches the one that made it.
struct FamilyEntry {
    char const* name;
    apriltag_family_t* (*create)();
    void (*destroy)(apriltag_family_t*);
};

// The whole set of supported names. A new family needs its header included above and one row here;
// the constructor, the destructor and libraryFamilyName() all go through this table.
constexpr FamilyEntry kFamilies[] = {
    {"tag36h11", tag36h11_create, tag36h11_destroy},
    {"tag25h9", tag25h9_create, tag25h9_destroy},
    {"tag16h5", tag16h5_create, tag16h5_destroy},
    {"tagCircle21h7", tagCircle21h7_create, tagCircle21h7_destroy},
    {"tagCustom48h12", tagCustom48h12_create, tagCustom48h12_destroy},
};

// Smallest image side handed to the library (a tag of the smallest family needs more pixels).
constexpr int kMinSide = 8;
// The library's worker pool (4 threads) crashed now and then on pictures of a few dozen pixels a side:
// a worker called a stale task (about 1 run in 10 on a 64 x 64 picture, none in 60 runs on the test
// suite's full-size pictures). Pictures under this many pixels are searched on the calling thread,
// where a pool gains nothing.
constexpr int kPooledMinPixels = 320 * 240;
// Used for pictures of at least kPooledMinPixels. The constructor sets it, but detect() writes the
// thread count again before each search.
constexpr int kDetectThreads = 4;

// Compares whole names with case, so "Tag36h11" is not found. The result points into the constant
// table and stays valid for the life of the program; null means an unknown or null name.
FamilyEntry const* findFamily(char const* name) {
    if (name == nullptr) return nullptr;
    for (FamilyEntry const& f : kFamilies) {
        if (std::strcmp(f.name, name) == 0) return &f;
    }
    return nullptr;
}

}  // namespace

// The name is looked up before the library is asked for anything, so the throw has nothing to
// release. This matters because the destructor does not run when a constructor throws.
AprilTagAPI::AprilTagAPI(std::string const& family, LogSink log) : log_(std::move(log)) {
    FamilyEntry const* entry = findFamily(family.c_str());
    if (entry == nullptr) throw std::invalid_argument("Unsupported tag family: " + family);
    family_ = entry->create();
    detector_ = apriltag_detector_create();
    // Builds the decoding table for up to 2 wrong bits, the slow part of construction. The
    // detector keeps a pointer to the family, not a copy, so family_ must outlive its use in
    // detector_.
    apriltag_detector_add_family_bits(detector_, family_, 2);
    detector_->nthreads = kDetectThreads;
    detector_->quad_decimate = 2.0f;
    detector_->quad_sigma = 0.0f;
}

// Creates the bare family only to read its name. The name belongs to the family object, so it is
// copied into a string before destroy() frees it.
std::string AprilTagAPI::libraryFamilyName(std::string const& family) {
    FamilyEntry const* entry = findFamily(family.c_str());
    if (entry == nullptr) throw std::invalid_argument("Unsupported tag family: " + family);
    apriltag_family_t* created = entry->create();
    std::string name = created->name;
    entry->destroy(created);
    return name;
}

// The detector goes first because its destruction still reaches into the families added to it;
// freeing the family earlier would leave it a dangling pointer.
AprilTagAPI::~AprilTagAPI() {
    if (detector_ != nullptr) apriltag_detector_destroy(detector_);
    if (family_ != nullptr) {
        FamilyEntry const* entry = findFamily(family_->name);
        if (entry != nullptr) entry->destroy(family_);
    }
}

void AprilTagAPI::log(std::string const& text) const {
    if (log_) log_(text);
}

// The ratio is a share between 0 and 1 and the mean of 8-bit pixels ends at 255, so a ratio
// threshold above 1 or a mean threshold above 255 switches that test off.
void AprilTagAPI::setOverexposureThresholds(int pixelThreshold, double ratioThreshold, double meanThreshold) {
    if (pixelThreshold > 0) overexposedPixelThreshold_ = pixelThreshold;
    if (ratioThreshold > 0.0) overexposedRatioThreshold_ = ratioThreshold;
    if (meanThreshold > 0.0) overexposedMeanThreshold_ = meanThreshold;
}

void AprilTagAPI::setCenterFilter(bool enable, double minX, double maxX, double minY, double maxY,
                                  std::vector<int> const& whitelist) {
    centerFilterEnabled_ = enable;
    // NaN fails both comparisons, so it leaves the stored ratio as it was, like any value outside
    // the range.
    auto inRange = [](double v) { return v >= 0.0 && v <= 1.0; };
    if (inRange(minX)) centerMinXRatio_ = minX;
    if (inRange(maxX)) centerMaxXRatio_ = maxX;
    if (inRange(minY)) centerMinYRatio_ = minY;
    if (inRange(maxY)) centerMaxYRatio_ = maxY;
    centerWhitelistIds_ = whitelist;
}

// Averages the pixels inside the tag's outline and takes the share of them at or above the pixel
// threshold; either figure alone is enough to reject. With the defaults, 1000 inside pixels of
// which 300 are at 245 or more give a ratio of 0.3, and the tag counts as overexposed however dark
// the rest is.
bool AprilTagAPI::isOverexposed(cv::Mat const& grey, AprilTagResult const& tag, double& mean, double& ratio) const {
    mean = 0.0;
    ratio = 0.0;
    if (tag.corners.size() < 4) return false;
    std::vector<cv::Point> polygon;
    for (cv::Point2d const& c : tag.corners) {
        // Non-finite corners cannot be rasterised; such a tag is left to the caller's checks.
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || std::fabs(c.x) > 1e9 || std::fabs(c.y) > 1e9) return false;
        polygon.emplace_back(static_cast<int>(std::round(c.x)), static_cast<int>(std::round(c.y)));
    }
    cv::Rect const bounds = cv::boundingRect(polygon);
    // Clips the box to the image, so a tag that is partly outside is judged by its visible part.
    // Corners spanning x from -5 to 14 give bounds of x = -5 and width 20, hence left 0 and right
    // 15. A tag wholly outside gives no box and is not overexposed.
    int const left = std::max(bounds.x, 0);
    int const top = std::max(bounds.y, 0);
    int const right = std::min(bounds.x + bounds.width, grey.cols);
    int const bottom = std::min(bounds.y + bounds.height, grey.rows);
    if (right - left <= 0 || bottom - top <= 0) return false;
    cv::Rect const box(left, top, right - left, bottom - top);
    cv::Mat mask = cv::Mat::zeros(box.size(), CV_8UC1);
    // The mask starts at the box's corner, so the polygon moves with it. Points may still lie
    // outside the mask, as x = -5 does above; fillConvexPoly clips them.
    for (cv::Point& p : polygon) p -= cv::Point(left, top);
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255), cv::LINE_8, 0);
    // This count is the divisor of the ratio below, so an empty mask must leave here.
    int const n = cv::countNonZero(mask);
    if (n <= 0) return false;
    cv::Mat const inside = grey(box);
    mean = cv::mean(inside, mask)[0];
    cv::Mat bright;
    cv::compare(inside, cv::Scalar(overexposedPixelThreshold_), bright, cv::CMP_GE);
    cv::bitwise_and(bright, mask, bright);
    ratio = static_cast<double>(cv::countNonZero(bright)) / n;
    return mean >= overexposedMeanThreshold_ || ratio >= overexposedRatioThreshold_;
}

// The white-list is asked before the position. The limits are exclusive: with the default ratios a
// 1280 x 720 image keeps centres with 320 < x < 960 and 180 < y < 540, and a centre at exactly x =
// 320 is dropped.
bool AprilTagAPI::passesCenterFilter(AprilTagResult const& tag, int columns, int rows) const {
    if (!centerFilterEnabled_) return true;
    if (std::find(centerWhitelistIds_.begin(), centerWhitelistIds_.end(), tag.id) != centerWhitelistIds_.end()) {
        return true;
    }
    return columns * centerMinXRatio_ < tag.center.x && tag.center.x < columns * centerMaxXRatio_ &&
           rows * centerMinYRatio_ < tag.center.y && tag.center.y < rows * centerMaxYRatio_;
}

// Converts to grey, runs the library, then puts each detection through the overexposure test and
// the centre filter. The detector is reconfigured and used here without a lock, so calls must
// follow one another.
std::vector<AprilTagResult> AprilTagAPI::detect(cv::Mat const& image) {
    std::vector<AprilTagResult> results;
    if (image.empty()) return results;
    cv::Mat grey;
    if (image.type() == CV_8UC3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else if (image.type() == CV_8UC4) {
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    } else if (image.type() == CV_8UC1) {
        // The frame below is described with a row stride equal to the width, which holds only for
        // rows without gaps. A view into a larger image is therefore copied, while a continuous
        // image is used in place.
        grey = image.isContinuous() ? image : image.clone();
    } else {
        std::ostringstream text;
        text << "detect: image of type " << image.type() << " (" << image.cols << " x " << image.rows
             << ") is neither 8-bit grey nor BGR, ignored.";
        log(text.str());
        return results;
    }
    // An image this small holds no tag, and the library's decimated copy of it would be empty.
    if (grey.cols < kMinSide || grey.rows < kMinSide) return results;
    // A 320 x 240 picture has exactly 76800 pixels and still gets the pool; 320 x 239 runs on the
    // calling thread.
    detector_->nthreads = grey.cols * grey.rows < kPooledMinPixels ? 1 : kDetectThreads;
    image_u8_t frame{grey.cols, grey.rows, grey.cols, grey.data};
    zarray_t* detections = apriltag_detector_detect(detector_, &frame);
    if (detections == nullptr) return results;
    std::string const familyName = family_->name != nullptr ? family_->name : "";
    for (int i = 0; i < zarray_size(detections); ++i) {
        // The array holds pointers, so this fetches the address of a detection that the array
        // still owns. What is needed is copied into the tag before the array is destroyed after
        // the loop.
        apriltag_detection_t* det = nullptr;
        zarray_get(detections, i, &det);
        AprilTagResult tag;
        tag.id = det->id;
        tag.center = cv::Point2d(det->c[0], det->c[1]);
        // Runs backwards to reverse the library's order: corner 0 comes from p[3] and corner 3
        // from p[0]. The pose solver pairs corners by index, so another order would give a wrong
        // pose without an error.
        for (int k = 3; k >= 0; --k) tag.corners.emplace_back(det->p[k][0], det->p[k][1]);
        tag.family = familyName;
        double mean = 0.0;
        double ratio = 0.0;
        // Comes before the centre filter, so the white-list does not rescue an overexposed tag.
        if (isOverexposed(grey, tag, mean, ratio)) {
            std::ostringstream text;
            text << "Tag ID " << tag.id << " overexposed, ignored: mean=" << mean << " bright_ratio=" << ratio;
            log(text.str());
            continue;
        }
        if (!passesCenterFilter(tag, image.cols, image.rows)) {
            std::string const text = "Tag ID " + std::to_string(tag.id) + " is out of center area, ignored.";
            std::cout << text << std::endl;
            log(text);
            continue;
        }
        results.push_back(std::move(tag));
    }
    // Frees the detections together with the array; any further way out of the loop has to pass
    // here too.
    apriltag_detections_destroy(detections);
    return results;
}

bool AprilTagAPI::visualizeAndSaveDetections(cv::Mat const& image, std::vector<AprilTagResult> const& results,
                                             std::string const& outputPath, float lineThickness, float cornerRadius,
                                             float fontScale) const {
    if (image.empty()) return false;
    cv::Mat canvas;
    if (image.channels() == 1) {
        cv::cvtColor(image, canvas, cv::COLOR_GRAY2BGR);
    } else {
        // Draws on a copy, so the caller's pixels stay untouched.
        canvas = image.clone();
    }
    auto rounded = [](cv::Point2d const& p) {
        return cv::Point(static_cast<int>(std::round(p.x)), static_cast<int>(std::round(p.y)));
    };
    for (AprilTagResult const& tag : results) {
        for (std::size_t i = 0; i < tag.corners.size() && i < 4; ++i) {
            // The modulo closes the outline: after corner 3 the line returns to corner 0. Colours
            // are in BGR order, so the edges are green, the corner rings blue, the centre ring red
            // and the id yellow.
            cv::line(canvas, rounded(tag.corners[i]), rounded(tag.corners[(i + 1) % tag.corners.size()]),
                     cv::Scalar(0, 255, 0), static_cast<int>(lineThickness), cv::LINE_8);
            cv::circle(canvas, rounded(tag.corners[i]), static_cast<int>(cornerRadius), cv::Scalar(255, 0, 0), 2,
                       cv::LINE_8);
        }
        cv::Point2f const centre(static_cast<float>(tag.center.x), static_cast<float>(tag.center.y));
        cv::circle(canvas, cv::Point(static_cast<int>(std::round(centre.x)), static_cast<int>(std::round(centre.y))),
                   static_cast<int>(cornerRadius + 2), cv::Scalar(0, 0, 255), 2, cv::LINE_8);
        cv::putText(canvas, "ID: " + std::to_string(tag.id), rounded(tag.center + cv::Point2d(20, 0)),
                    cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 255, 255), 2, cv::LINE_8);
    }
    cv::putText(canvas, "Detected: " + std::to_string(results.size()) + " tags", cv::Point(10, 30),
                cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(255, 255, 255), 2, cv::LINE_8);
    try {
        return cv::imwrite(outputPath, canvas);
    } catch (cv::Exception const&) {
        return false;  // an unknown extension or an unwritable folder
    }
}
