#pragma once
// convoy::Config: the dispatch module's one configuration object. It gathers, once per process, the
// link settings of section "MiddleLayer", the host's robot configuration ("Base"), the robot JSON
// configuration file, the fork heights, the state machine's settings and five smaller setting records,
// and derives the vehicle kind, the double-layer roller flag and the device number.
//
// Life cycle: instance() builds the object on its first call, from the process-wide configuration
// reader and the robot's data root (common::dataRoot()); construction registers the section parsers,
// reads every record once and reads (first writing, when it is missing on an RUV robot) the robot JSON
// file "<data root>params/config_<robot type without '-'>.json". The object lives to the end of the
// process. Tests build their own from their own reader and a temporary data root.
//
// Without a data root (no YQ_DATA_ROOT and no program folder) construction logs one error line and
// touches no file: the JSON record keeps its defaults, and the site-file operations do nothing.
//
// A uuid that is no decimal number in the signed 32-bit range gives an error line and device number 0
// (the link then refuses to start); nothing throws out of construction.
//
// Threading: every record except the dispatch link settings and the robot configuration is fixed after
// construction and read through const references from any thread. Four members change at run time
// (dispatch server address and port, map path, pending map name): they sit under one mutex and are
// reached only through the copy-out accessors and setters below, so the node's I/O thread, the
// controller's thread and the thread that ends a map switch may call them at once. The site-file
// operations read and write the file outside the mutex.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <mutex>
#include <string>

#include "yqCommon/config/RobotConfig.h"
#include "yqConvoy/ConfigRecords.h"
#include "yqConvoy/RobotJsonConfig.h"
#include "yqConvoy/VkRUVFSMParams.h"

namespace common {
class ConfigReader;
}

namespace convoy {

class Config {
public:
    using sMiddleLayerConf = ::convoy::sMiddleLayerConf;
    using sHeights = ::convoy::sHeights;

    // Vehicle kinds, from the fourth '-'-separated part of the robot type.
    enum VehicleKind : std::int32_t {
        kOtherVehicle = 0,
        kLiftingVehicle = 1,
        kRollerVehicle = 2,
        kStackerForklift = 3
    };

    // The one object, built on the first call (thread-safe; a second caller waits for the first).
    static Config* instance();

    // Builds the object from `reader` (which must already know its configuration files) and the data
    // root `dataRoot` (a folder; empty when unknown). See the header comment.
    Config(common::ConfigReader& reader, std::string dataRoot);
    ~Config();
    Config(Config const&) = delete;
    Config& operator=(Config const&) = delete;

    // ---- Fixed after construction -----------------------------------------------------------------
    sRobotJsonConfig const& robotJsonConfig() const { return robot_json_config_; }
    sHeights const& heights() const { return height_conf_; }
    std::int32_t vehicleKind() const { return vehicle_kind_; }
    bool doubleLayerRoller() const { return double_layer_roller_; }
    std::int32_t devNumber() const { return dev_number_; }
    VkRUVFSMParams const& fsmParams() const { return fsm_params_; }
    RuvVisionParams const& visionParams() const { return vision_params_; }
    RuvSkipPrepare const& skipPrepare() const { return skip_prepare_; }
    RuvMqttParams const& mqttParams() const { return mqtt_params_; }
    RuvMetrialSafe const& metrialSafe() const { return metrial_safe_; }
    RuvPointCloudCheck const& pointCloudCheck() const { return point_cloud_check_; }
    // The data root the files are found under ("" when unknown), ending in '/'.
    std::string const& dataRoot() const { return data_root_; }
    // "<data root>params/config_site.ini", or "" without a data root.
    std::string siteFilePath() const;

    // ---- Changed at run time; copies taken under the mutex ----------------------------------------
    sMiddleLayerConf middleLayerConf() const;
    std::string serverIp() const;
    std::uint16_t serverPort() const;
    stRobotConfig robotConfig() const;
    std::string mapPath() const;
    std::string pendingMapName() const;
    // The dispatch server to use from now on (a map switch names it).
    void setServer(std::string const& ip, std::uint16_t port);
    void setMapPath(std::string const& path);
    void setPendingMapName(std::string const& name);

    // ---- Files ------------------------------------------------------------------------------------
    // Reads the robot JSON file into the JSON record (first writing the file with the built-in tables
    // when it is missing on a robot whose type begins with "RUV") and sets dev_number from the uuid.
    // Called once, by the constructor.
    void readJsonConfig();
    // Writes the JSON record to the robot JSON file through a temporary file renamed into place; a
    // failed write is logged and leaves any old file whole.
    void writeJsonConfig();

    // The robot's map name for a dispatch map code: the LocalMapName of the first map_remapping entry
    // whose RcsMapCode equals `code` byte for byte (logged), or "" when none does.
    std::string getAmrMapByRcsCode(std::string code);

    // After a map switch: writes the dispatch server (serverIp, serverPort) into section "MiddleLayer" of
    // the site file and, when the pending map name differs from the map name of "Robot/map_path" there,
    // corrects that path; empties the pending map name. Only a dotted IPv4 unicast address (not 0.0.0.0,
    // broadcast or multicast) and a port 1..65535 are written, else an error line and the file stays as
    // it was. Keys are edited in place (other sections, keys and comments kept) and the file is replaced
    // by one rename, so a crash leaves the old or the new file.
    void writeServerInfo();

    // The robot configuration with map_path read afresh from "Robot/map_path" of the site file ("" when
    // the key is absent); the stored map path takes that value too. Without a data root, the stored one.
    stRobotConfig getRobotConfDynamic();

private:
    void deriveVehicleKind();
    // The robot type without its '-' characters, and the robot JSON file named after it ("" without a
    // data root or when the type is unusable in a file name).
    std::string robotTypeText() const;
    std::string robotJsonPath() const;

    common::ConfigReader& reader_;
    std::string data_root_;

    // Guards middle_layer_conf_.serverIp/serverPort, robot_conf_.map_path and pending_map_name_.
    mutable std::mutex runtime_mutex_;
    sMiddleLayerConf middle_layer_conf_;  // serverIp, serverPort guarded by runtime_mutex_
    stRobotConfig robot_conf_;            // map_path guarded by runtime_mutex_
    sRobotJsonConfig robot_json_config_;
    sHeights height_conf_;
    std::int32_t vehicle_kind_{kOtherVehicle};
    bool double_layer_roller_{false};
    std::int32_t dev_number_{0};
    VkRUVFSMParams fsm_params_;
    RuvVisionParams vision_params_;
    RuvSkipPrepare skip_prepare_;
    RuvMqttParams mqtt_params_;
    RuvMetrialSafe metrial_safe_;
    RuvPointCloudCheck point_cloud_check_;
    std::string pending_map_name_;  // guarded by runtime_mutex_
};

}  // namespace convoy
