// TopCameraExtrinsics: commands 1812 (top-camera attitude from a chessboard) and 1820 (principal-point
// correction from a sticker).

#include "yqCalibration/camera/top_camera_extrinsics.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "algo/foundation/file_funtions.h"
#include "params_parser/CameraParser.h"
#include "yqCalibration/InstallFile.h"
#include "yqCalibration/camera/camera_extrinsics_by_chessboard.h"
#include "yqCalibration/camera/show_rpy.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"

namespace calibration {
namespace top_camera_extrinsics {

namespace {

// Process ignores the time before the first limit and fails the run after the second, so an image
// can be used only between 5 and 10 seconds after the start.
constexpr std::uint64_t kTopGatherMs = 5000;
constexpr std::uint64_t kTopTimeoutMs = 10000;
constexpr int kTopLocation = 3;
constexpr int kStickerLocation = 0;
constexpr int kTopExposure = 10;
constexpr int kTopGain = 1;
constexpr double kTopPi = 3.141592653589793;
constexpr double kTopDegreeConstant = 3.14159;  // the attitude's degrees are taken with this constant
constexpr double kTopHalfPi = 1.5707963267948966;

char const* TopCameraName() { return "TopCameraExtrinsics"; }
framework::ModuleImpl* CreateTopCamera(QString const&) { return new TopCameraExtrinsics(); }
CalibrationRegistrar const top_camera_registrar(&TopCameraName, &CreateTopCamera, {1812, 1820});

// A null exposure or gain leaves that parameter out of the task altogether, as the open and close
// commands do; a pointer is used so that 0 remains a value that can be sent.
void sendTopCameraTask(int command, int location, int const* exposure, int const* gain) {
    stTask task;
    task.command = command;
    task.sub_command = location;
    if (exposure != nullptr) task.setParam("exposure", VosVariant(*exposure));
    if (gain != nullptr) task.setParam("gain", VosVariant(*gain));
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

// Seventeen significant digits let a double survive being written as text and read back without
// change.
std::string topNumber(double v) { return QString::number(v, 'g', 17).toStdString(); }

// Text that is not a number reads as 0. LoadCameraParams therefore gets a value for each key it
// asks for, and its count check does not notice a malformed one.
double topKey(common::IniKeyEditor const& editor, std::string const& group, char const* key) {
    return QString::fromStdString(editor.value(group, key)).trimmed().toDouble();
}

// The number after the first "=" (or from the start without one), leading blanks skipped; 0 when no
// number starts there.
double templateNumber(std::string const& line) {
    std::size_t const eq = line.find('=');
    std::string const rest = eq == std::string::npos ? line : line.substr(eq + 1);
    char const* begin = rest.c_str();
    char* end = nullptr;
    double const v = std::strtod(begin, &end);
    return end == begin ? 0.0 : v;
}

}  // namespace

bool ParseParmas(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QMap<QString, QVariant> const keys = groups.value(QStringLiteral("TopCameraExtrinsics")).toMap();
    TopCameraSettings s;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        // Only the part after the last dot is compared, so a key with a dotted prefix matches too.
        // A blank value leaves the default path of TopCameraSettings in place.
        if (it.key().section(QLatin1Char('.'), -1) != QLatin1String("template_path")) continue;
        QString const path = it.value().toString().trimmed();
        if (!path.isEmpty()) s.template_path = path.toStdString();
    }
    out = VosVariant(s);
    return true;
}

void toGlimpseConfig(QMap<QString, QVariant> const& section, GlimpseParams& params) {
    // A word that is not a number becomes 0 but still takes its place: "500 x 3" gives 500, 0, 3.
    // A missing key gives an empty list, which the count check in LoadCameraParams rejects.
    auto list = [&section](char const* key, std::vector<double>& values) {
        values.clear();
        QString const text = section.value(QLatin1String(key)).toString();
        for (QString const& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) values.push_back(part.toDouble());
    };
    list("internal_params", params.internal_params);
    list("distort_params", params.distort_params);
    list("external_params", params.external_params);
    QString const mode_key = QStringLiteral("glimpse_params.mode").section(QLatin1Char('.'), -1);
    bool ok = false;
    int const mode = section.value(mode_key).toString().trimmed().toInt(&ok);
    // The mode is 0 when the key is absent or its text is not a whole number.
    params.mode = section.contains(mode_key) && ok ? mode : 0;
    auto text = [&section](char const* key, char const* fallback) {
        return section.contains(QLatin1String(key)) ? section.value(QLatin1String(key)).toString().toStdString()
                                                    : std::string(fallback);
    };
    params.log_path = text("log_path", "../log/glimpse.log");
    params.conf_path = text("conf_path", "../map/vismap");
    params.log_level = text("log_level", "info");
    params.bias_region = text("bias_region", "");
}

// LoadCameraParams registers this parser under the code "Glimpses", while the group read here is
// "Glimpse". It returns true even without that group; the lists are then empty.
bool parserGlimpseConfig(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    GlimpseParams params;
    toGlimpseConfig(groups.value(QStringLiteral("Glimpse")).toMap(), params);
    out = VosVariant(params);
    return true;
}

// Bright spots are turned into closed outlines, which are then sifted by size, shape and position.
// The position limits are fixed pixel numbers, so they fit only the 1280 by 1024 image that
// RunStickerCorrection prepares. Hits are appended to out, which is not cleared, and an empty
// image adds nothing.
void fgt_search(cv::Mat const& image, std::vector<cv::Point>& out) {
    if (image.empty()) return;
    cv::Mat grey = image;
    if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    if (image.channels() == 4) cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat binary;
    // The comparison is strict: grey level 210 becomes 0 and 211 becomes 255.
    cv::threshold(grey, binary, 210, 255, cv::THRESH_BINARY);
    cv::Mat smooth;
    cv::blur(binary, smooth, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::Mat edges;
    cv::Canny(smooth, edges, 50, 150, 3, false);
    cv::Mat grown;
    // Growing the edges closes small gaps, so that a spot yields one outer contour instead of
    // several pieces. The boxes measured below therefore include this growth.
    cv::dilate(edges, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grown, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    int const rows = image.rows;
    int const cols = image.cols;
    for (auto const& contour : contours) {
        cv::Rect const box = cv::boundingRect(contour);
        int const area = box.width * box.height;
        std::cout << "rect: " << box.x << "," << box.y << ", area:" << area << std::endl;
        if (box.x < 10 || box.y < 10 || box.y + box.height > rows - 10 || box.x + box.width > cols - 10) continue;
        // The area is that of the bounding box, not of the contour: a box of 20 by 20 counts as
        // 400 and passes.
        if (area < 100 || area > 600) continue;
        // The longer side may be at most 1.8 times the shorter: 28 by 16 passes, 30 by 16 does
        // not, since 1.8 * 16 is 28.8.
        if (box.width > 1.8 * box.height || box.height > 1.8 * box.width) continue;
        cv::Moments const m = cv::moments(contour);
        // A degenerate contour can enclose no area; without this test the centroid would be a
        // division by zero.
        if (m.m00 == 0.0) continue;
        int const mx = static_cast<int>(m.m10 / m.m00);
        int const my = static_cast<int>(m.m01 / m.m00);
        if (mx < 100 || mx > cols - 100 || my < 100 || my > rows - 100) continue;
        if (mx >= 541 && mx <= 739 && my >= 421 && my <= 619) continue;
        // Together with the tests above, at 1280 by 1024 a centroid passes with x from 680 to 1180
        // and y from 100 to 512, except the corner where x is at most 739 and y at least 421.
        if (my > 512 || mx < 680) continue;
        out.emplace_back(mx, my);
    }
}

// The result only tells whether the file could be opened. Which values were found is recorded in
// the has_ flags, which StickerCorrection checks. Names match anywhere in a line, and a later line
// replaces an earlier one.
bool ReadStickerTemplate(std::string const& path, StickerTemplate& out) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("height") != std::string::npos) {
            out.height = templateNumber(line);
            out.has_height = true;
        }
        if (line.find("tdx") != std::string::npos) {
            out.tdx = templateNumber(line);
            out.has_tdx = true;
        }
        if (line.find("tdy") != std::string::npos) {
            out.tdy = templateNumber(line);
            out.has_tdy = true;
        }
    }
    return true;
}

// Gives the shift in pixels to add to cx and cy. The spot's offset from the principal point is
// rotated, compared with the template's tdx and tdy, and corrected for the camera's tilt. On
// false, error holds the reason and the caller must not use del_x and del_y.
bool StickerCorrection(cv::Point const& spot, GlimpseParams const& vp, StickerTemplate const& sticker, double& del_x,
                       double& del_y, std::string& error) {
    if (!sticker.has_height || !sticker.has_tdx || !sticker.has_tdy) {
        error = "模版文件缺少height、tdx或tdy";
        return false;
    }
    if (sticker.height == 0.0) {
        error = "模版文件的height为0";
        return false;
    }
    if (vp.internal_params.size() < 4 || vp.external_params.size() < 6) {
        error = "相机参数不完整";
        return false;
    }
    double const fx = vp.internal_params[0];
    double const fy = vp.internal_params[1];
    float const dx = static_cast<float>(spot.x) - static_cast<float>(vp.internal_params[2]);
    float const dy = static_cast<float>(spot.y) - static_cast<float>(vp.internal_params[3]);
    std::cout << "dx:" << dx << std::endl << "dy:" << dy << std::endl;
    double const r = std::hypot(dx, dy);
    // An external_params[3] of pi/2 means no rotation, so px and py equal dx and dy; any other yaw
    // turns the offset by the difference.
    double const theta = std::atan2(dy, dx) + (kTopHalfPi - vp.external_params[3]);
    double const px = r * std::cos(theta);
    double const py = r * std::sin(theta);
    double const pitch = vp.external_params[4];
    double const roll = vp.external_params[5];
    // The height cancels out, leaving pitch * fx, but a height of 0 would give 0/0, hence the
    // check above. Example without rotation: dx 30, tdx 28, pitch 0.01 and fx 800 give 2 + 8 = 10.
    del_x = (px - sticker.tdx) + pitch * sticker.height / (sticker.height / fx);
    // The roll term is subtracted, unlike the pitch term: dy -40, tdy -41, roll 0.005 and fy 800
    // give 1 - 4 = -3.
    del_y = (py - sticker.tdy) - roll * sticker.height / (sticker.height / fy);
    std::cout << "del_x:" << del_x << std::endl << "del_y:" << del_y << std::endl;
    // strtod also accepts texts such as "nan" and "inf", so a template can carry them this far;
    // this test keeps them out of the installation file.
    if (!std::isfinite(del_x) || !std::isfinite(del_y)) {
        std::ostringstream text;
        text << "主点修正量无效, del_x: " << del_x << ", del_y: " << del_y;
        error = text.str();
        return false;
    }
    return true;
}

TopCameraExtrinsics::TopCameraExtrinsics(QString const& name) : AbstractCalibration(name) {
    auto& reader = common::ConfigReader::instance();
    // Both parsers are registered ahead of the reads that rely on them: "TopCameraExtrinsics" just
    // below, and "Camera" when ControlCamera restores the camera.
    reader.registerParser(QStringLiteral("TopCameraExtrinsics"), &ParseParmas);
    reader.registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    reader.getConfigByCode(QStringLiteral("TopCameraExtrinsics"), settings_);
    CalibLog(
        common::info,
        "CameraExtrinsicsByChessboardParams {\nchessboard_cols: 11\nchessboard_rows: 8\nchessboard_size: 0.006\n}\n");
    register_interface("image", &TopCameraExtrinsics::UpdateImage, this);
}

// Covers an object destroyed in the middle of a run: a camera it opened is still put back. After a
// finished run this does nothing.
TopCameraExtrinsics::~TopCameraExtrinsics() { EndCamera(); }

// Keeps only the newest image of the wanted location; an image that Process has not yet taken is
// replaced. The location is checked before the mutex is taken, so images of other cameras never
// wait for it.
void TopCameraExtrinsics::UpdateImage(valgo::ImageItemPtr const& item) {
    if (!item || item->location != image_location_.load()) return;
    std::lock_guard<std::mutex> lock(image_mutex_);
    image_ = item;
    has_new_image_ = true;
}

void TopCameraExtrinsics::ControlCamera(bool open) {
    std::cout << "camera id" << location_ << std::endl;
    if (open) {
        sendTopCameraTask(static_cast<int>(emCameraCommand::CMD_CameraOpen), location_, nullptr, nullptr);
        sendTopCameraTask(static_cast<int>(emCameraCommand::CMD_CameraExposureAndGain), location_, &kTopExposure,
                          &kTopGain);
        // Set only on opening. It is what entitles EndCamera to put the camera back later, so a
        // run that did not open the camera leaves its state alone.
        camera_opened_ = true;
        CalibLog(common::info, "打开相机");
        return;
    }
    // The camera goes back as configured: its record's exposure and gain, and open when it serves
    // localization.
    std::vector<camera::CameraParams> cameras;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), cameras);
    bool for_localization = false;
    bool found = false;
    for (auto const& c : cameras) {
        // The first record with this location decides. Without one, exposure and gain stay as the
        // run set them and for_localization stays false, so the camera is closed.
        if (c.device_params.location != location_) continue;
        sendTopCameraTask(static_cast<int>(emCameraCommand::CMD_CameraExposureAndGain), location_, &c.exp_set,
                          &c.gain_set);
        for_localization = c.for_localization;
        found = true;
        break;
    }
    if (!found) {
        CalibLog(common::warn, "未找到location为" + std::to_string(location_) + "的相机参数, 曝光和增益未恢复");
    }
    if (!for_localization) {
        sendTopCameraTask(static_cast<int>(emCameraCommand::CMD_CameraClose), location_, nullptr, nullptr);
        CalibLog(common::info, "关闭相机");
    }
}

