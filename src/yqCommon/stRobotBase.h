#pragma once
// stRobotBase: the robot record that the data collector sends through "base_info" to the fleet-server
// robot-data handler and the display link (one definition, shared by the host and the communication
// library). Plain value; its JSON binding uses the member names below.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/utils.h"

struct stRobotBase {
    struct stBatteryInfo {
        double soc{-1.0};
        int32_t status{-1};
        uint64_t updateTime{0};
        JSONMAKER_MEMBERS(soc, status, updateTime)
    };
    struct stBaseDevice {
        bool stopButton{false};
        bool collision{false};
        bool shut_down{false};
        bool inactive{false};
        uint64_t updateTime{0};
        JSONMAKER_MEMBERS(stopButton, collision, shut_down, inactive, updateTime)
    };
    struct stNaviInfo {
        std::string heading_spot;
        uint64_t updateTime{0};
        JSONMAKER_MEMBERS(heading_spot, updateTime)
    };
    struct stLocateInfo {
        algo::RobotStateWithCov cur_state;
        int32_t locate_result{0};
        uint64_t updateTime{0};
        JSONMAKER_MEMBERS(cur_state, locate_result, updateTime)
    };

    std::string robot_id;
    std::vector<uint64_t> exception_codes;  // (module << 32) + (uint32)code, ascending by module
    int32_t payloads{0};
    int32_t lift_state{0};
    stBatteryInfo batteryInfo;
    stBaseDevice baseDevice;
    stNaviInfo naviInfo;
    stLocateInfo locateInfo;
    bool robot_inactive{false};
    int32_t digital_status{0};
    std::map<std::string, std::string> data_pool;
    std::map<std::string, std::string> running_fsm;

    JSONMAKER_MEMBERS(robot_id, exception_codes, payloads, lift_state, batteryInfo, baseDevice, naviInfo, locateInfo,
                      robot_inactive, digital_status, data_pool, running_fsm)
};
