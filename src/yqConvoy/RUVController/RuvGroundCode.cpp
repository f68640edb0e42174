// The soiled floor code a camera component reports ("stained_image"): the controller's only unit that
// includes the camera frame's record, and so OpenCV's core header; it reads only the camera location.
#include <sstream>

#include "yqCommon/ImageItem.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/RUVController/RUVController.h"

namespace convoy {

void RUVController::analysisGroundCode(std::shared_ptr<valgo::ImageItem> image) {
    // Zeros before any localized pose.
    algo::RobotState const pose = robotState().value_or(algo::RobotState());
    RUV::RcsTaskInfo const task = RUV::RuvTaskState::instance()->task().rcs_task;
    std::ostringstream text;
    text << "出现脏污码，当前小车id:" << settings_.devNumber << ",task id:" << task.task_id
         << ",sub id:" << static_cast<int>(task.sub_task_id) << ",小车坐标:" << pose.x << " " << pose.y << " "
         << pose.theta << " " << pose.vx << " " << pose.vy << " " << pose.w
         << ",相机位置:" << (image ? std::to_string(image->location) : std::string("none"));
    nodeLog(common::warn, __PRETTY_FUNCTION__, "analysisGroundCode", __LINE__, text.str());
}

}  // namespace convoy