// Finish, Process, CancelTask and the destructor all call this. The flag is cleared before the
// tasks are sent, so the camera is restored once per opening however many of them run.
void TopCameraExtrinsics::EndCamera() {
    if (!camera_opened_) return;
    camera_opened_ = false;
    ControlCamera(false);
}

void TopCameraExtrinsics::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    // Neither 0 nor 1, so no measurement is selected until one of the branches below accepts the
    // command.
    task_mode_ = -1;
    auto make_log_dir = [this] {
        log_dir_ = common::dataFolder("calibration_log") + "top_camera/" +
                   common::timestamp_2_str_msecond(common::get_cur_ts(), 1) + "/";
        algo::createDir(log_dir_);
    };
    if (task.command == 1812) {
        location_ = task.sub_command;
        // The image filter is set before the camera is opened; otherwise the first images of the
        // new location could be dropped by UpdateImage.
        image_location_ = location_;
        if (location_ == stTask::kNoCommand) {
            Fail("标定任务没有指定需要标定的相机的location!!!");
            return;
        }
        // The attitude measurement accepts location 3 only. Both refusals return before the camera
        // is touched, so there is nothing to restore.
        if (location_ != kTopLocation) {
            Fail("未开发location为" + std::to_string(location_) + "的相机的标定任务!!!");
            return;
        }
        task_mode_ = 0;
        make_log_dir();
        ControlCamera(true);
        start_time_ = CalibNowMs();
        started_ = true;
        return;
    }
    if (task.command == 1820) {
        // The sub-command is not used here: the location is fixed at 0. The camera is neither
        // opened nor given another exposure, so this command depends on images that are already
        // being published.
        location_ = kStickerLocation;
        image_location_ = location_;
        make_log_dir();
        start_time_ = CalibNowMs();
        task_mode_ = 1;
        started_ = true;
    }
}

