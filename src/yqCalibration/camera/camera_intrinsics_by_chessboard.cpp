// CameraIntrinsicsByChessboard: commands 1810/1811, intrinsics from saved pictures, result file and upload.

#include "yqCalibration/camera/camera_intrinsics_by_chessboard.h"

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "params_parser/CameraParser.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/camera/intrinsics_calibration.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/ProcessRunner.h"
#include "yqCommon/file_md5.h"
#include "yqCommon/time_utils.h"

namespace calibration {
namespace camera_intrinsics_by_chessboard {

namespace {

// Turns a folder of saved chessboard pictures into camera intrinsics, then delivers them as a text
// file to the camera's own computer. SetTask only stores the command and the location; the first
// Process call after it runs the whole chain in RunCalibration: collect and copy pictures, solve,
// judge the error, write the file, upload it. Each stage starts only when the one before it
// succeeded, and finish_type_ leaves the running state exactly once, which makes later Process
// calls do nothing. The file path from IntrinsicsFilePath is the link between the writing and the
// uploading step.
constexpr int kUploadAttempts = 5;

char const* IntrinsicsProcedureName() { return "CameraIntrinsicsByChessboard"; }
framework::ModuleImpl* CreateIntrinsicsProcedure(QString const&) { return new CameraIntrinsicsByChessboard(); }
// A namespace-scope object, so its constructor runs during static initialisation; one procedure
// serves both commands, and RunCalibration tells them apart by task_.command.
CalibrationRegistrar const intrinsics_registrar(&IntrinsicsProcedureName, &CreateIntrinsicsProcedure, {1810, 1811});

// The record of the code "CalibrationPictureFolder": the camera module's picture root.
struct CalibrationPictureRoot {
    // Empty when the group or the key is absent; PictureFolder then puts its default in place.
    std::string log_root;
};

// Qt's value() gives an empty map or string for anything missing, so the chain needs no checks in
// between and the parser cannot fail.
bool ParsePictureRoot(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    CalibrationPictureRoot root;
    root.log_root = groups.value(QStringLiteral("CameraModule"))
                        .toMap()
                        .value(QStringLiteral("log_root"))
                        .toString()
                        .trimmed()
                        .toStdString();
    out = VosVariant(root);
    return true;
}

// Reads the value as text, then as a double, then casts it to the type of the fallback. An int key
// is therefore truncated: "11.9" gives 11. Absent or non-numeric text gives the fallback.
template <typename T>
T intrinsicsKey(QMap<QString, QVariant> const& keys, char const* name, T fallback) {
    auto const it = keys.find(QLatin1String(name));
    if (it == keys.end()) return fallback;
    bool ok = false;
    double const v = it.value().toString().trimmed().toDouble(&ok);
    return ok ? static_cast<T>(v) : fallback;
}

// A host address that goes into a tool's arguments: no option lookalike, no user part, no blanks or
// control characters, nothing but what names and addresses use.
bool plainHostAddress(std::string const& host) {
    // A camera record without an ip ends here, before the password file is touched.
    if (host.empty() || host.size() > 253 || host.front() == '-') return false;
    for (char c : host) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// The password from its file; empty (logged) when the file is missing, empty, or readable by others.
std::string cameraHostPassword(std::string const& file) {
    if (file.empty()) {
        CalibLog(common::error, "no camera_host_password_file set: the camera host cannot be logged into");
        return std::string();
    }
    // stat follows symbolic links, so the mode tested below is that of the file the link points
    // to.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        CalibLog(common::error, "camera host password file missing: " + file);
        return std::string();
    }
    // Any single permission bit for group or others is enough to refuse the file: mode 0600
    // passes, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        CalibLog(common::error, "camera host password file is open to group or others, not used: " + file);
        return std::string();
    }
    // Only the first line counts. A trailing carriage return from a Windows-style line end is
    // dropped, but blanks stay and belong to the password. A file that cannot be opened leaves the
    // string empty and is logged like an empty one.
    std::ifstream in(file);
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) CalibLog(common::error, "camera host password file is empty: " + file);
    return password;
}

}  // namespace

