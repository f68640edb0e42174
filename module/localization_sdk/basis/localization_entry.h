#pragma once
// The object behind every SDK handle: owns the localizer objects (through sdk::sdk_entry), holds the
// client's callbacks and the three mode controls, and turns every C call into a call by name on the
// registry; what the localizers report under the names it registers ("send_loc_state",
// "sensor_control", "qr_result", "qr_task", "log") goes to the client's callbacks.
//
// States: mode -1 after construction; set_mode() moves between -1, 0 and 1. Destruction: mode -1,
// then every localizer is stopped (a Stop() may still report through the callbacks, which are alive),
// then the controls and the localizers go.
//
// Threading: the entry has no lock of its own. Callback slots are guarded by their own lock, held only
// to copy or replace a slot, never during a callback, so callbacks may be set from one thread while
// another reports. A report made inside an open report_boundary (a C function, a worker's timer step)
// is delivered when the boundary closes, after the localizer that made it has released its locks, so
// a callback may call the SDK again (a map change from the log callback). Mode changes, operate and destruction come
// from one controlling thread at a time; data, configuration and requests may come from other threads (the client keeps
// destruction apart). Every operation runs on its caller's thread; exceptions of handlers reach the caller.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/sdk_entry.h"
#include "include/yq_localization_sdk.h"
#include "yqCommon/log_level.h"

struct LocalizationResult;

namespace localization_sdk {

class mode_controls;

namespace math {
// {yaw, pitch, roll} of a row-major rotation; yaw 0 when |R[6]| is 1 or not a number.
std::vector<float> rotation_matrix_2_eluer_angles(float const (&r)[9]);
// The yaw of a pose's rotation, as the library reads every incoming pose.
double yaw_of(YqPose const& pose);
}  // namespace math

class localization_entry : public sdk::sdk_entry {
public:
    static constexpr YqLocalizationMode empty_mode = YQ_MODE_NONE;

    // Builds the localizers, registers the entry's names, runs the dependency check and sets up the
    // controls. Throws std::runtime_error (after the report on standard error) on a dependency cycle, a
    // missing implementation or dependency list; a localizer constructor's exception passes through.
    localization_entry();
    ~localization_entry() override;

    void set_log_callback(YqLogCallback callback, void* user);
    void set_trakcing_callback(YqTrackingCallback callback, void* user);
    void set_sensor_control_callback(YqSensorControlCallback callback, void* user);
    void set_qr_result_callback(YqQrResultCallback callback, void* user);
    void set_qr_task_callback(YqQrTaskCallback callback, void* user);

    // Old mode's localizers off, then the new mode's defaults on; the current mode changes nothing. A
    // value other than -1, 0 and 1 is refused with a log line.
    void set_mode(YqLocalizationMode mode);
    YqLocalizationMode get_mode() const;
    int operate_algorithm_module(std::list<YqLocalizationType> const& types, bool on);
    void get_activated_algorithm(std::list<YqLocalizationType>& out);

    // Reads the JSON text (defaults for what is missing or unreadable), echoes it indented to standard
    // output, delivers "set_dynamic_config" (dynamic update), nothing (a map change: a map named with
    // neither laser_2d nor cameraParams) or "set_config", then loads a named map and delivers "map_info"
    // ("map read failed!" on standard error when it cannot be read).
    void set_config(std::string const& text);
    // Delivers each item in order; malformed items are skipped with a log line.
    void set_data(std::vector<YqDataInfo> const& items);
    void relocate(std::string const& name, std::vector<YqPoseWithCovariance> const& poses);
    void task(int const& command, int const& argument, std::string const& text1, std::string const& text2);
    void set_reliable_pose(std::string const& name, YqPose const& pose);
    void query_weight(std::string const& name, YqPose const& pose);
    void slam_control(YqSlamOperation operation);

    // Registered into the global set; report to the client's callbacks when set.
    void send_loc_state(std::string const& name, LocalizationResult const& result, YqLocalizationError error);
    void sensor_control(YqSensorControl const& control);
    void qr_result(YqQrResult const& result);
    void qr_task(YqQrTask const& task);
    void log_back(std::string const& category, common::LogLevel level, std::string const& text);

    // A log line of the entry itself (category "SDK").
    void report(common::LogLevel level, std::string const& text);

    // True while the calling thread is inside one of this entry's client callbacks: destroying the entry
    // there would end the thread that runs the callback (or the call that reported) under its own feet.
    bool inside_own_callback() const;

private:
    template <typename F>
    struct slot {
        F function = nullptr;
        void* user = nullptr;
    };

    mutable std::mutex slotsLock_;  // guards the five slots; never held during a callback
    slot<YqLogCallback> log_;
    slot<YqTrackingCallback> tracking_;
    slot<YqSensorControlCallback> sensorControl_;
    slot<YqQrResultCallback> qrResult_;
    slot<YqQrTaskCallback> qrTask_;
    std::unique_ptr<mode_controls> controls_;
};

}  // namespace localization_sdk