void TopCameraExtrinsics::CancelTask() {
    AbstractCalibration::CancelTask();
    EndCamera();
}

void TopCameraExtrinsics::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// The camera is restored before the result is set, so whoever sees the run finished finds the
// restoring tasks already sent. The error text is used only for a failure.
void TopCameraExtrinsics::Finish(CalibrationFinishType type, std::string const& error) {
    EndCamera();
    if (type == CALIBRATION_FAILED) {
        Fail(error);
        return;
    }
    finish_type_ = type;
}

// Fills vp_ from the installation file's groups for this location or, when there are none, from
// the "Glimpses" configuration. has_camera_install_config_ remembers the source, and SetExtrinsics
// later writes back to the same kind of place.
bool TopCameraExtrinsics::LoadCameraParams() {
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    std::cout << "Finding camera config" << std::endl;
    has_camera_install_config_ = false;
    // A fresh read of the file: an earlier run's correction is what this run starts from.
    common::IniKeyEditor editor;
    if (!path.empty() && editor.load(path)) {
        for (std::string const& group : CameraGroupsOfLocation(editor.text(), location_)) {
            // Old values are dropped only when the first group turns up. Further groups append
            // behind it, so with two groups internal_params holds 8 numbers and the indices 0 to 3
            // used elsewhere are those of the first.
            if (!has_camera_install_config_) {
                vp_.internal_params.clear();
                vp_.distort_params.clear();
                vp_.external_params.clear();
            }
            has_camera_install_config_ = true;
            // The order of the keys fixes the indices used later: 0 to 3 are fx, fy, cx, cy, and
            // in external_params 3 to 5 are yaw, pitch, roll. Reordering these lists would
            // silently swap values.
            for (char const* key : {"fx", "fy", "cx", "cy"}) vp_.internal_params.push_back(topKey(editor, group, key));
            for (char const* key : {"k1", "k2", "k3", "k4", "k5"}) {
                vp_.distort_params.push_back(topKey(editor, group, key));
            }
            for (char const* key : {"camera_x", "camera_y", "camera_z", "camera_yaw", "camera_pitch", "camera_roll"}) {
                vp_.external_params.push_back(topKey(editor, group, key));
            }
        }
    }
    std::cout << "has_camera_install_config: " << (has_camera_install_config_ ? 1 : 0) << std::endl;
    if (!has_camera_install_config_) {
        auto& reader = common::ConfigReader::instance();
        reader.registerParser(QStringLiteral("Glimpses"), &parserGlimpseConfig);
        // Starts from an empty set, so that no value of an earlier run remains if the
        // configuration gives nothing.
        vp_ = GlimpseParams();
        reader.getConfigByCode(QStringLiteral("Glimpses"), vp_);
    }
    // Only the counts are checked. A group of the installation file always supplies 4, 5 and 6
    // values, so in practice this catches an incomplete fallback configuration.
    if (vp_.internal_params.size() < 4 || vp_.distort_params.size() < 5 || vp_.external_params.size() < 6) {
        std::ostringstream text;
        text << "相机参数不完整, internal_params: " << vp_.internal_params.size()
             << ", distort_params: " << vp_.distort_params.size() << ", external_params: " << vp_.external_params.size()
             << " (需要4, 5, 6个)";
        CalibLog(common::error, text.str());
        return false;
    }
    return true;
}

