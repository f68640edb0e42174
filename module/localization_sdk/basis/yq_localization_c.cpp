// The twenty C functions of the SDK: each converts its C arguments and calls one operation of the
// entry object. Nothing crosses the C boundary: an exception is caught here and reported through the
// log callback (or standard error when the handle could not be built), and bad arguments are refused
// with a log line instead of being read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "basis/localization_entry.h"
#include "basis/report_boundary.h"
#include "basis/sdk_thread.h"
#include "include/yq_localization_sdk.h"

using localization_sdk::localization_entry;

namespace {

localization_entry* entry_of(YqLocHandle handle) { return static_cast<localization_entry*>(handle); }

// Runs body on the handle's entry; a null handle or an exception becomes a report.
template <typename Body>
void guarded(YqLocHandle handle, char const* function, Body&& body) {
    if (handle == nullptr) {
        std::cerr << function << ": null handle refused" << std::endl;
        return;
    }
    localization_entry* entry = entry_of(handle);
    // What the call reports reaches the client when it is done, with none of the SDK's locks held.
    sdk::report_boundary const boundary;
    try {
        body(*entry);
    } catch (std::exception const& e) {
        entry->report(common::error, std::string(function) + " failed: " + e.what());
    } catch (...) {
        entry->report(common::error, std::string(function) + " failed with an unknown exception");
    }
}

// A text given as pointer and length; false (with a report) for a null pointer with a length.
bool text_of(localization_entry& entry, char const* function, char const* text, uint32_t length,
             std::string& out) {
    if (text == nullptr && length > 0) {
        entry.report(common::error,
                     std::string(function) + ": null text with length " + std::to_string(length));
        return false;
    }
    out = text == nullptr ? std::string() : std::string(text, length);
    return true;
}

// True, with a report, when the call comes from a callback of this instance running on one of its own
// workers: switching localizers off there would stop the worker under its own feet (it cannot join
// itself), leaving the switch half done. Nothing is switched then.
bool refused_on_own_worker(localization_entry& entry, char const* function) {
    if (!sdk::Thread::onWorker() || !entry.inside_own_callback()) return false;
    entry.report(common::error, std::string(function) +
                                    ": refused inside a callback on a worker of the same instance; nothing switched, "
                                    "switch from another thread");
    return true;
}

// The localizer type numbers the header names. A number outside them is refused before it is used as
// the enumeration: a value beyond an enumeration's range is undefined behaviour in C++.
bool sdk_known_localizer_type(std::int32_t type) {
    switch (type) {
        case YQ_LOC_LASER_2D:
        case YQ_LOC_TOP_CAMERA:
        case YQ_LOC_LASER_ODOMETRY:
        case YQ_LOC_MULTI_LASER:
        case YQ_LOC_REFLECTOR:
        case YQ_LOC_POSE_ORGANIZER:
        case YQ_LOC_FLOOR_CODE:
        case YQ_LOC_FUSION:
        case YQ_LOC_SLAM:
            return true;
        default:
            return false;
    }
}

// The raw number of an enumeration argument, read without loading it as the enumeration.
template <typename Enum>
std::int32_t sdk_raw_enum_value(Enum const& value) {
    std::int32_t raw = 0;
    static_assert(sizeof(Enum) == sizeof raw, "C enumerations of the SDK are int-sized");
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

}  // namespace

extern "C" {

int YqLocalizationGetVersion(void) {
    std::cout << "HEAD-f6b3df3-2026-03-05-20-15-03-Release" << std::endl;
    return 0;
}

YqLocHandle YqLocalizationCreateHandle(void) {
    try {
        return new localization_entry();
    } catch (std::exception const& e) {
        std::cerr << "localization SDK: instance not created: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "localization SDK: instance not created" << std::endl;
    }
    return nullptr;
}

void YqLocalizationDestoryHandle(YqLocHandle* handle) {
    if (handle == nullptr || *handle == nullptr) return;
    if (entry_of(*handle)->inside_own_callback()) {
        // The instance's own thread (or the call that reported) would be ended from inside itself.
        entry_of(*handle)->report(common::error,
                                  "YqLocalizationDestoryHandle: refused inside a callback of the same instance; "
                                  "the handle stays valid, destroy it after the callback returned");
        return;
    }
    try {
        delete entry_of(*handle);
    } catch (...) {
        std::cerr << "localization SDK: destroying the instance failed" << std::endl;
    }
    *handle = nullptr;
}

void YqLocalizationSetConfig(YqLocHandle handle, const char* text, uint32_t length) {
    guarded(handle, "YqLocalizationSetConfig", [&](localization_entry& e) {
        std::string config;
        if (text_of(e, "YqLocalizationSetConfig", text, length, config)) e.set_config(config);
    });
}

void YqLocalizationSetLogCallback(YqLocHandle handle, YqLogCallback callback, void* user) {
    guarded(handle, "YqLocalizationSetLogCallback",
            [&](localization_entry& e) { e.set_log_callback(callback, user); });
}

int YqLocalizationSetMode(YqLocHandle handle, YqLocalizationMode mode) {
    guarded(handle, "YqLocalizationSetMode", [&](localization_entry& e) {
        if (mode != e.get_mode() && refused_on_own_worker(e, "YqLocalizationSetMode")) return;
        e.set_mode(mode);
    });
    return 0;
}

YqLocalizationMode YqLocalizationGetMode(YqLocHandle handle) {
    YqLocalizationMode mode = YQ_MODE_NONE;
    guarded(handle, "YqLocalizationGetMode", [&](localization_entry& e) { mode = e.get_mode(); });
    return mode;
}

int YqLocalizationOperate(YqLocHandle handle, const YqLocalizationType* types, uint32_t count, bool on) {
    // A refusal is the client's to see: a null handle or list, an unknown type or a failure gives -1.
    int result = -1;
    guarded(handle, "YqLocalizationOperate", [&](localization_entry& e) {
        if (types == nullptr && count > 0) {
            e.report(common::error, "YqLocalizationOperate: null type list refused");
            return;
        }
        if (!on && refused_on_own_worker(e, "YqLocalizationOperate")) return;
        bool refused = false;
        std::list<YqLocalizationType> list;
        for (uint32_t i = 0; i < count; ++i) {
            std::int32_t const raw = sdk_raw_enum_value(types[i]);
            if (!sdk_known_localizer_type(raw)) {
                e.report(common::error,
                         "YqLocalizationOperate: unknown localizer type " + std::to_string(raw) + " refused");
                refused = true;
                continue;
            }
            list.push_back(static_cast<YqLocalizationType>(raw));
        }
        e.operate_algorithm_module(list, on);
        result = refused ? -1 : 0;
    });
    return result;
}

int YqLocalizationActivatedType(YqLocHandle handle, YqLocalizationType** out) {
    int count = 0;
    guarded(handle, "YqLocalizationActivatedType", [&](localization_entry& e) {
        if (out == nullptr) {
            e.report(common::error, "YqLocalizationActivatedType: null output refused");
            return;
        }
        std::list<YqLocalizationType> list;
        e.get_activated_algorithm(list);
        if (list.empty()) return;
        auto* array = static_cast<YqLocalizationType*>(std::malloc(list.size() * sizeof(YqLocalizationType)));
        if (array == nullptr) {
            e.report(common::error, "YqLocalizationActivatedType: out of memory");
            return;
        }
        int i = 0;
        for (YqLocalizationType t : list) array[i++] = t;
        *out = array;
        count = i;
    });
    return count;
}

void YqLocalizationSetData(YqLocHandle handle, const YqDataInfo* items, uint32_t count) {
    guarded(handle, "YqLocalizationSetData", [&](localization_entry& e) {
        if (items == nullptr && count > 0) {
            e.report(common::error, "YqLocalizationSetData: null item list refused");
            return;
        }
        e.set_data(std::vector<YqDataInfo>(items, items + count));
    });
}

void YqLocalizationSetTrackingCallback(YqLocHandle handle, YqTrackingCallback callback, void* user) {
    guarded(handle, "YqLocalizationSetTrackingCallback",
            [&](localization_entry& e) { e.set_trakcing_callback(callback, user); });
}

void YqLocalizationSetSensorControlCallback(YqLocHandle handle, YqSensorControlCallback callback,
                                            void* user) {
    guarded(handle, "YqLocalizationSetSensorControlCallback",
            [&](localization_entry& e) { e.set_sensor_control_callback(callback, user); });
}

void YqLocalizationSetQrResultCallback(YqLocHandle handle, YqQrResultCallback callback, void* user) {
    guarded(handle, "YqLocalizationSetQrResultCallback",
            [&](localization_entry& e) { e.set_qr_result_callback(callback, user); });
}

void YqLocalizationSetQrTaskCallback(YqLocHandle handle, YqQrTaskCallback callback, void* user) {
    guarded(handle, "YqLocalizationSetQrTaskCallback",
            [&](localization_entry& e) { e.set_qr_task_callback(callback, user); });
}

void YqLocalizationRelocate(YqLocHandle handle, const char* name, uint32_t length,
                            const YqPoseWithCovariance* poses, uint8_t count) {
    guarded(handle, "YqLocalizationRelocate", [&](localization_entry& e) {
        std::string text;
        if (!text_of(e, "YqLocalizationRelocate", name, length, text)) return;
        if (poses == nullptr && count > 0) {
            e.report(common::error, "YqLocalizationRelocate: null pose list refused");
            return;
        }
        e.relocate(text, std::vector<YqPoseWithCovariance>(poses, poses + count));
    });
}

void YqLocalizationTask(YqLocHandle handle, const int* command, const int* argument, const char* text1,
                        uint32_t length1, const char* text2, uint32_t length2) {
    guarded(handle, "YqLocalizationTask", [&](localization_entry& e) {
        if (command == nullptr || argument == nullptr) {
            e.report(common::error, "YqLocalizationTask: null command or argument refused");
            return;
        }
        std::string first;
        std::string second;
        if (!text_of(e, "YqLocalizationTask", text1, length1, first)) return;
        if (!text_of(e, "YqLocalizationTask", text2, length2, second)) return;
        e.task(*command, *argument, first, second);
    });
}

void YqLocalizationSetReliablePose(YqLocHandle handle, const char* name, uint32_t length,
                                   const YqPose* pose) {
    guarded(handle, "YqLocalizationSetReliablePose", [&](localization_entry& e) {
        std::string text;
        if (!text_of(e, "YqLocalizationSetReliablePose", name, length, text)) return;
        if (pose == nullptr) {
            e.report(common::error, "YqLocalizationSetReliablePose: null pose refused");
            return;
        }
        e.set_reliable_pose(text, *pose);
    });
}

void YqLocalizationQueryPoseWeight(YqLocHandle handle, const char* name, uint32_t length,
                                   const YqPose* pose) {
    guarded(handle, "YqLocalizationQueryPoseWeight", [&](localization_entry& e) {
        std::string text;
        if (!text_of(e, "YqLocalizationQueryPoseWeight", name, length, text)) return;
        if (pose == nullptr) {
            e.report(common::error, "YqLocalizationQueryPoseWeight: null pose refused");
            return;
        }
        e.query_weight(text, *pose);
    });
}

void YqSlamControl(YqLocHandle handle, YqSlamOperation operation) {
    guarded(handle, "YqSlamControl", [&](localization_entry& e) {
        std::int32_t const raw = sdk_raw_enum_value(operation);
        if (raw < 0) {  // beyond the enumeration's range (0 to 2^31 - 1)
            e.report(common::error, "YqSlamControl: operation " + std::to_string(raw) + " refused");
            return;
        }
        e.slam_control(operation);
    });
}

const char* YqLocalizationGetErrorString(void) { return ""; }

}  // extern "C"
