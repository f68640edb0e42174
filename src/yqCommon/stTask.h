#pragma once
// stTask: the one task record of the system. Connection handlers decode tasks into it and hand it to
// every module under the bus name "task"; modules also make tasks themselves, and a configuration code
// can hold a list of them.
//
// Copy rules: every member is copied; the path is copied point by point (lists included), `extends` is
// shared between the copies (the extension record is not copied and lives while any copy refers to it),
// and `param_table` is copied entry by entry with each VosVariant sharing its holder.
//
// Threading: the record carries no lock. The caller owns the stTask it passes by reference on the bus;
// a handler that acts later keeps a copy. setParam must not run on one task from two threads at once.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotPath.h"

// Base of the command-specific extension records (a relocation's candidate poses, a map switch's target
// map and pose). No virtual functions: extensions are made with their own type (std::make_shared of the
// derived record), so the shared pointer frees them as that type.
struct stExtendInfo {
    static constexpr char const* kJsonMembers = "descriptor, reserve";

    std::string descriptor;
    uint64_t reserve{0};

    // JSON binding over kJsonMembers (see JsonMaker/JsonRegister.h).
    JSONMAKER_MEMBERS_LIST(kJsonMembers, descriptor, reserve)
};

struct stTask {
    // The JSON form: the first fourteen members under their own names (param_table has none).
    static constexpr char const* kJsonMembers =
        "task_id, robot_id, command, sub_command, params, priority, initial_pose, target_pose, way_points, "
        "precise_reach, shelf_info, extends, timeStamp, need_response";

    // The value of command and sub_command that stands for "no command".
    static constexpr int32_t kNoCommand = -100;

    std::string task_id;
    std::string robot_id;
    int32_t command{kNoCommand};
    int32_t sub_command{kNoCommand};
    std::string params;  // the command's parameters as text
    int32_t priority{0};
    algo::orientedpoint<double, double> initial_pose;
    algo::orientedpoint<double, double> target_pose;
    std::vector<stRobotPath> way_points;  // in driving order
    bool precise_reach{false};
    std::string shelf_info;
    std::shared_ptr<stExtendInfo> extends;  // shared between copies
    uint64_t timeStamp{0};
    bool need_response{true};
    std::unordered_map<std::string, VosVariant> param_table;  // named parameters of any type

    // Stores value under name, replacing an earlier value of that name; the entry shares value's holder.
    // Readers look the name up and take the value with GetData.
    void setParam(std::string const& name, VosVariant const& value) { param_table[name] = value; }

    // The parameter under name when it holds exactly a T. Otherwise prints
    // "[ERROR] stTask::getParam() failed to get param: " and the name (with " (held as another type)"
    // when the name is present with another type) on standard output and returns fallback.
    template <typename T>
    T getParam(std::string const& name, T const& fallback) const {
        auto const it = param_table.find(name);
        T value{};
        if (it != param_table.end() && it->second.GetData(value)) return value;
        std::printf("[ERROR] stTask::getParam() failed to get param: %s%s\n", name.c_str(),
                    it != param_table.end() ? " (held as another type)" : "");
        std::fflush(stdout);
        return fallback;
    }

    // JSON binding over kJsonMembers (see JsonMaker/JsonRegister.h).
    JSONMAKER_MEMBERS_LIST(kJsonMembers, task_id, robot_id, command, sub_command, params, priority,
                           initial_pose, target_pose, way_points, precise_reach, shelf_info, extends,
                           timeStamp, need_response)
};