void TopCameraExtrinsics::Process() {
    // Also reached when a run ended without passing through Finish, so that the camera is restored
    // in that case too.
    if (finish_type_ != CALIBRATION_RUNNING) {
        EndCamera();
        return;
    }
    if (!started_) return;
    std::uint64_t const elapsed = CalibNowMs() - start_time_;
    // Images arriving meanwhile keep replacing one another, so the one used is the newest at the
    // time of the measurement and not the first after opening.
    if (elapsed < kTopGatherMs) return;
    // Tested before the image is fetched: after 10 seconds the run fails even if an image is
    // waiting.
    if (elapsed > kTopTimeoutMs) {
        CalibLog(common::error, "没有获取到图片，标定失败", Echo::kRed);
        Finish(CALIBRATION_FAILED, "标定超时,任务失败!!!");
        return;
    }
    valgo::ImageItemPtr item;
    {
        // The lock covers only the hand-over of the pointer. The slow image work below runs
        // without it and does not hold up UpdateImage.
        std::lock_guard<std::mutex> lock(image_mutex_);
        if (has_new_image_) {
            item = image_;
            has_new_image_ = false;
        }
    }
    if (!item) {
        if (wait_log_.Allow()) CalibLog(common::warn, "等待第一帧图像中...");
        return;
    }
    if (!LoadCameraParams()) {
        Finish(CALIBRATION_FAILED, "顶视相机外参标定失败, 相机参数不完整");
        return;
    }
    try {
        // Saved before any processing, so the log folder keeps the input of a failed run as well.
        // imwrite throws on an empty image, hence the test; the branches below report that case
        // themselves.
        if (!item->image.empty()) cv::imwrite(log_dir_ + "1.png", item->image);
        std::vector<double> const& in = vp_.internal_params;
        cv::Mat const K = (cv::Mat_<float>(3, 3) << static_cast<float>(in[0]), 0.0f, static_cast<float>(in[2]), 0.0f,
                           static_cast<float>(in[1]), static_cast<float>(in[3]), 0.0f, 0.0f, 1.0f);
        cv::Mat D(5, 1, CV_32F);
        for (int i = 0; i < 5; ++i) D.at<float>(i) = static_cast<float>(vp_.distort_params[i]);
        // Each of the two calls ends in Finish on all its paths or throws into the handler below,
        // so a single image decides the run and there is no second attempt.
        if (task_mode_ == 0) RunAttitude(item->image, K, D);
        if (task_mode_ == 1) RunStickerCorrection(item->image, K, D);
    } catch (cv::Exception const& e) {
        Finish(CALIBRATION_FAILED, std::string("顶视相机外参标定失败, 图像处理异常: ") + e.what());
    }
}

