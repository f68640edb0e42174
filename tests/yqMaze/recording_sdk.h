#pragma once
// A recording stand-in for the localization SDK's function table: every call the Maze module makes is
// kept (payloads copied during the call, as the SDK copies them), and the callbacks it registers are
// kept so a test can play the SDK's side.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "yqMaze/MazeSdkApi.h"

namespace mazetest {

struct DataCall {
    YqDataInfo item{};
    std::vector<YqLaserPoint> points;  // laser
    YqOdometry odometry{};             // odometry
    YqImage image{};                   // image (pixels pointer not kept)
    std::vector<uint8_t> pixels;       // image bytes, rows one after another
    YqQrDetect qr{};                   // floor code (code pointer not kept)
    std::string code;
    int32_t lift{0};
};

struct RelocCall {
    std::string name;
    unsigned count{0};
    std::vector<YqPoseWithCovariance> poses;
};

struct TaskCall {
    int command{0};
    int sub_command{0};
    std::string id;
    std::string params;
};

struct RecordingSdk {
    std::mutex mutex;
    bool give_null_handle{false};
    int creates{0};
    int destroys{0};
    int mode{-1};
    std::vector<std::vector<YqLocalizationType>> operates;
    std::vector<std::string> configs;
    std::vector<DataCall> data;
    std::vector<RelocCall> relocs;
    std::vector<std::string> queries;
    std::vector<YqPose> query_poses;
    std::vector<TaskCall> tasks;
    std::vector<std::string> order;  // names of the calls in order
    YqTrackingCallback tracking{nullptr};
    void* tracking_user{nullptr};
    YqSensorControlCallback sensor{nullptr};
    void* sensor_user{nullptr};
    YqQrResultCallback qr_result{nullptr};
    void* qr_result_user{nullptr};
    YqQrTaskCallback qr_task{nullptr};
    void* qr_task_user{nullptr};
    YqLogCallback log{nullptr};

    void reset();
};

RecordingSdk& sdk();
maze::SdkApi recordingApi();
YqLocHandle fakeHandle();

}  // namespace mazetest