// Each numeric member is passed as its own fallback, so the defaults live only in the struct. The
// password file path has no default and stays empty when it is not configured.
bool ParseIntrinsicsParams(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QMap<QString, QVariant> const keys = groups.value(QStringLiteral("CameraIntrinsicsByChessboard")).toMap();
    CameraIntrinsicsByChessboardParams p;
    p.chessboard_cols = intrinsicsKey(keys, "chessboard_cols", p.chessboard_cols);
    p.chessboard_rows = intrinsicsKey(keys, "chessboard_rows", p.chessboard_rows);
    p.chessboard_size = intrinsicsKey(keys, "chessboard_size", p.chessboard_size);
    p.max_reproject_error = intrinsicsKey(keys, "max_reproject_error", p.max_reproject_error);
    p.upload_timeout_ms = intrinsicsKey(keys, "upload_timeout_ms", p.upload_timeout_ms);
    p.connect_timeout_s = intrinsicsKey(keys, "connect_timeout_s", p.connect_timeout_s);
    p.camera_host_password_file =
        keys.value(QStringLiteral("camera_host_password_file")).toString().trimmed().toStdString();
    out = VosVariant(p);
    return true;
}

std::string IntrinsicsFileText(cv::Mat const& K, cv::Mat const& D) {
    cv::Mat k, d;
    // at<double> reads the raw element bytes, so both matrices must be brought to 64-bit floats
    // first.
    K.convertTo(k, CV_64F);
    D.convertTo(d, CV_64F);
    // One column with one channel makes a single index valid for every layout of D.
    d = d.reshape(1, static_cast<int>(d.total()));
    // A coefficient D does not have is written as 0: with two entries in D, k3 and k4 become 0.
    auto coefficient = [&d](int i) { return i < static_cast<int>(d.total()) ? d.at<double>(i) : 0.0; };
    std::ostringstream out;
    // The default stream precision is six significant digits, so 612.345678 is written as 612.346.
    out << "cx:" << k.at<double>(0, 2) << "\n"
        << "cy:" << k.at<double>(1, 2) << "\n"
        << "fx:" << k.at<double>(0, 0) << "\n"
        << "fy:" << k.at<double>(1, 1) << "\n"
        << "k1:" << coefficient(0) << "\n"
        << "k2:" << coefficient(1) << "\n"
        << "k3:" << coefficient(2) << "\n"
        << "k4:" << coefficient(3) << "\n"
        << "k5:0\n";
    return out.str();
}

// Registers its parser itself, so it works without a procedure object having been constructed.
// With log_root "/data/log" and location 2 the result is "/data/log/image2/". The fallback appends
// "../log" directly, which relies on programFolder() ending in a slash.
std::string PictureFolder(int location) {
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("CalibrationPictureFolder"), &ParsePictureRoot);
    CalibrationPictureRoot root;
    reader.getConfigByCode(QStringLiteral("CalibrationPictureFolder"), root);
    if (root.log_root.empty()) root.log_root = common::programFolder() + "../log";
    return root.log_root + "/image" + std::to_string(location) + "/";
}

// A fixed path outside the per-run folders, so each run replaces the file of the run before. The
// base name must stay "intrinsics.txt", because UploadFileAndCheck asks for the checksum of
// /root/intrinsics.txt by that name.
std::string CameraIntrinsicsByChessboard::IntrinsicsFilePath() {
    return common::dataFolder("calibration_log") + "camera_intrinsics/intrinsics.txt";
}

CameraIntrinsicsByChessboard::CameraIntrinsicsByChessboard(QString const& name) : AbstractCalibration(name) {
    auto& reader = common::ConfigReader::instance();
    // Parsers have to be registered before a code is read. The one for "Camera" is not used here
    // but by UploadFileAndCheck; params_ is filled once and not read again later.
    reader.registerParser(QStringLiteral("CameraIntrinsicsByChessboard"), &ParseIntrinsicsParams);
    reader.registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    reader.getConfigByCode(QStringLiteral("CameraIntrinsicsByChessboard"), params_);
    std::ostringstream text;
    text << "CameraIntrinsicsByChessBoardParams {\n"
         << "chessboard_cols: " << params_.chessboard_cols << "\n"
         << "chessboard_rows: " << params_.chessboard_rows << "\n"
         << "chessboard_size: " << params_.chessboard_size << "\n"
         << "max_reproject_error: " << params_.max_reproject_error << "\n"
         << "}\n";
    CalibLog(common::info, text.str());
}

CameraIntrinsicsByChessboard::~CameraIntrinsicsByChessboard() = default;

// The sub-command is the camera location. Nothing is validated at this point: an unknown command
// or location shows up only during the run.
void CameraIntrinsicsByChessboard::SetTask(stTask const& task) {
    task_ = task;
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    task_set_ = true;
}