void TopCameraExtrinsics::RunAttitude(cv::Mat const& image, cv::Mat const& K, cv::Mat const& D) {
    // The printed board must have 9 by 12 squares of side 0.03, that is 8 rows of 11 inner
    // corners; any other pattern is not found and fails the run.
    ShowRpy view(9, 12, 0.03, K, D);
    // This copies only the header, and the pixels still belong to the received image. showRPY
    // draws into a clone, so other holders of that image do not see the corners.
    cv::Mat work = image;
    std::vector<double> rpy;
    if (image.empty() || !view.showRPY(work, rpy) || rpy.size() < 3) {
        Finish(CALIBRATION_FAILED, "顶视相机外参标定失败");
        return;
    }
    for (double& a : rpy) a = a * 180.0 / kTopDegreeConstant;
    // Accepts a yaw from -95 to -85 degrees, around the -90 of a straight view. A camera mounted
    // the other way round reads about +90, which is 180 off and is refused.
    if (std::abs(rpy[2] + 90.0) > 5.0) {
        Finish(CALIBRATION_FAILED, "顶视相机角度安装不正常，可能装反了, 或者倾角过大");
        return;
    }
    CalibLog(common::error, "顶视相机外参标定成功", Echo::kRed);
    if (!SetExtrinsics(rpy)) {
        Finish(CALIBRATION_FAILED, "顶视相机外参未能写入安装文件");
        return;
    }
    Finish(CALIBRATION_SUCCESS, std::string());
}

