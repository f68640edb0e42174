#pragma once
// calibration::top_camera_extrinsics::TopCameraExtrinsics: the procedure of two commands for the robot's
// upward-looking top camera; the robot stands still.
//  - 1812: the camera of location 3 (the task's sub-command) looks at a chessboard of 9 x 12 squares of
//    30 mm. From one image its roll, pitch and yaw relative to the board (ShowRpy) are found; a yaw more
//    than 5 degrees from -90 fails, otherwise the attitude is written into the installation file
//    ("camera_yaw" = yaw + 180 degrees, "camera_pitch", "camera_roll" in radians of the camera groups of
//    the location, or, without such a group, the last three numbers of "external_params" of the Glimpse
//    groups, in degrees).
//  - 1820: the camera of location 0 sees one bright sticker. From the sticker's offset to the principal
//    point, the camera's stored yaw, pitch and roll and the sticker template file (a setting,
//    "template_path" of section "TopCameraExtrinsics"), a correction of the principal point is added to
//    "cx" and "cy" of the camera groups of location 0.
//
// Camera parameters come from a fresh read of the installation file (the camera groups of the location)
// or, without such a group, from the configuration's "Glimpse" section; a run without four intrinsics,
// five distortion and six mounting values fails instead of computing with missing values.
//
// States: constructed -> SetTask (refused: finish 1; 1812 opens the camera with exposure 10, gain 1)
// -> 5 s of gathering images -> the first image present after that is used, in one cycle -> finish 0 or
// 1; no image by 10 s fails; a cancel gives 99. A camera this run opened is handed back at every end
// with the configured exposure and gain of its "Camera" record and closed, unless it serves
// localization; 1820 opens no camera and closes none.
//
// Threading: "image" runs on the camera module's thread and only fills the image slot under
// image_mutex_; everything else runs on the calibration worker.

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/ImageItem.h"

namespace calibration {
namespace top_camera_extrinsics {

// The camera parameters of a run.
struct GlimpseParams {
    std::vector<double> internal_params;  // fx, fy, cx, cy (pixels)
    std::vector<double> distort_params;   // k1 .. k5
    std::vector<double> external_params;  // x, y, z, yaw, pitch, roll
    std::string log_path = "../log/glimpse.log";
    std::string conf_path = "../map/vismap";
    std::string log_level = "info";
    int mode = 0;
    std::string bias_region;
};

// Settings of the procedure (section "TopCameraExtrinsics").
struct TopCameraSettings {
    std::string template_path = "/home/kv2704m/template.ini";
};

// The parser of the code "TopCameraExtrinsics": "template_path" (missing or empty keeps the default).
bool ParseParmas(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);
// The parser of the code "Glimpses": the section "Glimpse" (empty when missing) through toGlimpseConfig.
bool parserGlimpseConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);
// The lists are the value split at blanks, each part a number (0 when not one); "mode" an integer (0
// when missing or not one); the texts as given or their defaults.
void toGlimpseConfig(QMap<QString, QVariant> const& section, GlimpseParams& params);

// Appends the centroids of small bright spots in the upper right part of the image (threshold 210, edges,
// contours of 100 to 600 px² with sides within 1.8 of each other, centroids at least 100 px from the
// borders, outside the centre square 541..739 x 421..619, at or above row 512 and at or right of column
// 680). A colour image is searched on its grey values.
void fgt_search(cv::Mat const& image, std::vector<cv::Point>& out);

// The sticker template file: "height", "tdx" and "tdy", each the number after the first "=" of a line
// that names it (a later line overrides).
struct StickerTemplate {
    double height = 0.0;
    double tdx = 0.0;
    double tdy = 0.0;
    bool has_height = false;
    bool has_tdx = false;
    bool has_tdy = false;
};
// False when the file cannot be opened.
bool ReadStickerTemplate(std::string const& path, StickerTemplate& out);

// The principal-point correction of a sticker seen at spot (pixels of the undistorted 1280 x 1024 image)
// for the run's parameters. False, with error set, when the template lacks a key, its height is 0, or
// the result is not finite.
bool StickerCorrection(cv::Point const& spot, GlimpseParams const& vp, StickerTemplate const& sticker, double& del_x,
                       double& del_y, std::string& error);

class TopCameraExtrinsics : public AbstractCalibration {
public:
    explicit TopCameraExtrinsics(QString const& name = QStringLiteral("TopCameraExtrinsics"));
    ~TopCameraExtrinsics() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void CancelTask() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateImage(valgo::ImageItemPtr const& item);

    // Writes roll, pitch, yaw (degrees) into the installation file (see above). False, logged, when no
    // group takes them or the write fails.
    bool SetExtrinsics(std::vector<double> const& rpy);

    // Reads the camera parameters of the location (installation file, else "Glimpse"); false when they
    // are incomplete (logged).
    bool LoadCameraParams();
    GlimpseParams const& params() const { return vp_; }
    bool has_camera_install_config() const { return has_camera_install_config_; }
    std::string const& log_dir() const { return log_dir_; }

private:
    void ControlCamera(bool open);
    // Hands the camera back (configured exposure and gain, close) when this run opened it; once.
    void EndCamera();
    void Finish(CalibrationFinishType type, std::string const& error);
    void RunAttitude(cv::Mat const& image, cv::Mat const& K, cv::Mat const& D);
    void RunStickerCorrection(cv::Mat const& image, cv::Mat const& K, cv::Mat const& D);

    TopCameraSettings settings_;
    GlimpseParams vp_;
    bool has_camera_install_config_ = false;
    int task_mode_ = -1;
    std::uint64_t start_time_ = 0;
    bool started_ = false;
    bool camera_opened_ = false;
    std::atomic<int> image_location_{0};  // the location whose images the handler keeps
    std::mutex image_mutex_;
    valgo::ImageItemPtr image_;   // guarded by image_mutex_
    bool has_new_image_ = false;  // guarded by image_mutex_
    std::string log_dir_;
    LogLimiter wait_log_{1000};
};

}  // namespace top_camera_extrinsics
}  // namespace calibration
