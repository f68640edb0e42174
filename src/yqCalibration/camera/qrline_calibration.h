#pragma once
// calibration::qrline_calibration::QrLineCalibration: the procedure of three commands that measure with
// the robot's two tag cameras, the up-looking one (location 0, shelf tags) and the down-looking one
// (location 1, the tags of a floor tag tape). The robot stands still.
//  - 1804: one detection of the camera named by the sub-command (0 or 1), taken about 1 s after the
//    start, written to "qr_xytheta.txt" (calibration log, "qr/<location>/").
//  - 1805: the offset of a workstation point on the tag tape, written in millimetres and degrees to
//    "qrline_xytheta.txt" ("qrline//"): with sub-command 1 from the down camera alone (its pose plus the
//    tape tag's own coordinates), otherwise from both cameras through the stored up/down relation.
//  - 1806: the relation between the up and the down camera from ten detections of each, written into
//    the installation file's section "CameraUp2Down" (x, y metres, theta radians), which 1805 reads.
//
// Failures end the run with finish 1 and an error line; they send no exception report (the task result
// tells the failure). 1804 refuses a location other than 0 or 1 before it switches any detector; a
// tape tag text that does not give coordinates fails 1805.
//
// States: constructed (detections stored from now on) -> SetTask (detectors on) -> Process each cycle
// -> finish 0 or 1 (99 on cancel); the destructor switches both detectors off.
//
// Threading: "qr_detect" and "odometry" run on their publishers' threads and only store into the
// hand-over buffers (each with its own mutex); everything else runs on the calibration worker.

#include <QString>

#include <deque>
#include <string>

#include "algo/foundation/utils.h"
#include "algo/localization/atom_data_buffer.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCommon/QRDetectorResult.h"

namespace calibration {
namespace qrline_calibration {

using RobotPose = algo::orientedpoint<double, double>;

// A heading folded to its deviation from the nearest of the four main directions, in (-pi, pi].
double getNoHeadTheta(double theta);
// pose plus the tape tag's own coordinates from its 17-character text (x at characters 2..7, y at
// 11..16, millimetres, '1' at 1 and 10 for negative). ok is false (and the result (0, 0, 0)) for a
// text of another length.
RobotPose getNewQRbasePose(QString const& qr_info, RobotPose const& pose, bool* ok = nullptr);
// Mean position and circular mean heading; (0, 0, 0) for no poses.
RobotPose smoothPose(std::deque<RobotPose> const& poses);
// The line of "qr_xytheta.txt" (without its line end): millimetres after the "(m)" labels.
std::string QrOffsetLine(RobotPose const& pose);

class QrLineCalibration : public AbstractCalibration {
public:
    static constexpr std::size_t kQueueSize = 10;
    static constexpr int kMeasureCycles = 100;  // 1804 and 1805 measure in the cycle after these
    static constexpr int kUpDownCycles = 300;   // 1806 fails in this cycle

    explicit QrLineCalibration(QString const& name = QStringLiteral("QrLineCalibration"));
    ~QrLineCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateQRDetect(QRDetectorResult const& result);
    void UpdateOdometry(algo::RobotState const& state) { m_Odometry.set(state); }

    // The stored relation of section "CameraUp2Down" (a missing section reads (0, 0, 0), warned about).
    RobotPose getCameraUp2Down() const;
    // Writes the relation into section "CameraUp2Down"; false when it cannot be written.
    bool WriteUpDownCaliPose(RobotPose const& pose) const;

    // Where the result texts go.
    static std::string OffsetFilePath(int location);
    static std::string LineFilePath();

private:
    void ControlQRDetector(bool open, int location);
    void onQrCaliXYTheta();
    void onQrLineCaliXYTheta();
    void onCaliUpDown();
    void FailRun(std::string const& message, bool red);
    bool WriteLineResult(RobotPose const& result, bool both);

    std::deque<RobotPose> m_UpQueue;
    std::deque<RobotPose> m_DownQueue;
    algo::AtomDataBufferRW<QRDetectorResult> m_UpQRResult;
    algo::AtomDataBufferRW<QRDetectorResult> m_DownQRResult;
    algo::AtomDataBufferRW<algo::RobotState> m_Odometry;
    int m_Mode = 0;
    int m_CycleCount = kUpDownCycles;
    int measure_count_ = 0;  // cycles of 1804 before its measurement
};

}  // namespace qrline_calibration
}  // namespace calibration
