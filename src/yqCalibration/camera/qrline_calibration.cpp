// QrLineCalibration: commands 1804 (tag offset), 1805 (tag-tape offset) and 1806 (up/down camera relation).

#include "yqCalibration/camera/qrline_calibration.h"

#include <QDateTime>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "algo/foundation/file_funtions.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/InstallFile.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/stTask.h"

namespace calibration {
namespace qrline_calibration {

namespace {

// Measures tag offsets for three commands, each with its own handler that Process picks by m_Mode.
// SetTask sets the mode and starts the detectors; UpdateQRDetect then keeps results apart by
// camera, and the handlers take them from there. Two handlers wait a fixed number of cycles,
// measure once and write a text file, while the third averages a series from both cameras and
// stores their relation in the installation file. The tag-tape handler reads that relation back
// when it works with both cameras, so the up/down calibration should have been run before it.
constexpr double kLinePi = 3.141592653589793;
constexpr double kLineQuarterPi = 0.7853981633974483;
constexpr double kLineThreeQuarterPi = 2.356194490192345;
constexpr double kLineHalfPi = 1.5707963267948966;
constexpr double kLineTwoPi = 6.283185307179586;
constexpr double kLineToDegrees = 57.295779513082;
// The up camera's quarter turn as the up/down relation has always been measured with (not pi/2).
constexpr double kLineUpTurn = 1.5707963267948701;
// Shared by getCameraUp2Down and WriteUpDownCaliPose: both must use the same section, or the
// stored relation is not found again.
constexpr char kUpDownSection[] = "CameraUp2Down";

char const* QrLineName() { return "QrLineCalibration"; }
framework::ModuleImpl* CreateQrLine(QString const&) { return new QrLineCalibration(); }
CalibrationRegistrar const qrline_registrar(&QrLineName, &CreateQrLine, {1804, 1805, 1806});

std::string linePose(RobotPose const& p) {
    std::ostringstream s;
    s << p.x << " " << p.y << " " << p.theta;
    return s.str();
}

// A six-digit field of the tag text: '1' first means negative; metres.
double lineField(QString const& field) {
    // Takes a field of seven characters, a sign and six digits in millimetres: "1001500" gives
    // -1.5 and "0001500" gives 1.5. Digits that do not parse count as 0, with no error reported.
    // The value passes through float, so it carries about seven significant digits.
    bool ok = false;
    float const magnitude = field.right(6).toFloat(&ok);
    float const metres = static_cast<float>((ok ? magnitude : 0.0f) * 0.001);
    return field.startsWith(QLatin1Char('1')) ? -static_cast<double>(metres) : static_cast<double>(metres);
}

// Drops the oldest poses first, so a full queue holds the latest kQueueSize ones. onCaliUpDown
// relies on the size never going past that number, because it tests for equality.
void pushBounded(std::deque<RobotPose>& queue, RobotPose const& pose) {
    queue.push_back(pose);
    while (queue.size() > QrLineCalibration::kQueueSize) queue.pop_front();
}

}  // namespace

// Removes whole quarter turns, so that a tag facing any of four ways gives the same small angle
// between -45 and 45 degrees: 100 degrees becomes 10, and -100 becomes -10. The caller must pass
// an angle within (-pi, pi], because the sector is chosen before anything is normalised.
double getNoHeadTheta(double theta) {
    double result = 0.0;
    char const* name = "";
    if (theta >= -kLineQuarterPi && theta <= kLineQuarterPi) {
        result = theta;
        name = "front head ret_theta:";
    } else if (theta > kLineQuarterPi && theta <= kLineThreeQuarterPi) {
        result = theta - kLineHalfPi;
        name = "left head ret_theta:";
    } else if (theta > -kLineThreeQuarterPi && theta < -kLineQuarterPi) {
        result = theta + kLineHalfPi;
        name = "right head ret_theta:";
    } else {
        // Takes both ends of the range, beyond 135 degrees and from -135 downwards. Here 170
        // degrees first becomes 350, and the normalisation below turns that into -10; -170 becomes
        // 10 directly.
        result = theta + kLinePi;
        name = "back head ret_theta:";
    }
    std::ostringstream text;
    text << name << result << " cur_theta: " << theta;
    CalibLog(common::info, text.str());
    // Whole turns are cut off in one step, so the loops that follow have little left to do however
    // large the value is. The result lies in (-pi, pi].
    if (std::abs(result) > kLineTwoPi) result -= kLineTwoPi * std::trunc(result / kLineTwoPi);
    while (result > kLinePi) result -= kLineTwoPi;
    while (result <= -kLinePi) result += kLineTwoPi;
    std::ostringstream normalised;
    normalised << "normalize ret_theta:" << result;
    CalibLog(common::info, normalised.str());
    return result;
}

// Adds the tag's own position, read from its text, to the pose measured against the tag. The
// offsets are added along the axes without rotation and theta is passed through: x = 0.01 with a
// field of 1.5 m gives 1.51. A zero pose is also a possible result, so only the ok flag tells
// failure from success.
RobotPose getNewQRbasePose(QString const& qr_info, RobotPose const& pose, bool* ok) {
    if (qr_info.size() != 17) {
        std::ostringstream text;
        text << "[QrLine] error qr_info size!! " << qr_info.size() << " qr_info: " << qr_info.toStdString();
        CalibLog(common::error, text.str());
        if (ok != nullptr) *ok = false;
        return RobotPose(0.0, 0.0, 0.0);
    }
    // The first character is dropped. Of the 16 left, 0 to 6 are the x field and 9 to 15 the y
    // field; 7 and 8 are not read. The length check above guarantees that both fields are
    // complete.
    QString const code = qr_info.mid(1);
    double const x = lineField(code.mid(0, 7));
    double const y = lineField(code.mid(9, 7));
    std::ostringstream text;
    text << "[QrLine] curr_qrinfo " << code.toStdString() << " x: " << x << " y: " << y;
    CalibLog(common::info, text.str());
    if (ok != nullptr) *ok = true;
    return RobotPose(pose.x + x, pose.y + y, pose.theta);
}

RobotPose smoothPose(std::deque<RobotPose> const& poses) {
    if (poses.empty()) return RobotPose(0.0, 0.0, 0.0);
    double x = 0.0;
    double y = 0.0;
    double s = 0.0;
    double c = 0.0;
    for (RobotPose const& p : poses) {
        x += p.x;
        y += p.y;
        // Angles are averaged through their sine and cosine because a plain mean breaks at the
        // wrap: 179 and -179 degrees would give 0, while this gives 180.
        s += std::sin(p.theta);
        c += std::cos(p.theta);
    }
    double const n = static_cast<double>(poses.size());
    return RobotPose(x / n, y / n, std::atan2(s / n, c / n));
}

std::string QrOffsetLine(RobotPose const& pose) {
    std::ostringstream s;
    s << "x(m):" << pose.x * 1000 << " y(m):" << pose.y * 1000 << " theta(rad):" << pose.theta;
    return s.str();
}

QrLineCalibration::QrLineCalibration(QString const& name) : AbstractCalibration(name) {
    register_interface("odometry", &QrLineCalibration::UpdateOdometry, this);
    register_interface("qr_detect", &QrLineCalibration::UpdateQRDetect, this);
}

QrLineCalibration::~QrLineCalibration() {
    // Both cameras are stopped whatever the command was, because SetTask keeps no record of which
    // ones it started. Finishing a measurement does not stop them; in this file only the
    // destructor does.
    ControlQRDetector(false, 0);
    ControlQRDetector(false, 1);
}

std::string QrLineCalibration::OffsetFilePath(int location) {
    return common::dataFolder("calibration_log") + "qr/" + std::to_string(location) + "/qr_xytheta.txt";
}

std::string QrLineCalibration::LineFilePath() {
    return common::dataFolder("calibration_log") + "qrline/" + "/qrline_xytheta.txt";
}

void QrLineCalibration::ControlQRDetector(bool open, int location) {
    stTask task;
    task.command = open ? static_cast<int>(emQRCommand::CMD_QRDetect) : static_cast<int>(emQRCommand::CMD_EndQRDetect);
    task.sub_command = location;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    CalibLog(common::info, std::string("ControlQRDetector: ") + (open ? "1" : "0"));
}

void QrLineCalibration::UpdateQRDetect(QRDetectorResult const& result) {
    // Source 0 is the up camera and source 1 the down camera; a result from any other source is
    // ignored.
    if (result.source == 0) m_UpQRResult.set(result);
    if (result.source == 1) m_DownQRResult.set(result);
}

void QrLineCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// The red flag only changes how the message is echoed. Setting finish_type_ is what ends the run:
// Process returns at once from then on.
void QrLineCalibration::FailRun(std::string const& message, bool red) {
    CalibLog(common::error, message, red ? Echo::kRed : Echo::kNone);
    finish_type_ = CALIBRATION_FAILED;
}

void QrLineCalibration::SetTask(stTask const& task) {
    SendExc(0);
    m_CycleCount = 0;
    location_ = task.sub_command;
    switch (task.command) {
        case 1804:
            if (location_ != 0 && location_ != 1) {
                // Refused before any detector is switched: only the two tag cameras take this command.
                FailRun(
                    "检测二维码中，子命令错误，或对应上下相机未收到二维码信息 location：" + std::to_string(location_),
                    false);
                return;
            }
            m_Mode = 1;
            ControlQRDetector(true, location_);
            CalibLog(common::info, "recv CMD_QrOffsetCalibrationXYTheta");
            break;
        case 1805:
            m_Mode = 2;
            // Location 1 means the down camera alone, and every other value means both.
            // onQrLineCaliXYTheta makes the same choice from location_, and the two must agree, or
            // it would demand data from a camera that was never started.
            if (location_ != 1) ControlQRDetector(true, 0);
            ControlQRDetector(true, 1);
            CalibLog(common::info, "recv CMD_QrLineOffsetCalibrationXYTheta", Echo::kPlain);
            break;
        case 1806:
            ControlQRDetector(true, 0);
            ControlQRDetector(true, 1);
            m_Mode = 3;
            CalibLog(common::info, "recv CMD_QrLineCalibrationUpDown");
            break;
        default:
            break;
    }
}

void QrLineCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) return;
    if (m_Mode == 1) onQrCaliXYTheta();
    if (m_Mode == 2) onQrLineCaliXYTheta();
    if (m_Mode == 3) onCaliUpDown();
}