void CameraIntrinsicsByChessboard::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// Does nothing before SetTask or after a result. An OpenCV exception from any stage becomes an
// ordinary failure, and the last line makes sure that a run which returned without a verdict does
// not stay in the running state and start again on the next call.
void CameraIntrinsicsByChessboard::Process() {
    if (finish_type_ != CALIBRATION_RUNNING || !task_set_) return;
    try {
        RunCalibration();
    } catch (cv::Exception const& e) {
        CalibLog(common::error, std::string("内参标定异常: ") + e.what());
        Fail("内参标定失败.");
    }
    if (finish_type_ == CALIBRATION_RUNNING) Fail("内参标定失败.");
}

void CameraIntrinsicsByChessboard::RunCalibration() {
    std::string const runDir = common::dataFolder("calibration_log") + "camera_intrinsics/" +
                               common::timestamp_2_str_msecond(common::get_cur_ts(), 1) + "/";
    std::error_code ec;
    std::filesystem::create_directories(runDir, ec);
    std::string const pictureDir = PictureFolder(location_);
    std::vector<std::string> files;
    // With the error code overload a missing or unreadable folder yields an empty range instead of
    // an exception, so it ends in the "no pictures" failure below. The suffix match is
    // case-sensitive, and the order of the entries is unspecified.
    for (auto const& entry : std::filesystem::directory_iterator(pictureDir, ec)) {
        if (!entry.is_directory() && entry.path().extension() == ".png") files.push_back(entry.path().string());
    }
    if (files.empty()) {
        Fail("未发现可用于标定的图像!!!");
        return;
    }
    std::filesystem::create_directories(runDir + "image/", ec);
    std::vector<cv::Mat> pictures;
    for (std::string const& file : files) {
        cv::Mat const picture = cv::imread(file, cv::IMREAD_GRAYSCALE);
        if (picture.empty()) {
            CalibLog(common::warn, "picture cannot be read, left out: " + file);
            continue;
        }
        // The copy is numbered by the pictures accepted so far, so unreadable files leave no gap:
        // if the first of three files is bad, the copies are 0.png and 1.png.
        cv::imwrite(runDir + "image/" + std::to_string(pictures.size()) + ".png", picture);
        pictures.push_back(picture);
    }
    // Empties the folder only after the copying loop, so that the next run sees new pictures only.
    // Every entry that is not a directory goes, whatever its suffix. This comes before the checks
    // below, so a run refused there has used up its pictures too and leaves just the copies.
    for (auto const& entry : std::filesystem::directory_iterator(pictureDir, ec)) {
        if (!entry.is_directory()) std::filesystem::remove(entry.path(), ec);
    }
    int const command = task_.command;
    if (command != 1810 && command != 1811) {
        Fail("未定义的标定指令!!!");
        return;
    }
    // Refused here so that the log names the two counts, instead of a general OpenCV error.
    if (params_.chessboard_cols < 3 || params_.chessboard_rows < 3) {
        CalibLog(common::error, "chessboard corner counts must be 3 or more: cols " +
                                    std::to_string(params_.chessboard_cols) + ", rows " +
                                    std::to_string(params_.chessboard_rows));
        Fail("内参标定失败.");
        return;
    }
    IntrinsicsCalibration solver(
        ChessboardSize{params_.chessboard_cols, params_.chessboard_rows, static_cast<double>(params_.chessboard_size)},
        runDir);
    cv::Mat K, D;
    // Starting at the largest double means that a solver which never sets the error cannot pass
    // the limit. The comparison is strict: with a limit of 2.0, an error of 1.99 passes and 2.0
    // fails.
    double error = std::numeric_limits<double>::max();
    bool const solved = solver.Calibrate(
        pictures, command == 1810 ? IntrinsicsCalibration::PINHOLE : IntrinsicsCalibration::FISHEYE, K, D, error);
    if (!IntrinsicsAccepted(solved, error, params_.max_reproject_error)) {
        Fail("内参标定失败.");
        return;
    }
    CalibLog(common::info, "内参标定成功.", Echo::kPlain);
    // The short circuit keeps an older file from being uploaded when the new one could not be
    // written. Both failures give the same final message; the log line before it tells which step
    // failed.
    if (!GenerateIntrinsicsFile(K, D) || !UploadFileAndCheck()) {
        Fail("内参上传失败.");
        return;
    }
    finish_type_ = CALIBRATION_SUCCESS;
    CalibLog(common::info, "内参上传成功.", Echo::kPlain);
}

