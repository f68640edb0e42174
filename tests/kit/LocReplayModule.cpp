// The replay module of the localization tests ("LocReplay", library libyqLocReplay.so, built beside the
// tests, never into bin/lib/): plays a replay log (kit/replay_log.h) onto the bus as the driver and
// lidar modules would, and writes down the poses it gets back.
//
// Settings (environment, read at construction):
//   YQ_REPLAY_FILE       the replay log to play (required; without it the module only logs and idles)
//   YQ_REPLAY_POSES      file the received poses go to (optional)
//   YQ_REPLAY_PERIOD_MS  spacing of the frames, default 100
// Each data frame goes out as "odometry" (algo::RobotState, speeds from the step since the previous
// frame) and "laser" (location 1 for "Scan: ", 2 for "Scan1: "), all stamped with the host's clock at
// publication. A "Reloc: " entry sends "task" 1 with that candidate and then repeats the next frame
// (the robot standing) until "task_result" (1, 0, id) comes back; a failure is answered by a new task
// after 2 s, and after 60 s the replay goes on without it.
// Output lines: "Frame <index> <stamp>" for each frame published, "Pose <stamp> <x> <y> <theta> <type>"
// for each "loc_state", "Result <command> <code> <id>" for each "task_result", and "Done <frames>"
// at the end.
//
// Threading: the player is one std::thread started in initialize() and joined in uninitialize(); the
// handlers run on the callers' threads and share the output file and the relocation answer under
// m_mutex.

#include <QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "kit/replay_log.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/framework_export.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string env(char const* name) {
    char const* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

class LocReplay : public framework::ModuleImpl {
public:
    explicit LocReplay(QString const& name) : framework::ModuleImpl(name) {
        register_interface("loc_state", &LocReplay::onPose, this);
        register_interface("task_result", &LocReplay::onResult, this);
        m_file = env("YQ_REPLAY_FILE");
        m_posesFile = env("YQ_REPLAY_POSES");
        int const period = std::atoi(env("YQ_REPLAY_PERIOD_MS").c_str());
        if (period > 0) m_periodMs = period;
    }
    ~LocReplay() override { stop(); }