void QrLineCalibration::onQrCaliXYTheta() {
    // Leaves the detector time to deliver before the single measurement. Counting from 0 with a
    // limit of n, n + 1 calls return here and the next one measures. If no detection is there at
    // that moment the run fails; there is no second try.
    if (measure_count_ <= kMeasureCycles) {
        ++measure_count_;
        return;
    }
    measure_count_ = 0;
    QRDetectorResult detection;
    // The location is tested before getAndClear, so the result of the camera that was not asked
    // for is left untouched.
    bool const up = location_ == 0 && m_UpQRResult.getAndClear(detection);
    bool const down = !up && location_ == 1 && m_DownQRResult.getAndClear(detection);
    if (!up && !down) {
        FailRun("检测二维码中，子命令错误，或对应上下相机未收到二维码信息 location：" + std::to_string(location_),
                false);
        return;
    }
    CalibLog(common::info, up ? "上视二维码标定" : "下视二维码标定");
    CalibLog(common::info,
             std::string(up ? "get up qr base pose:" : "get down qr base pose:") + linePose(detection.pose));
    CalibLog(common::info, "二维码标定得到最终的标定值为 :" + linePose(detection.pose), Echo::kPlain);
    std::string const path = OffsetFilePath(location_);
    // Cuts the path after its last slash, so ".../qr/0/qr_xytheta.txt" leaves ".../qr/0/" as the
    // directory to create.
    algo::createDir(path.substr(0, path.rfind('/') + 1));
    std::ofstream file(path, std::ios::trunc);
    if (file.is_open()) file << QrOffsetLine(detection.pose) << "\n";
    finish_type_ = CALIBRATION_SUCCESS;
}

