// The dispatch configuration object: construction, vehicle kind and the run-time members.
#include "yqConvoy/Config.h"

#include <QStringList>

#include <utility>

#include "params_parser/LocalizationParams.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

// The reader must know its configuration files before the first call, because construction reads
// them and is not repeated. The pointer belongs to this function; callers must not delete it.
Config* Config::instance() {
    static Config config(common::ConfigReader::instance(), common::dataRoot());
    return &config;
}

// Keeps only a reference to the reader, which must therefore outlive the object. The order of the
// body matters: the vehicle kind and the JSON file depend on records read earlier.
Config::Config(common::ConfigReader& reader, std::string dataRoot)
    : reader_(reader),
      data_root_(std::move(dataRoot)),
      // The link settings hold empty texts and zero ports until their code is read.
      middle_layer_conf_{std::string(), std::string(), 0, std::string(), 0, std::string(), std::string(), {}} {
    // "/robot" becomes "/robot/", so paths can be built by plain appending. An empty root stays
    // empty: adding a slash would turn "unknown" into the file system's root.
    if (!data_root_.empty() && data_root_.back() != '/') data_root_ += '/';

    reader_.registerParser(QStringLiteral("MiddleLayerTripart"), parseMiddleLayerTripartConf);
    {
        // The section is read into a copy that starts with the defaults, and the member is
        // replaced only on result 0, so a failed read leaves it as it was. The mutex is held for
        // the assignment alone, not during the read.
        sMiddleLayerConf conf = middle_layer_conf_;
        if (reader_.getConfigByCode(QStringLiteral("MiddleLayerTripart"), conf) == 0) {
            std::lock_guard<std::mutex> lock(runtime_mutex_);
            middle_layer_conf_ = conf;
        }
    }
    {
        // Same pattern as above. The robot type that comes with this record is needed by
        // deriveVehicleKind() below.
        stRobotConfig robot = robot_conf_;
        if (reader_.getConfigByCode(QStringLiteral("Base"), robot) == 0) {
            std::lock_guard<std::mutex> lock(runtime_mutex_);
            robot_conf_ = robot;
        }
    }
    reader_.registerParser(QStringLiteral("ForkLift"), parseForkLiftConf);
    // Filled in place without the mutex, like the records that follow: they are not guarded
    // members, and instance() hands out its pointer only once construction has ended.
    reader_.getConfigByCode(QStringLiteral("ForkLift"), height_conf_);
    reader_.registerParser(QStringLiteral("VkRUVFSM"), ParseVkRuvParams);
    reader_.getConfigByCode(QStringLiteral("VkRUVFSM"), fsm_params_);
    reader_.registerParser(QStringLiteral("RUVVision"), ParseRuvVisionParams);
    reader_.getConfigByCode(QStringLiteral("RUVVision"), vision_params_);
    reader_.registerParser(QStringLiteral("ShelfFSM"), ParseRuvSkipPrepare);
    reader_.getConfigByCode(QStringLiteral("ShelfFSM"), skip_prepare_);
    reader_.registerParser(QStringLiteral("RuvMqtt"), ParseRuvMqttParams);
    reader_.getConfigByCode(QStringLiteral("RuvMqtt"), mqtt_params_);
    // The localization section is read for the modules that share it; this object keeps none of it.
    reader_.registerParser(QStringLiteral("Localization"), parseLocalizationConfig);
    {
        tagRobotLocalizationParams localization;
        reader_.getConfigByCode(QStringLiteral("Localization"), localization);
    }
    reader_.registerParser(QStringLiteral("RuvMetrialSafe"), ParseRuvMetrialSafe);
    reader_.getConfigByCode(QStringLiteral("RuvMetrialSafe"), metrial_safe_);
    reader_.registerParser(QStringLiteral("RuvPointCloudCheck"), ParseRuvPointCloudCheckParams);
    reader_.getConfigByCode(QStringLiteral("RuvPointCloudCheck"), point_cloud_check_);

    // Must follow the read of "Base", since it splits robot_conf_.robot_type.
    deriveVehicleKind();

    // Not fatal: the records read above and the vehicle kind stay usable.
    if (data_root_.empty()) {
        configLog(common::error, __PRETTY_FUNCTION__, "Config", __LINE__,
                  "data root unknown (no YQ_DATA_ROOT, no program folder): robot JSON file and site file not "
                  "used, defaults kept");
    }
    readJsonConfig();
    // Must follow readJsonConfig(), which sets the number in the JSON record; copied earlier, it
    // would be that record's default.
    dev_number_ = robot_json_config_.RobotProperty.dev_number;
}

