// The camera task recorder and the record helpers of the camera calibration tests.

#include "camera_calib_fixture.h"

#include <cstdio>
#include <map>
#include <memory>

#include "kit/scripted_camera.h"

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace calibtest {

namespace {

// Camera tasks seen on the bus are reduced to small records in a process-wide log, which the query
// functions copy under its mutex before filtering. The other functions supply test input and check
// output: they build camera records, images and frame sources that follow the exposure last set,
// and parse result texts against the true values. ClearCameraTasks separates one test's records
// from the next, since the log outlives the module.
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
        // The exposure stays -1 both when the parameter is missing and when it cannot be read as
        // an int.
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

// A 707 sent without a readable exposure still adds its -1, so the list is as long as the number
// of 707 tasks.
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

camera::CameraParams ScriptedCameraRecord(int location, testkit::TagCamera const& cam, int exp_set) {
    camera::CameraParams record = CameraRecord(location, cam, exp_set);
    record.device_params.camera_type = testkit::kScriptedCameraType;
    record.frame = 40;
    // The rectified and resized sizes equal the rendered size, so the intrinsics apply to the
    // frames without scaling.
    record.rect_width = record.resize_width = cam.width;
    record.rect_height = record.resize_height = cam.height;
    record.distortion_correction = false;
    return record;
}

// The cameras as width, height, fx, fy, cx, cy, distortion, fisheye.
testkit::TagCamera BoardViewCamera() { return {1280, 960, 900, 900, 640, 480, {}, false}; }

testkit::TagCamera TopViewCamera() { return {1280, 1024, 900, 900, 640, 512, {}, false}; }

std::function<cv::Mat()> FramesFollowingExposure(int location, std::function<cv::Mat(double)> render) {
    struct Renders {
        std::mutex mutex;
        std::map<int, cv::Mat> by_exposure;
    };
    // Shared ownership keeps the cache alive as long as the returned function, and copies of that
    // function use the same cache and mutex.
    auto renders = std::make_shared<Renders>();
    return [renders, location, render] {
        // Stays 100, which is brightness 1.0, when the recorded arguments are empty. Otherwise the
        // leading integer is taken, so 50 renders at 0.5.
        int exposure = 100;
        std::istringstream(testkit::ScriptedCameras::lastArgs(location, "SetExposureAndGain")) >> exposure;
        // Held through the render as well, so concurrent callers asking for the same exposure wait
        // for one render instead of making two.
        std::lock_guard<std::mutex> lock(renders->mutex);
        cv::Mat& image = renders->by_exposure[exposure];
        // The map lookup inserts an empty image for a new exposure, and that emptiness triggers
        // the single render.
        if (image.empty()) image = render(exposure / 100.0);
        // Copying a cv::Mat shares its pixels, so a deep copy keeps a receiver that draws on the
        // frame from changing the cached render.
        return image.clone();
    };
}

std::function<cv::Mat()> BoardFollowingExposure(int location, testkit::TagCamera const& cam,
                                                testkit::BoardPlacement const& board) {
    // The camera and board are captured by value because the frame function outlives this call and
    // its reference parameters.
    return FramesFollowingExposure(location, [cam, board](double brightness) {
        testkit::TagRenderer renderer(cam);
        testkit::TagRenderOptions options;
        options.background = 150;
        options.brightness = brightness;
        return renderer.renderBoard(board, options);
    });
}

// The results come back through references because the ASSERT macros need a void function. A
// failed one leaves only this function, so the caller carries on with whatever x, y and theta
// hold.
void ReadLineOffset(std::string const& text, double& x, double& y, double& theta) {
    std::size_t const at = text.find("x(mm):");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "x(mm):%lf y(mm):%lf theta(deg):%lf", &x, &y, &theta), 3) << text;
}

void ExpectIntrinsicsOf(std::string const& text, testkit::TagCamera const& cam, std::string const& label) {
    double cx = 0, cy = 0, fx = 0, fy = 0;
    // The text has to begin with cx, followed by cy, fx and fy in that order; fewer than four
    // numbers read ends the check here.
    ASSERT_EQ(std::sscanf(text.c_str(), "cx:%lf\ncy:%lf\nfx:%lf\nfy:%lf\n", &cx, &cy, &fx, &fy), 4) << text;
    PrintBesideTruth(
        label,
        {{"fx", fx, cam.fx, "px"}, {"fy", fy, cam.fy, "px"}, {"cx", cx, cam.cx, "px"}, {"cy", cy, cam.cy, "px"}});
    // The bound scales with the focal length: 900 px allows 4.5 px either way.
    EXPECT_NEAR(fx, cam.fx, cam.fx * 0.005);
    EXPECT_NEAR(fy, cam.fy, cam.fy * 0.005);
    EXPECT_NEAR(cx, cam.cx, 1.0);
    EXPECT_NEAR(cy, cam.cy, 1.0);
}

valgo::ImageItemPtr FlatImage(int location, int level, int width, int height) {
    // cv::Mat takes rows before columns, hence height first. The image has one 8-bit channel, so
    // useful levels run from 0 to 255.
    return ImageOf(location, cv::Mat(height, width, CV_8U, cv::Scalar(level)));
}

valgo::ImageItemPtr ImageOf(int location, cv::Mat const& image) {
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = location;
    item->image = image;
    return item;
}

}  // namespace calibtest