bool QrLineCalibration::WriteLineResult(RobotPose const& result, bool both) {
    std::string const path = LineFilePath();
    algo::createDir(path.substr(0, path.rfind('/') + 1));
    // Truncation leaves only the latest result in the file. Poses are kept in metres and radians
    // throughout and converted to millimetres and degrees only for this text: 0.012 m is written
    // as 12.
    std::ofstream file(path, std::ios::trunc);
    if (!file.is_open()) return false;
    file << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString()
         << (both ? "   当前标定结果为上下二维码标定，将此标定值填到工位点偏移量：x(mm):"
                  : "   "
                    "当前标定结果为单下视二维码带相机标定("
                    "非高精度，如果为上下货架二维码高精度标定，请检查上视相机是否看到"
                    "货架二维码)，将此标定值填到工位点偏移量：x(mm):")
         << result.x * 1000 << " y(mm):" << result.y * 1000 << " theta(deg):" << result.theta * kLineToDegrees << "\n";
    return true;
}

void QrLineCalibration::onQrLineCaliXYTheta() {
    // The counter goes up before the test, so with a limit of n the measurement falls on call n +
    // 1, one earlier than in onQrCaliXYTheta. SetTask resets this counter.
    ++m_CycleCount;
    if (m_CycleCount <= kMeasureCycles) return;
    m_CycleCount = 0;
    std::string const bad_text = "二维码带标定失败，请检查是否为新二维码带或者配置是否有误 qr_info :";
    std::string const path = LineFilePath();
    RobotPose result;
    bool const both = location_ != 1;
    if (!both) {
        QRDetectorResult down;
        if (!m_DownQRResult.getAndClear(down)) {
            FailRun("下二维码带标定失败，未收到下二维码数据！", true);
            return;
        }
        CalibLog(common::info, "二维码带标定，只收到下视相机坐标，只进行标定下视相机", Echo::kPlain);
        bool ok = false;
        // ok stays false when the length is wrong, so a text of the wrong size and one refused by
        // getNewQRbasePose end in the same failure. The size here counts bytes, while the function
        // counts characters after conversion, which is why its own check still matters.
        if (down.qr_info.size() == 17) result = getNewQRbasePose(QString::fromStdString(down.qr_info), down.pose, &ok);
        if (!ok) {
            FailRun(bad_text + down.qr_info, true);
            return;
        }
        CalibLog(common::info, "二维码带标定,单二维码标定，标定结果 :" + linePose(result));
    } else {
        QRDetectorResult down;
        QRDetectorResult up;
        bool const has_down = m_DownQRResult.getAndClear(down);
        // The up result is taken only when the down one is there. Both are needed, and a missing
        // one fails the run instead of falling back to the down camera alone.
        bool const has_up = has_down && m_UpQRResult.getAndClear(up);
        if (!has_down || !has_up) {
            FailRun("上下货架二维码带标定失败，未同时收到上下二维码数据！", true);
            return;
        }
        CalibLog(common::info, "二维码带标定，同时收到上视和下视坐标，开始标定", Echo::kPlain);
        CalibLog(common::info, "recv upQrBasePose: " + linePose(up.pose));
        bool ok = false;
        RobotPose Tq2b2;
        if (down.qr_info.size() == 17) Tq2b2 = getNewQRbasePose(QString::fromStdString(down.qr_info), down.pose, &ok);
        if (!ok) {
            FailRun(bad_text + down.qr_info, true);
            return;
        }
        // Only the heading is folded to the nearest quarter turn; x and y stay as measured. An up
        // tag seen at 92 degrees therefore counts as 2 degrees.
        RobotPose const upQrBasePose(up.pose.x, up.pose.y, getNoHeadTheta(up.pose.theta));
        RobotPose const Tb2b1 = getCameraUp2Down();
        // The result is a chain: the down camera's pose with the tag position added, then the
        // stored relation between the cameras, then the inverse of the up camera's pose. Poses do
        // not commute, so changing the order of the operands changes the result.
        RobotPose const tmp = algo::absoluteSum(Tq2b2, Tb2b1);
        double const c = std::cos(upQrBasePose.theta);
        double const s = std::sin(upQrBasePose.theta);
        // The rigid inverse, built from the folded heading. For (1, 0, 30 degrees) it is about
        // (-0.866, 0.5, -30 degrees).
        RobotPose const inverse(-upQrBasePose.x * c - upQrBasePose.y * s, upQrBasePose.x * s - upQrBasePose.y * c,
                                -upQrBasePose.theta);
        result = algo::absoluteSum(tmp, inverse);
        CalibLog(common::info, "Tq2b2 :" + linePose(Tq2b2) + " Tb2b1: " + linePose(Tb2b1) + " tmp: " + linePose(tmp) +
                                   " Tq2q1: " + linePose(result) + " upQrBasePose.inv(): " + linePose(inverse) +
                                   "  upQrBasePose: " + linePose(upQrBasePose));
        CalibLog(common::info, "上下二维码带标定，标定结果 :" + linePose(result));
    }
    WriteLineResult(result, both);
    std::ostringstream text;
    text << (both ? "下视二维码带及货架二维码标定成功，标定结果保存在:" : "下视二维码带标定成功，标定结果保存在:")
         << path << "  标定结果： x(mm):" << result.x * 1000 << " y(mm):" << result.y * 1000
         << " theta(deg):" << result.theta * kLineToDegrees;
    CalibLog(common::info, text.str(), Echo::kPlain);
    finish_type_ = CALIBRATION_SUCCESS;
}

