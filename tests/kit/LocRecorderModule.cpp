// The recording module of the localization tests ("LocRecorder", library libyqLocRecorder.so, built
// beside the tests, never into bin/lib/): writes what the driver and lidar modules publish as replay
// log lines (kit/replay_log.h), so that a drive recorded on one host replays on another.
//
// Setting (environment, read at construction): YQ_RECORD_FILE, the file written (without it the module
// records nothing). Each scan of location 1 ends one frame: the latest "odometry" pose, that scan and,
// when a scan of location 2 came since the previous frame, that one as the second scan. Each
// "loc_state" adds a line "Pose <stamp> <x> <y> <theta>", which a replay ignores.
//
// Threading: the handlers run on the publishers' threads and share the latest values and the file under
// m_mutex.

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "kit/replay_log.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/framework_export.h"

namespace {

class LocRecorder : public framework::ModuleImpl {
public:
    explicit LocRecorder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("odometry", &LocRecorder::onOdometry, this);
        register_interface("laser", &LocRecorder::onLaser, this);
        register_interface("loc_state", &LocRecorder::onPose, this);
        if (char const* file = std::getenv("YQ_RECORD_FILE")) m_path = file;
    }
    ~LocRecorder() override { close(); }

    int initialize() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_path.empty() || m_out != nullptr) return 0;
        m_out = std::fopen(m_path.c_str(), "w");
        if (m_out == nullptr) std::fprintf(stderr, "LocRecorder: cannot write %s\n", m_path.c_str());
        return 0;
    }
    void uninitialize() override { close(); }

private:
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_out != nullptr) std::fclose(m_out);
        m_out = nullptr;
    }

    void onOdometry(algo::RobotState const& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_odom = testkit::Pose2{s.x, s.y, s.theta};
        m_haveOdom = true;
    }

    void onLaser(std::shared_ptr<algo::LaserItem> const& item) {
        if (!item) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (item->location == 2) {
            m_second = item;
            return;
        }
        if (item->location != 1 || !m_haveOdom || m_out == nullptr) return;
        testkit::ReplayFrame frame;
        frame.pose = m_odom;
        copy(*item, frame.scan, frame.intensity);
        if (m_second) copy(*m_second, frame.scan1, frame.intensity1);
        m_second.reset();
        std::fputs(testkit::replayLines(frame).c_str(), m_out);
        std::fflush(m_out);
    }

    void onPose(algo::RobotState const& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_out == nullptr) return;
        std::fprintf(m_out, "Pose %llu %.5f %.5f %.6f\n", static_cast<unsigned long long>(s.timestamp), s.x, s.y,
                     s.theta);
        std::fflush(m_out);
    }

    static void copy(algo::LaserItem const& item, std::vector<testkit::Vec2>& points, std::vector<double>& values) {
        points.reserve(item.scan.size());
        for (auto const& p : item.scan) points.push_back(testkit::Vec2{p.x, p.y});
        if (item.intensity.size() == item.scan.size()) values = item.intensity;
    }

    std::string m_path;
    std::mutex m_mutex;
    std::FILE* m_out = nullptr;                 // guarded by m_mutex
    testkit::Pose2 m_odom;                      // guarded by m_mutex
    bool m_haveOdom = false;                    // guarded by m_mutex
    std::shared_ptr<algo::LaserItem> m_second;  // guarded by m_mutex
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new LocRecorder(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    delete *module;
    *module = nullptr;
}