// Takes roll, pitch and yaw in degrees and stores them with 180 added to yaw, so a measured -90 is
// written as 90. False means that nothing could be prepared or that the write failed.
bool TopCameraExtrinsics::SetExtrinsics(std::vector<double> const& rpy) {
    if (rpy.size() < 3) return false;
    double const roll = rpy[0];
    double const pitch = rpy[1];
    double const yaw = rpy[2];
    std::cout << "yaw: " << yaw + 180.0 << ", pitch: " << pitch << ", roll: " << roll << std::endl;
    std::string const path = InstallationFilePath();
    common::IniKeyEditor editor;
    std::string error;
    if (path.empty() || !editor.load(path, &error)) {
        CalibLog(common::error, "no installation file to take the top camera's attitude: " + error);
        return false;
    }
    std::vector<common::IniKeyEdit> edits;
    if (has_camera_install_config_) {
        for (std::string const& group : CameraGroupsOfLocation(editor.text(), location_)) {
            // Groups of the installation file hold radians: a yaw of -90 becomes 90 degrees and is
            // stored as about 1.5708.
            edits.push_back({group, "camera_yaw", topNumber((yaw + 180.0) * kTopPi / 180.0)});
            edits.push_back({group, "camera_pitch", topNumber(pitch * kTopPi / 180.0)});
            edits.push_back({group, "camera_roll", topNumber(roll * kTopPi / 180.0)});
        }
    } else if (vp_.external_params.size() >= 3) {
        char text[256];
        // The fallback entry is one text of six numbers. The first three are kept as loaded, and
        // the angles go in as degrees with six decimals, unlike the radians above.
        std::snprintf(text, sizeof(text), "%f %f %f %f %f %f", vp_.external_params[0], vp_.external_params[1],
                      vp_.external_params[2], yaw + 180.0, pitch, roll);
        for (std::string const& group : editor.sections()) {
            if (group.find("Glimpse") == std::string::npos || !editor.contains(group, "external_params")) continue;
            edits.push_back({group, "external_params", text});
        }
    }
    // Without a matching group there would be nothing to write, and the run must not count as a
    // success; the message carries the angles so that they are not lost.
    if (edits.empty()) {
        std::ostringstream text;
        text << "no group of " << path << " takes the top camera's attitude (roll, pitch, yaw): " << roll << " "
             << pitch << " " << yaw;
        CalibLog(common::error, text.str());
        return false;
    }
    return WriteCalibrationKeys(path, edits);
}

