// RecorderStandIn: 2207/2208 and "loc_state" poses into a recording folder.

#include "kit/recorder_standin.h"

#include <QString>

#include <opencv2/core.hpp>

#include <ctime>
#include <memory>
#include <mutex>

#include "algo/foundation/utils.h"
#include "kit/tag_recording.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace testkit {
namespace {

constexpr int kRecorderStart = 2207;
constexpr int kRecorderStop = 2208;

// One store for the whole process, shared by every module instance and the free functions below,
// so a test can set the root and read the state without holding the module.
struct RecorderStandInStore {
    std::mutex mutex;
    std::string root;
    RecorderStandInState state;
    std::unique_ptr<RecordingWriter> writer;
    cv::Mat frame;  // a blank 1920 x 1080 frame: the tests look at poses, not pictures
};

RecorderStandInStore& recorderStore() {
    static RecorderStandInStore store;
    return store;
}

std::string recorderTimeName() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y_%m_%d_%H_%M_%S", &local);
    return buffer;
}

class RecorderStandInModule : public framework::ModuleImpl {
public:
    // The names given here are the ones tasks and poses arrive under. Both handlers take the
    // store's mutex, so a stop cannot destroy the writer while a pose is being written.
    explicit RecorderStandInModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &RecorderStandInModule::OnTask, this);
        register_interface("loc_state", &RecorderStandInModule::OnPose, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void OnTask(stTask const& task) {
        auto& s = recorderStore();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (task.command == kRecorderStart) {
            ++s.state.starts;
            // Already counted above; the running recording keeps its folder, writer and pose
            // count.
            if (s.state.recording) return;
            s.state.recording = true;
            // Reset on a start, not on a stop, so the count and folder of a finished recording
            // stay readable.
            s.state.poses_written = 0;
            // Looked up on the first start without a root, then kept for later recordings until
            // setRecorderRoot replaces it.
            if (s.root.empty()) s.root = common::dataFolder("Data_log");
            s.state.folder = s.root + (s.root.empty() || s.root.back() != '/' ? "/" : "") + recorderTimeName();
            s.writer = std::make_unique<RecordingWriter>(s.state.folder, "{\"calibrated_params\":{}}");
        } else if (task.command == kRecorderStop) {
            ++s.state.stops;
            s.state.recording = false;
            s.writer.reset();
        }
    }

    void OnPose(algo::RobotState const& pose) {
        auto& s = recorderStore();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Poses outside a recording are dropped and not counted.
        if (!s.state.recording || !s.writer) return;
        // Allocated with the first recorded pose and reused for all later ones.
        if (s.frame.empty()) s.frame = cv::Mat::zeros(1080, 1920, CV_8UC1);
        s.writer->add(s.frame, pose.x, pose.y, pose.theta, static_cast<int64_t>(pose.timestamp));
        ++s.state.poses_written;
    }
};

}  // namespace

// The caller receives the plain pointer from new and with it the module's ownership.
framework::ModuleImpl* createRecorderStandIn(QString const& name) { return new RecorderStandInModule(name); }

void registerRecorderStandIn() {
    framework::MemModuleFactory::instance().registerClass("RecorderStandIn", &createRecorderStandIn);
}

void setRecorderRoot(std::string const& root) {
    auto& s = recorderStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.root = root;
    s.state = RecorderStandInState();
    // Ends a recording in progress: with the state cleared too, later poses are dropped until the
    // next start.
    s.writer.reset();
}

RecorderStandInState recorderState() {
    auto& s = recorderStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.state;
}

}  // namespace testkit