// A failure to create the folder is not reported on its own; it surfaces as the error of the write
// that follows.
bool CameraIntrinsicsByChessboard::GenerateIntrinsicsFile(cv::Mat const& K, cv::Mat const& D) {
    std::string const path = IntrinsicsFilePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string error;
    if (!common::writeFileAtomically(path, IntrinsicsFileText(K, D), &error)) {
        CalibLog(common::error, "intrinsics.txt cannot be written: " + error, Echo::kRed);
        return false;
    }
    return true;
}

bool CameraIntrinsicsByChessboard::UploadFileAndCheck() {
    std::vector<camera::CameraParams> cameras;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), cameras);
    // If several camera records share the location, the first one in the list is used.
    auto const it = std::find_if(cameras.begin(), cameras.end(), [this](camera::CameraParams const& c) {
        return c.device_params.location == location_;
    });
    if (it == cameras.end()) {
        CalibLog(common::error, "未找到location为" + std::to_string(location_) + "的相机参数", Echo::kRed);
        return false;
    }
    std::string const host = it->device_params.ip;
    if (!plainHostAddress(host)) {
        CalibLog(common::error, "camera host address refused: \"" + host + "\"");
        return false;
    }
    std::string const password = cameraHostPassword(params_.camera_host_password_file);
    if (password.empty()) return false;
    std::string const local = IntrinsicsFilePath();
    // Taken once, before the attempts, so every attempt is compared with the same sum.
    std::string const localSum = common::get_file_md5(QString::fromStdString(local));
    std::string const target = "root@" + host;
    // accept-new stores the key of a host seen for the first time but still refuses one whose key
    // has changed. BatchMode=no keeps password prompts enabled, which sshpass needs in order to
    // answer them.
    std::vector<std::string> const sshOptions = {"-o", "StrictHostKeyChecking=accept-new",
                                                 "-o", "ConnectTimeout=" + std::to_string(params_.connect_timeout_s),
                                                 "-o", "BatchMode=no"};
    // Builds "sshpass -e program options args"; -e makes sshpass take the password from SSHPASS.
    // The options must come before args, since args begins with "--", which ends option parsing.
    auto tool = [&](std::string const& program, std::vector<std::string> args) {
        common::ProcessRequest request;
        request.program = "sshpass";
        request.args = {"-e", program};
        request.args.insert(request.args.end(), sshOptions.begin(), sshOptions.end());
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.env = {{"SSHPASS", password}};
        request.deadline = std::chrono::milliseconds(params_.upload_timeout_ms);
        return common::runProcess(request);
    };
    // Names the first cause that applies. A tool that did not start has no exit code to report, so
    // that case is tested first.
    auto describe = [](char const* what, common::ProcessResult const& r) {
        std::string text = std::string(what) + " failed: ";
        if (!r.started) return text + r.error;
        if (r.timed_out) return text + "deadline passed";
        if (r.signal != 0) return text + "signal " + std::to_string(r.signal);
        return text + "exit code " + std::to_string(r.exit_code);
    };
    // Every failed step starts over from the copy, without a pause. With the default deadline of
    // 30 s and up to three tool runs per attempt, the calibration worker can be held here for
    // about 5 × 3 × 30 = 450 s.
    for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
        common::ProcessResult const copy = tool("scp", {"--", local, target + ":/root/"});
        if (!copy.ok()) {
            CalibLog(common::warn, describe("scp", copy));
            continue;
        }
        common::ProcessResult const check = tool("ssh", {"--", target, "md5sum /root/intrinsics.txt"});
        if (!check.started) {
            CalibLog(common::warn, "Failed to execute SSH command.");
            continue;
        }
        if (!check.ok()) {
            CalibLog(common::warn, describe("ssh check", check));
            continue;
        }
        // md5sum prints the sum, blanks and the file name; the text up to the first blank is the
        // sum. The comparison is textual, so the local sum has to use the same lower-case hex
        // form.
        std::string const line = check.out.substr(0, check.out.find('\n'));
        std::string const remoteSum = line.substr(0, line.find(' '));
        // The test for empty keeps two missing sums from counting as a match.
        if (remoteSum.empty() || remoteSum != localSum) {
            CalibLog(common::warn, "The file does not exist." + line);
            continue;
        }
        // Has the remote system flush its buffers to storage. Success is reported only after that,
        // and a failed sync repeats the whole attempt.
        common::ProcessResult const sync = tool("ssh", {"--", target, "sync"});
        if (!sync.ok()) {
            CalibLog(common::warn, describe("ssh sync", sync));
            continue;
        }
        CalibLog(common::info, "文件上传成功.");
        return true;
    }
    CalibLog(common::error, "文件上传失败.");
    return false;
}

}  // namespace camera_intrinsics_by_chessboard
}  // namespace calibration