void TopCameraExtrinsics::RunStickerCorrection(cv::Mat const& image, cv::Mat const& K, cv::Mat const& D) {
    if (image.empty()) {
        std::cout << "the input image is empty" << std::endl;
        Finish(CALIBRATION_FAILED, "顶视相机外参标定失败,图片为空");
        return;
    }
    cv::Mat resized;
    // The search limits of fgt_search and the intrinsics in K are applied to pixels of this size,
    // so the image must be scaled before both steps.
    cv::resize(image, resized, cv::Size(1280, 1024), 0, 0, cv::INTER_LINEAR);
    cv::Mat undistorted;
    // Passing K again as the new camera matrix keeps focal lengths and principal point unchanged,
    // so the spot found below can be compared directly with cx and cy.
    cv::undistort(resized, undistorted, K, D, K);
    std::vector<cv::Point> spots;
    fgt_search(undistorted, spots);
    std::cout << "dets.size(): " << spots.size() << std::endl;
    // Exactly one spot is required. None at all ends here as well, with the same message as
    // several.
    if (spots.size() != 1) {
        std::cout << "more than one fgt is found that may confuse the match" << std::endl;
        Finish(CALIBRATION_FAILED, "顶视相机外参标定失败，识别到多个反光贴");
        return;
    }
    std::vector<double> const& in = vp_.internal_params;
    std::cout << "fx:" << in[0] << ", fy:" << in[1] << ", cx: " << in[2] << ", cy:" << in[3] << std::endl;
    StickerTemplate sticker;
    if (!ReadStickerTemplate(settings_.template_path, sticker)) {
        Finish(CALIBRATION_FAILED, "没有找到模版文件");
        return;
    }
    double del_x = 0.0;
    double del_y = 0.0;
    std::string error;
    if (!StickerCorrection(spots[0], vp_, sticker, del_x, del_y, error)) {
        Finish(CALIBRATION_FAILED, "顶视相机外参标定失败, " + error + ": " + settings_.template_path);
        return;
    }
    CalibLog(common::error, "顶视相机外参标定成功", Echo::kRed);
    std::string const path = InstallationFilePath();
    common::IniKeyEditor editor;
    std::vector<common::IniKeyEdit> edits;
    if (!path.empty() && editor.load(path)) {
        for (std::string const& group : CameraGroupsOfLocation(editor.text(), location_)) {
            // The shift is added to the value just loaded from the file, so repeated runs build on
            // each other: cx 640 with del_x 10 becomes 650, and the next run starts from 650.
            // Every group of the location gets the same result.
            edits.push_back({group, "cx", topNumber(in[2] + del_x)});
            edits.push_back({group, "cy", topNumber(in[3] + del_y)});
        }
    }
    // If the parameters came from the fallback configuration, no group matches and edits is empty.
    // The run then fails, with the corrected cx and cy in its message.
    if (edits.empty() || !WriteCalibrationKeys(path, edits)) {
        std::ostringstream text;
        text << "顶视相机主点修正未能写入安装文件, cx: " << in[2] + del_x << ", cy: " << in[3] + del_y;
        Finish(CALIBRATION_FAILED, text.str());
        return;
    }
    Finish(CALIBRATION_SUCCESS, std::string());
}

}  // namespace top_camera_extrinsics
}  // namespace calibration
