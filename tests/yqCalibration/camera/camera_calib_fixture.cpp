// The camera task recorder and the record helpers of the camera calibration tests.

#include "camera_calib_fixture.h"

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace calibtest {

namespace {

struct CameraTaskLog {
    std::mutex mutex;
    std::vector<CameraTaskRecord> records;
};

CameraTaskLog& TaskLog() {
    static CameraTaskLog log;
    return log;
}

class CameraTaskProbe : public framework::ModuleImpl {
public:
    explicit CameraTaskProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &CameraTaskProbe::OnTask, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void OnTask(stTask const& task) {
        if (task.command < 700 || task.command > 799) return;
        CameraTaskRecord r;
        r.command = task.command;
        r.location = task.sub_command;
        auto const it = task.param_table.find("exposure");
        int value = 0;
        if (it != task.param_table.end() && it->second.GetData(value)) r.exposure = value;
        std::lock_guard<std::mutex> lock(TaskLog().mutex);
        TaskLog().records.push_back(r);
    }
};

framework::ModuleImpl* CreateCameraTaskProbe(QString const& name) { return new CameraTaskProbe(name); }

}  // namespace

void RegisterCameraTaskProbe() {
    framework::MemModuleFactory::instance().registerClass("CameraTaskProbe", &CreateCameraTaskProbe);
}

std::vector<CameraTaskRecord> CameraTasks() {
    std::lock_guard<std::mutex> lock(TaskLog().mutex);
    return TaskLog().records;
}

void ClearCameraTasks() {
    std::lock_guard<std::mutex> lock(TaskLog().mutex);
    TaskLog().records.clear();
}

std::vector<int> SentExposures() {
    std::vector<int> out;
    for (auto const& r : CameraTasks()) {
        if (r.command == 707) out.push_back(r.exposure);
    }
    return out;
}

int CountCameraTasks(int command) {
    int n = 0;
    for (auto const& r : CameraTasks()) n += r.command == command ? 1 : 0;
    return n;
}

camera::CameraParams CameraRecord(int location, testkit::TagCamera const& cam, int exp_set) {
    camera::CameraParams p;
    p.device_params.location = location;
    p.device_params.ip = "127.0.0.1";
    p.calibrated_params.fx = static_cast<float>(cam.fx);
    p.calibrated_params.fy = static_cast<float>(cam.fy);
    p.calibrated_params.cx = static_cast<float>(cam.cx);
    p.calibrated_params.cy = static_cast<float>(cam.cy);
    p.ori_width = cam.width;
    p.ori_height = cam.height;
    p.exp_set = exp_set;
    return p;
}

valgo::ImageItemPtr FlatImage(int location, int level, int width, int height) {
    return ImageOf(location, cv::Mat(height, width, CV_8U, cv::Scalar(level)));
}

valgo::ImageItemPtr ImageOf(int location, cv::Mat const& image) {
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = location;
    item->image = image;
    return item;
}

}  // namespace calibtest
