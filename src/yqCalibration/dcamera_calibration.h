#pragma once
// calibration::dcamera_calibration::DCameraCalibration (command 1808): the docking depth camera's
// mounting calibration is not computed in this system. The procedure notes arriving depth and image
// frames, counts 160 worker cycles and ends the task failed, so the command is accepted and answered.
// It reads no configuration, writes nothing and never moves the robot.
//
// Threading: the two frame handlers run on the publisher's thread and touch no member; the rest on the
// calibration worker's thread.

#include "yqCalibration/AbstractCalibration.h"

namespace calibration {
namespace dcamera_calibration {

// The frames of the depth-camera driver (outside this system); nothing here reads them.
struct DepthData_t {};
struct RGBData_t {};

class DCameraCalibration : public AbstractCalibration {
public:
    static constexpr int kCycles = 160;

    DCameraCalibration();

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateDepthImage(DepthData_t const& frame);
    void UpdateAmpImage(RGBData_t const& frame);

    int counter() const { return counter_; }

private:
    stTask task_;
    int counter_ = 0;
};

}  // namespace dcamera_calibration
}  // namespace calibration
