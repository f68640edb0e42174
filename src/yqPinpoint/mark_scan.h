#pragma once
// AprilTagAPI: the tag detector of the tag pose module, over the AprilTag library. It owns one detector
// for one tag family, runs it on a camera image and hands back one AprilTagResult per accepted tag.
// Between the library and the caller it drops overexposed tags (washed-out inside) and, unless their id
// is white-listed, tags whose centre lies outside a central window of the image.
//
// Corner order: the library reports the images of the tag-frame points (-1, 1), (1, 1), (1, -1),
// (-1, -1); AprilTagResult::corners holds them reversed, so corner i is the image of model corner i of
// the square solver (QR_POSE::IPPE).
//
// Threading: no lock of its own. The library detector runs four worker threads inside each detect();
// two detect() calls on one wrapper must not overlap (the owner keeps them apart). The setters are plain
// stores, called before detection starts or between detections.

#include <opencv2/core/types.hpp>

#include <functional>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

struct apriltag_family;
struct apriltag_detector;

struct AprilTagResult {
    int id{0};
    cv::Point_<double> center;
    std::vector<cv::Point_<double>> corners;  // four, in the solver's model-corner order
    std::string family;
};

class AprilTagAPI {
public:
    // Receives each log line of the detector. The wrapper itself knows no logging service, so that the
    // localization SDK (which links no framework) can use it too; the tag pose module hands it a sink
    // into its "QrReloc" category.
    using LogSink = std::function<void(std::string const& text)>;

    // Creates the family by its exact name ("tag36h11", "tag25h9", "tag16h5", "tagCircle21h7",
    // "tagCustom48h12") and the detector (2 corrected bits, 4 threads, decimation 2.0, no blur).
    // Throws std::invalid_argument("Unsupported tag family: " + name) for any other name, leaving no
    // library object behind. Without a sink the lines are dropped.
    explicit AprilTagAPI(std::string const& family, LogSink log = {});
    ~AprilTagAPI();
    AprilTagAPI(AprilTagAPI const&) = delete;

    // The name the library gives the family the constructor would create for this name, without
    // building the detector's decoding table (seconds for the large families). Throws as the
    // constructor does for an unsupported name.
    static std::string libraryFamilyName(std::string const& family);
    AprilTagAPI& operator=(AprilTagAPI const&) = delete;

    // Each value replaces its threshold only when it is greater than 0.
    void setOverexposureThresholds(int pixelThreshold, double ratioThreshold, double meanThreshold);

    // The flag is always taken; each ratio only when it lies within [0, 1]; the white-list is replaced.
    void setCenterFilter(bool enable, double minX, double maxX, double minY, double maxY,
                         std::vector<int> const& whitelist);

    // The accepted tags of an 8-bit grey or BGR image (BGRA is converted to grey), in library order.
    // An empty image gives an empty list without calling the library; any other image type (16-bit,
    // float, two channels) is refused with a log line and gives an empty list.
    std::vector<AprilTagResult> detect(cv::Mat const& image);

    // Writes an annotated copy of the image (corners, centre, id, count line) to outputPath with
    // cv::imwrite. False for an empty image or a failed write.
    bool visualizeAndSaveDetections(cv::Mat const& image, std::vector<AprilTagResult> const& results,
                                    std::string const& outputPath, float lineThickness, float cornerRadius,
                                    float fontScale) const;

    int overexposedPixelThreshold() const { return overexposedPixelThreshold_; }
    double overexposedRatioThreshold() const { return overexposedRatioThreshold_; }
    double overexposedMeanThreshold() const { return overexposedMeanThreshold_; }
    bool centerFilterEnabled() const { return centerFilterEnabled_; }
    double centerMinXRatio() const { return centerMinXRatio_; }
    double centerMaxXRatio() const { return centerMaxXRatio_; }
    double centerMinYRatio() const { return centerMinYRatio_; }
    double centerMaxYRatio() const { return centerMaxYRatio_; }
    std::vector<int> const& centerWhitelistIds() const { return centerWhitelistIds_; }

    // True when the tag's inside is washed out (mean or bright share at or above its threshold) on
    // the grey image; mean and ratio receive the figures (0 when the test is skipped).
    bool isOverexposed(cv::Mat const& grey, AprilTagResult const& tag, double& mean, double& ratio) const;

    // True when the centre filter keeps the tag in an image of the given size.
    bool passesCenterFilter(AprilTagResult const& tag, int columns, int rows) const;

private:
    void log(std::string const& text) const;

    apriltag_family* family_{nullptr};      // owned
    apriltag_detector* detector_{nullptr};  // owned
    int overexposedPixelThreshold_{245};
    double overexposedRatioThreshold_{0.3};
    double overexposedMeanThreshold_{240.0};
    bool centerFilterEnabled_{true};
    double centerMinXRatio_{0.25};
    double centerMaxXRatio_{0.75};
    double centerMinYRatio_{0.25};
    double centerMaxYRatio_{0.75};
    std::vector<int> centerWhitelistIds_;
    LogSink log_;
};
