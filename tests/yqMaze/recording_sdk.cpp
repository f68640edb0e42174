/*
 * Backs a maze::SdkApi table with plain functions that write what they receive into one
 * process-wide RecordingSdk. recordingApi() hands out the table, and its functions reach the
 * shared recording through sdk() and hold its mutex while they write, so the module may call them
 * from several threads. The recording outlives a single test, so reset() has to run between tests
 * that must not see each other's calls. A test then reads the kept fields, or invokes a kept
 * callback with its user pointer, and takes the same mutex if module threads may still be running.
 */
#include "yqMaze/recording_sdk.h"

#include <cstring>

namespace mazetest {
namespace {

// Only the address matters: it gives a non-null handle that is the same for the whole process. The
// value is not read.
int token = 0;

// The caller must already hold the mutex. std::mutex is not recursive, so locking it here as well
// would deadlock.
void note(char const* name) { sdk().order.push_back(name); }

// A refused creation still counts in creates and order, so a test can tell "tried and got null"
// from "never tried".
YqLocHandle create() {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("create");
    ++sdk().creates;
    return sdk().give_null_handle ? nullptr : static_cast<YqLocHandle>(&token);
}
// Writes null through the pointer, so the caller's own handle variable is cleared, not a copy of
// it.
void destroy(YqLocHandle* handle) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("destroy");
    ++sdk().destroys;
    *handle = nullptr;
}
// The user pointer is dropped here, unlike in the other callback setters.
void setLog(YqLocHandle, YqLogCallback cb, void*) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("log");
    sdk().log = cb;
}
void setTracking(YqLocHandle, YqTrackingCallback cb, void* user) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("tracking");
    sdk().tracking = cb;
    sdk().tracking_user = user;
}
void setSensor(YqLocHandle, YqSensorControlCallback cb, void* user) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("sensor");
    sdk().sensor = cb;
    sdk().sensor_user = user;
}
void setQrResult(YqLocHandle, YqQrResultCallback cb, void* user) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("qr_result");
    sdk().qr_result = cb;
    sdk().qr_result_user = user;
}
void setQrTask(YqLocHandle, YqQrTaskCallback cb, void* user) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("qr_task");
    sdk().qr_task = cb;
    sdk().qr_task_user = user;
}
int setMode(YqLocHandle, YqLocalizationMode mode) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("mode");
    sdk().mode = mode;
    return 0;
}
// Switching types off leaves only the "operate" entry in order; operates lists the sets that were
// switched on.
int operate(YqLocHandle, YqLocalizationType const* types, uint32_t count, bool on) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("operate");
    if (on) sdk().operates.emplace_back(types, types + count);
    return 0;
}
void setConfig(YqLocHandle, char const* text, uint32_t length) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("config");
    sdk().configs.emplace_back(text, length);
}
// Adds one DataCall per item and nothing to order. The copied item still carries the caller's data
// pointer, so after the call a test should read the typed copies instead.
void setData(YqLocHandle, YqDataInfo const* items, uint32_t count) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    for (uint32_t i = 0; i < count; ++i) {
        DataCall call;
        call.item = items[i];
        switch (items[i].type) {
            case YQ_DATA_LASER: {
                auto const* scan = static_cast<YqLaserScan const*>(items[i].data);
                call.points.assign(scan->points, scan->points + scan->count);
                break;
            }
            case YQ_DATA_ODOMETRY:
                call.odometry = *static_cast<YqOdometry const*>(items[i].data);
                break;
            case YQ_DATA_IMAGE: {
                call.image = *static_cast<YqImage const*>(items[i].data);
                auto const* bytes = static_cast<uint8_t const*>(call.image.pixels);
                // The cast comes first so that the whole product is computed in size_t. Rows are
                // taken as packed without padding: 640 x 480 with 3 channels copies 921600 bytes.
                call.pixels.assign(bytes, bytes + static_cast<std::size_t>(call.image.width) * call.image.height *
                                                      call.image.channels);
                // The pixels belong to the caller, so the pointer is cleared once the bytes are
                // copied; the floor code below is treated the same way.
                call.image.pixels = nullptr;
                break;
            }
            case YQ_DATA_QR_DETECT: {
                call.qr = *static_cast<YqQrDetect const*>(items[i].data);
                // The length decides where the code ends, so it needs no terminating zero.
                call.code.assign(call.qr.code, call.qr.code_length);
                call.qr.code = nullptr;
                break;
            }
            case YQ_DATA_LIFT_HEIGHT:
                call.lift = *static_cast<int32_t const*>(items[i].data);
                break;
            // An unknown type is still recorded, with only item filled in.
            default:
                break;
        }
        sdk().data.push_back(std::move(call));
    }
}
void relocate(YqLocHandle, char const* name, uint32_t length, YqPoseWithCovariance const* poses, uint8_t count) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("relocate");
    RelocCall call;
    call.name.assign(name, length);
    call.count = count;
    call.poses.assign(poses, poses + count);
    sdk().relocs.push_back(std::move(call));
}
// queries and query_poses grow together, so the same index in both belongs to one call.
void query(YqLocHandle, char const* name, uint32_t length, YqPose const* pose) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("query");
    sdk().queries.emplace_back(name, length);
    sdk().query_poses.push_back(*pose);
}
// Both numbers arrive by pointer and are read during the call, so neither pointer may be null.
void task(YqLocHandle, int const* command, int const* sub, char const* id, uint32_t id_length, char const* params,
          uint32_t params_length) {
    std::lock_guard<std::mutex> lock(sdk().mutex);
    note("task");
    sdk().tasks.push_back({*command, *sub, std::string(id, id_length), std::string(params, params_length)});
}

}  // namespace

// Puts the fields back to the defaults of the struct, including the -1 that means no mode was set.
// It takes the mutex itself, so the caller must not hold it.
void RecordingSdk::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    give_null_handle = false;
    creates = destroys = 0;
    mode = -1;
    operates.clear();
    configs.clear();
    data.clear();
    relocs.clear();
    queries.clear();
    query_poses.clear();
    tasks.clear();
    order.clear();
    tracking = nullptr;
    tracking_user = sensor_user = qr_result_user = qr_task_user = nullptr;
    sensor = nullptr;
    qr_result = nullptr;
    qr_task = nullptr;
    log = nullptr;
}

RecordingSdk& sdk() {
    static RecordingSdk recording;
    return recording;
}

YqLocHandle fakeHandle() { return &token; }

maze::SdkApi recordingApi() {
    // The braces zero the table, so an entry not assigned below stays null.
    maze::SdkApi api{};
    api.create_handle = &create;
    api.destroy_handle = &destroy;
    api.set_log_callback = &setLog;
    api.set_tracking_callback = &setTracking;
    api.set_sensor_control_callback = &setSensor;
    api.set_qr_result_callback = &setQrResult;
    api.set_qr_task_callback = &setQrTask;
    api.set_mode = &setMode;
    api.operate = &operate;
    api.set_config = &setConfig;
    api.set_data = &setData;
    api.relocate = &relocate;
    api.query_pose_weight = &query;
    api.task = &task;
    return api;
}

}  // namespace mazetest