void QrLineCalibration::onCaliUpDown() {
    ++m_CycleCount;
    QRDetectorResult detection;
    if (m_UpQRResult.getAndClear(detection)) {
        // The quarter turn is applied before the pose is queued, so the up queue holds turned
        // poses only and its average can be set directly against that of the down queue.
        RobotPose const turned = algo::absoluteSum(RobotPose(0.0, 0.0, kLineUpTurn), detection.pose);
        CalibLog(common::info, "up_res:" + linePose(detection.pose) + "trans_pose:" + linePose(turned));
        pushBounded(m_UpQueue, turned);
    }
    if (m_DownQRResult.getAndClear(detection)) {
        CalibLog(common::info, "down_res:" + linePose(detection.pose));
        pushBounded(m_DownQueue, detection.pose);
    }
    // The cameras need not deliver in step: a queue that fills first keeps rolling until the other
    // is full, and both averages then cover the latest kQueueSize poses. The robot has to stand
    // still meanwhile, or the two averages describe different positions.
    if (m_UpQueue.size() == kQueueSize && m_DownQueue.size() == kQueueSize) {
        RobotPose const up = smoothPose(m_UpQueue);
        RobotPose const down = smoothPose(m_DownQueue);
        RobotPose const relation = algo::absoluteDifference(up, down);
        if (!WriteUpDownCaliPose(relation)) {
            FailRun("二维码带出厂上下相机标定结果未能写入安装文件: " + linePose(relation), true);
            return;
        }
        CalibLog(common::info, "标定成功 标定值:" + linePose(relation) + " m_UpSmoothPose: " + linePose(up) +
                                   " m_DownSmoothPose: " + linePose(down));
        finish_type_ = CALIBRATION_SUCCESS;
        return;
    }
    // Tested after the queues, so a run whose last needed pose arrives on the final permitted
    // cycle still succeeds.
    if (m_CycleCount >= kUpDownCycles) {
        m_CycleCount = 0;
        FailRun("二维码带出厂上下相机标定,上视或下视相机数据未收到，标定失败！", true);
    }
}

