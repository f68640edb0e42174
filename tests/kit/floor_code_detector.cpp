#include "kit/floor_code_detector.h"

#include <QString>

#include <mutex>

#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace testkit {
namespace {

// The camera side's task codes: start and end of floor-code detection.
constexpr int kCmdQrDetect = 800;
constexpr int kCmdEndQrDetect = 899;

std::mutex g_mutex;
FloorCodeCamera* g_camera = nullptr;  // guarded by g_mutex
bool g_detecting = false;             // guarded by g_mutex
int g_starts = 0;                     // guarded by g_mutex
int g_stops = 0;                      // guarded by g_mutex

class FloorCodeDetector : public framework::ModuleImpl {
public:
    explicit FloorCodeDetector(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &FloorCodeDetector::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void task(stTask const& t) {
        if (t.command != kCmdQrDetect && t.command != kCmdEndQrDetect) return;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_detecting = t.command == kCmdQrDetect;
        ++(g_detecting ? g_starts : g_stops);
    }
};

framework::ModuleImpl* createDetector(QString const& name) { return new FloorCodeDetector(name); }

}  // namespace

void registerFloorCodeDetector() {
    static bool const registered = [] {
        framework::MemModuleFactory::instance().registerClass("QrDetector", &createDetector);
        return true;
    }();
    (void)registered;
}

namespace floor_code_detector {

void setCamera(FloorCodeCamera* camera) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_camera = camera;
    g_detecting = false;
    g_starts = 0;
    g_stops = 0;
}

bool detecting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_detecting;
}

int starts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_starts;
}

int stops() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_stops;
}

int look(Pose2 const& robot, uint64_t stamp) {
    std::vector<QRDetectorResult> seen;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_detecting || g_camera == nullptr) return 0;
        seen = g_camera->look(robot, stamp);
    }
    // Published outside the lock: the receivers may answer with a task 899 on this thread.
    for (auto const& d : seen) framework::ModuleImpl::call(YQ_SENDER, std::string("qr_detect"), d);
    return static_cast<int>(seen.size());
}

}  // namespace floor_code_detector
}  // namespace testkit