    int initialize() override {
        if (!m_posesFile.empty()) {
            m_out = std::fopen(m_posesFile.c_str(), "w");
            if (m_out == nullptr) std::fprintf(stderr, "LocReplay: cannot write %s\n", m_posesFile.c_str());
        }
        std::string error;
        if (m_file.empty() || !testkit::readReplayLog(m_file, m_log, &error)) {
            std::fprintf(stderr, "LocReplay: no replay log (%s)\n",
                         m_file.empty() ? "YQ_REPLAY_FILE unset" : error.c_str());
            return 0;
        }
        for (auto const& e : m_log.errors) std::fprintf(stderr, "LocReplay: %s: %s\n", m_file.c_str(), e.c_str());
        m_thread = std::thread([this] { play(); });
        return 0;
    }
    void uninitialize() override { stop(); }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_out != nullptr) std::fclose(m_out);
        m_out = nullptr;
    }

    void write(std::string const& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_out == nullptr) return;
        std::fprintf(m_out, "%s\n", line.c_str());
        std::fflush(m_out);
    }

    // Waits `ms` or until stopped; false when stopped.
    bool pause(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
    }

    void play() {
        testkit::ReplayFrame const* relocation = nullptr;
        testkit::ReplayFrame const* previous = nullptr;
        std::size_t index = 0;
        for (auto const& frame : m_log.frames) {
            if (frame.relocation) {
                relocation = &frame;
                continue;
            }
            if (relocation != nullptr) {
                if (!relocate(*relocation, frame, index)) return;
                relocation = nullptr;
            }
            publish(frame, previous, index);
            previous = &frame;
            ++index;
            if (!pause(m_periodMs)) return;
        }
        write("Done " + std::to_string(index));
    }

    // Stands at `frame` while relocating; false when stopped.
    bool relocate(testkit::ReplayFrame const& at, testkit::ReplayFrame const& frame, std::size_t index) {
        auto const start = Clock::now();
        int attempt = 0;
        while (Clock::now() - start < std::chrono::seconds(60)) {
            std::string const id = "replay-" + std::to_string(index) + "-" + std::to_string(++attempt);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_taskId = id;
                m_answer = -1;
            }
            stTask task;
            task.command = 1;
            task.task_id = id;
            auto ext = std::make_shared<stRelocateExtends>();
            algo::RobotPoseWithCov candidate;
            candidate.x = at.pose.x;
            candidate.y = at.pose.y;
            candidate.theta = at.pose.theta;
            for (int i = 0; i < 3; ++i) candidate.cov[i] = at.cov[i];
            ext->candidates.push_back(candidate);
            task.extends = ext;
            framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task);
            auto const sent = Clock::now();
            // The robot stands at the frame while the answer is awaited, and 2 s more after a failure.
            while (true) {
                publish(frame, &frame, index);
                if (!pause(m_periodMs)) return false;
                int answer;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    answer = m_answer;
                }
                if (answer == 0) return true;
                if (answer > 0 && Clock::now() - sent > std::chrono::seconds(2)) break;
                if (Clock::now() - sent > std::chrono::seconds(10)) break;
            }
        }
        std::fprintf(stderr, "LocReplay: no relocation within 60 s; replaying on\n");
        return true;
    }

    void publish(testkit::ReplayFrame const& frame, testkit::ReplayFrame const* previous, std::size_t index) {
        uint64_t const stamp = common::get_cur_ts();
        algo::RobotSpeed speed;
        if (previous != nullptr && previous != &frame) {
            // The step since the previous frame, in that frame's heading, over one period.
            double const dx = frame.pose.x - previous->pose.x, dy = frame.pose.y - previous->pose.y;
            double const c = std::cos(previous->pose.theta), s = std::sin(previous->pose.theta);
            double const dt = m_periodMs / 1000.0;
            speed = algo::RobotSpeed((c * dx + s * dy) / dt, (-s * dx + c * dy) / dt,
                                     std::remainder(frame.pose.theta - previous->pose.theta, 2 * M_PI) / dt);
        }
        write("Frame " + std::to_string(index) + " " + std::to_string(stamp));
        algo::RobotState odom(algo::orientedpoint<double, double>(frame.pose.x, frame.pose.y, frame.pose.theta), speed,
                              stamp);
        framework::ModuleImpl::call(YQ_SENDER, std::string("odometry"), odom);
        auto send = [stamp](int location, std::vector<testkit::Vec2> const& points, std::vector<double> const& values) {
            if (points.empty()) return;
            auto item = std::make_shared<algo::LaserItem>();
            item->location = location;
            item->timestamp = stamp;
            item->scan.reserve(points.size());
            for (auto const& p : points) item->scan.emplace_back(p.x, p.y);
            item->intensity = values.size() == points.size() ? values : std::vector<double>(points.size(), 0.0);
            framework::ModuleImpl::call(YQ_SENDER, std::string("laser"), item);
        };
        send(2, frame.scan1, frame.intensity1);
        send(1, frame.scan, frame.intensity);
    }

    void onPose(algo::RobotState const& s) {
        char line[200];
        std::snprintf(line, sizeof line, "Pose %llu %.5f %.5f %.6f %d", static_cast<unsigned long long>(s.timestamp),
                      s.x, s.y, s.theta, s.locationType);
        write(line);
    }

    void onResult(int command, int code, std::string const& id) {
        write("Result " + std::to_string(command) + " " + std::to_string(code) + " " + id);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (command == 1 && id == m_taskId) m_answer = code;
    }

    std::string m_file;
    std::string m_posesFile;
    int m_periodMs = 100;
    testkit::ReplayLog m_log;  // read in initialize(), then only read by the player
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;         // guarded by m_mutex
    std::FILE* m_out = nullptr;  // guarded by m_mutex
    std::string m_taskId;        // guarded by m_mutex: the relocation awaited
    int m_answer = -1;           // guarded by m_mutex: its code, -1 while none came
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new LocReplay(name); }

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    delete *module;
    *module = nullptr;
}