// Reads the file on every call, so a relation stored by an earlier run is used without a restart.
// A missing relation is not an error: it is logged as a warning and the calculation goes on.
RobotPose QrLineCalibration::getCameraUp2Down() const {
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    common::IniKeyEditor editor;
    if (path.empty() || !editor.load(path) || !editor.contains(kUpDownSection, "x")) {
        CalibLog(common::warn,
                 "安装文件没有CameraUp2Down, 上下相机关系按(0, 0, 0)计算; 请先执行上下相机标定(命令1806): " + path,
                 Echo::kBlue);
    }
    auto number = [&editor](char const* key) {
        return QString::fromStdString(editor.value(kUpDownSection, key)).trimmed().toDouble();
    };
    return RobotPose(number("x"), number("y"), number("theta"));
}

bool QrLineCalibration::WriteUpDownCaliPose(RobotPose const& pose) const {
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    if (path.empty()) return false;
    auto number = [](double v) { return QString::number(v, 'g', 17).toStdString(); };
    // All three keys go into one call, so this method never asks for a part of the relation to be
    // written. The false it returns on an empty path or a failed write makes onCaliUpDown fail the
    // run.
    return WriteCalibrationKeys(path, {{kUpDownSection, "x", number(pose.x)},
                                       {kUpDownSection, "y", number(pose.y)},
                                       {kUpDownSection, "theta", number(pose.theta)}});
}

}  // namespace qrline_calibration
}  // namespace calibration