Config::~Config() = default;

// With a type such as "A-B-C-R-AB", part 3 is "R" and part 4 is "AB": a roller vehicle with a
// double layer.
void Config::deriveVehicleKind() {
    QString const type = QString::fromStdString(robot_conf_.robot_type);
    // Empty parts are kept so that positions do not shift: "A--C-L-X" still has five parts with
    // "L" at index 3.
    QStringList const parts = type.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    // Guards at(3) and at(4) below, which need a valid index. On return the kind stays
    // kOtherVehicle and the roller flag false; an empty type also ends here.
    if (parts.size() < 5) {
        configLog(common::error, __PRETTY_FUNCTION__, "Config", __LINE__, "不合法的车型:" + robot_conf_.robot_type);
        return;
    }
    QString const& kind = parts.at(3);
    // The comparison covers the whole part and is case-sensitive: "l" or "LX" ends in the last
    // branch.
    if (kind == QLatin1String("L")) {
        vehicle_kind_ = kLiftingVehicle;
        configLog(common::info, __PRETTY_FUNCTION__, "Config", __LINE__, "顶升车型");
    } else if (kind == QLatin1String("R")) {
        vehicle_kind_ = kRollerVehicle;
        // Looked at for rollers only, so "AB" after another kind leaves the flag false.
        if (parts.at(4) == QLatin1String("AB")) {
            double_layer_roller_ = true;
            configLog(common::info, __PRETTY_FUNCTION__, "Config", __LINE__, "双层辊筒车型");
        } else {
            configLog(common::info, __PRETTY_FUNCTION__, "Config", __LINE__, "辊筒车型");
        }
    } else if (kind == QLatin1String("S")) {
        vehicle_kind_ = kStackerForklift;
        configLog(common::info, __PRETTY_FUNCTION__, "Config", __LINE__, "堆垛叉车车型");
    } else {
        vehicle_kind_ = kOtherVehicle;
        configLog(common::info, __PRETTY_FUNCTION__, "Config", __LINE__, "其他车型");
    }
}

std::string Config::siteFilePath() const {
    // The empty result tells callers there is no site file; without the test, the text would be a
    // path relative to the working directory.
    return data_root_.empty() ? std::string() : data_root_ + "params/config_site.ini";
}

// The copy is made before the lock is released, so address and port in it belong together. Use
// this, not serverIp() followed by serverPort(), when both are needed: a setServer() between those
// two calls would mix old and new.
Config::sMiddleLayerConf Config::middleLayerConf() const {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    return middle_layer_conf_;
}

std::string Config::serverIp() const {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    return middle_layer_conf_.serverIp;
}

std::uint16_t Config::serverPort() const {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    return middle_layer_conf_.serverPort;
}

// Copies the whole record because its map_path can change at run time; a reference would let
// callers read it outside the mutex.
stRobotConfig Config::robotConfig() const {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    return robot_conf_;
}

std::string Config::mapPath() const {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    return robot_conf_.map_path;
}

std::string Config::pendingMapName() const {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    return pending_map_name_;
}

// Sets both under one lock so no reader of middleLayerConf() sees a new address with an old port.
// Changes memory only and checks neither value.
void Config::setServer(std::string const& ip, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    middle_layer_conf_.serverIp = ip;
    middle_layer_conf_.serverPort = port;
}

// Changes the stored path only; getRobotConfDynamic() later replaces it with the site file's
// value.
void Config::setMapPath(std::string const& path) {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    robot_conf_.map_path = path;
}

// A second call before the name is used replaces the first; only the latest name is kept.
void Config::setPendingMapName(std::string const& name) {
    std::lock_guard<std::mutex> lock(runtime_mutex_);
    pending_map_name_ = name;
}

}  // namespace convoy
