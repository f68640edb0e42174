/*
 * Fills the SDK function table with the linked library's own functions. The table starts out with
 * null pointers, so a member added to SdkApi stays null until it is assigned here; each assignment
 * makes the compiler check the signature against the SDK header.
 */
#include "yqMaze/MazeSdkApi.h"

namespace maze {

SdkApi realSdkApi() {
    SdkApi api{};
    api.create_handle = &YqLocalizationCreateHandle;
    api.destroy_handle = &YqLocalizationDestoryHandle;
    api.set_log_callback = &YqLocalizationSetLogCallback;
    api.set_tracking_callback = &YqLocalizationSetTrackingCallback;
    api.set_sensor_control_callback = &YqLocalizationSetSensorControlCallback;
    api.set_qr_result_callback = &YqLocalizationSetQrResultCallback;
    api.set_qr_task_callback = &YqLocalizationSetQrTaskCallback;
    api.set_mode = &YqLocalizationSetMode;
    api.operate = &YqLocalizationOperate;
    api.set_config = &YqLocalizationSetConfig;
    api.set_data = &YqLocalizationSetData;
    api.relocate = &YqLocalizationRelocate;
    api.query_pose_weight = &YqLocalizationQueryPoseWeight;
    api.task = &YqLocalizationTask;
    return api;
}

}  // namespace maze
