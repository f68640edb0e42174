// DepthSensorStandIn: the depth-camera switch, the "CloudProcessor" list and the obstacle point source.

#include "kit/depth_sensor_standin.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <map>
#include <memory>
#include <mutex>

#include "algo/foundation/point_cloud_item.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace testkit {
namespace {

struct DepthStandInState {
    std::mutex mutex;
    std::vector<CloudProcessorParams> processors;
    std::vector<DepthCameraParams> cameras;
    std::map<int, int> confidence_count;
    std::map<int, int> confidence_value;
    std::map<int, bool> on;
    std::map<int, int> on_count;
    std::map<int, int> off_count;
};

DepthStandInState& DepthStandIn() {
    static DepthStandInState state;
    return state;
}

class DepthSensorStandInModule : public framework::ModuleImpl {
public:
    explicit DepthSensorStandInModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("control_dcamera", &DepthSensorStandInModule::OnSwitch, this);
        register_interface("update_confidence", &DepthSensorStandInModule::OnConfidence, this);
    }
    void OnConfidence(int location, int value) {
        std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
        ++DepthStandIn().confidence_count[location];
        DepthStandIn().confidence_value[location] = value;
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void OnSwitch(int location, bool on) {
        std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
        DepthStandIn().on[location] = on;
        ++(on ? DepthStandIn().on_count : DepthStandIn().off_count)[location];
    }
};

framework::ModuleImpl* CreateDepthSensorStandIn(QString const& name) { return new DepthSensorStandInModule(name); }

bool ParseStandInCloudProcessors(QString const&, QMap<QString, QVariant> const&, VosVariant& out) {
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    out = VosVariant(DepthStandIn().processors);
    return true;
}

bool ParseStandInDepthCameras(QString const&, QMap<QString, QVariant> const&, VosVariant& out) {
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    out = VosVariant(DepthStandIn().cameras);
    return true;
}

}  // namespace

void SetDepthCameraList(std::vector<DepthCameraParams> const& list) {
    {
        std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
        DepthStandIn().cameras = list;
    }
    common::ConfigReader::instance().registerParser(QStringLiteral("DepthCamera"), &ParseStandInDepthCameras);
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("DepthCamera"));
}

int ConfidenceUpdates(int location, int* value) {
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    if (value != nullptr) *value = DepthStandIn().confidence_value[location];
    return DepthStandIn().confidence_count[location];
}

void RegisterDepthSensorStandIn() {
    framework::MemModuleFactory::instance().registerClass("DepthSensorStandIn", &CreateDepthSensorStandIn);
    common::ConfigReader::instance().registerParser(QStringLiteral("CloudProcessor"), &ParseStandInCloudProcessors);
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    DepthStandIn().on.clear();
    DepthStandIn().on_count.clear();
    DepthStandIn().off_count.clear();
    DepthStandIn().confidence_count.clear();
    DepthStandIn().confidence_value.clear();
}

void SetCloudProcessorList(std::vector<CloudProcessorParams> const& list) {
    {
        std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
        DepthStandIn().processors = list;
    }
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("CloudProcessor"));
}

int DepthCameraOnCount(int location) {
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    return DepthStandIn().on_count[location];
}

int DepthCameraOffCount(int location) {
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    return DepthStandIn().off_count[location];
}

bool DepthCameraOn(int location) {
    std::lock_guard<std::mutex> lock(DepthStandIn().mutex);
    return DepthStandIn().on[location];
}

algo::PointCloudItem MakeObstacleItem(int location, std::vector<std::array<float, 3>> const& points, bool with_cloud) {
    algo::PointCloudItem item;
    item.location = location;
    if (with_cloud) {
        item.cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
        for (auto const& p : points) item.cloud->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
    }
    return item;
}

bool PublishObstacleCloud(int location, std::vector<std::array<float, 3>> const& points, bool with_cloud,
                          bool even_when_off) {
    if (!even_when_off && !DepthCameraOn(location)) return false;
    algo::PointCloudItem const item = MakeObstacleItem(location, points, with_cloud);
    framework::ModuleImpl::call(YQ_SENDER, "obstacle3d", item);
    return true;
}

void PublishSensorCloud(int location, std::vector<std::array<float, 3>> const& points, std::uint64_t timestamp) {
    algo::PointCloudItem item = MakeObstacleItem(location, points, true);
    item.timestamp = timestamp;
    framework::ModuleImpl::call(YQ_SENDER, "pcloud", item);
}

}  // namespace testkit
