/*
 * Takes the calls made on the in-process bus and files them in one shared BusLog, so that tests
 * can check afterwards what was sent. Two recorder modules write to it: their handlers run on the
 * caller's thread, take the log's mutex and append. The data center's read is the one handler that
 * answers, from a script the test puts in db_answers. registerBusRecorders must run before a test
 * loads either module by name, and reset between tests, because the log lives as long as the
 * process.
 */
#include "yqMaze/bus_recorder.h"

#include "kit/laser_test_params.h"
#include "yqFramework/ModuleFactories.h"

namespace mazetest {
namespace {

class BusRecorder : public framework::ModuleImpl {
public:
    // Each name is bound to a handler whose parameter list is the signature callers must use.
    // "task_result" is bound here to the three-argument form; ResultRecorder binds the same name
    // to the stTaskResult form.
    BusRecorder() : framework::ModuleImpl(QStringLiteral("BusRecorder")) {
        register_interface("loc_state", &BusRecorder::locState, this);
        register_interface("location_flag", &BusRecorder::flag, this);
        register_interface("task_result", &BusRecorder::result, this);
        register_interface("feed_dog", &BusRecorder::feed, this);
        register_interface("add_to_watcher", &BusRecorder::watch, this);
        register_interface("exception", &BusRecorder::exception, this);
        register_interface("exception_latch", &BusRecorder::latch, this);
        register_interface("set::data_pool", &BusRecorder::pool, this);
        register_interface("task", &BusRecorder::task, this);
        register_interface("qr_detect", &BusRecorder::detection, this);
        register_interface("DB_Get_Data", &BusRecorder::dbGet, this);
        register_interface("DB_Save_Data", &BusRecorder::dbSave, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    // Runs f on the log with its mutex held. The mutex is not recursive, so f must not call reset
    // or poolValue, which lock it again.
    template <class F>
    void locked(F f) {
        std::lock_guard<std::mutex> lock(bus().mutex);
        f(bus());
    }
    void locState(algo::RobotState const& s) {
        locked([&](BusLog& b) { b.poses.push_back(s); });
    }
    // The flag and the pose count are stored under one lock, so the two vectors stay the same
    // length and no pose can slip in between.
    void flag(common::emLocationStatus const& f) {
        locked([&](BusLog& b) {
            b.flags.push_back(f);
            b.flag_after_poses.push_back(b.poses.size());
        });
    }
    void result(int const& c, int const& r, std::string const& id) {
        locked([&](BusLog& b) { b.results.push_back({c, r, id}); });
    }
    void feed(std::string const& name) {
        locked([&](BusLog& b) { b.fed.push_back(name); });
    }
    void watch(std::string const& name, int const& period) {
        locked([&](BusLog& b) { b.watched.emplace_back(name, period); });
    }
    void exception(int const& code, int const& level) {
        locked([&](BusLog& b) { b.exceptions.emplace_back(code, level); });
    }
    void latch(int const& code, int const& level) {
        locked([&](BusLog& b) { b.latches.emplace_back(code, level); });
    }
    void pool(std::string const& k, std::string const& v) {
        locked([&](BusLog& b) { b.pool.emplace_back(k, v); });
    }
    void task(stTask const& t) {
        locked([&](BusLog& b) { b.tasks.push_back(t); });
    }
    void detection(QRDetectorResult const& r) {
        locked([&](BusLog& b) { b.detections.push_back(r); });
    }
    // With two scripted answers, reads 0, 1, 2 and 3 take entries 0, 1, 1 and 1. Another key or an
    // empty script leaves both outputs as the caller set them and does not count as a read. The
    // value is written for status 1 alone.
    void dbGet(std::string const& key, std::string& value, int& status) {
        locked([&](BusLog& b) {
            if (key != "autoReloc" || b.db_answers.empty()) return;
            std::size_t const i = std::min<std::size_t>(static_cast<std::size_t>(b.db_reads), b.db_answers.size() - 1);
            ++b.db_reads;
            status = b.db_answers[i].first;
            if (status == 1) value = b.db_answers[i].second;
        });
    }
    void dbSave(std::string const& key, std::string const& value, bool const&) {
        locked([&](BusLog& b) { b.saved.emplace_back(key, value); });
    }
};

class ResultRecorder : public framework::ModuleImpl {
public:
    ResultRecorder() : framework::ModuleImpl(QStringLiteral("ResultRecorder")) {
        register_interface("task_result", &ResultRecorder::result, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void result(stTaskResult const& r) {
        std::lock_guard<std::mutex> lock(bus().mutex);
        bus().result_records.push_back(r);
    }
};

framework::ModuleImpl* makeBusRecorder() { return new BusRecorder(); }
framework::ModuleImpl* makeResultRecorder() { return new ResultRecorder(); }

}  // namespace

// Also rewinds the answer script through db_reads, so a script must be set after this call.
void BusLog::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    poses.clear();
    flags.clear();
    flag_after_poses.clear();
    results.clear();
    result_records.clear();
    fed.clear();
    watched.clear();
    exceptions.clear();
    latches.clear();
    pool.clear();
    tasks.clear();
    detections.clear();
    saved.clear();
    db_answers.clear();
    db_reads = 0;
}

// Searches from the newest entry back, because the pool keeps each write and the last one is the
// value in force. It locks by itself: do not call it with the mutex held.
std::string BusLog::poolValue(std::string const& key) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
        if (it->first == key) return it->second;
    }
    return "<none>";
}

// A function-local static, so it is built on first use and the recorders and the tests share the
// same object.
BusLog& bus() {
    static BusLog log;
    return log;
}

void registerBusRecorders() {
    framework::ResidentModuleFactory::instance().registerClass("BusRecorder", &makeBusRecorder);
    framework::ResidentModuleFactory::instance().registerClass("ResultRecorder", &makeResultRecorder);
}

// The kit's values go in first and the site's own replace them, so the order matters. The install
// map is emptied before "1" is added, leaving one lidar that matches location 1.
tagRobotLocalizationParams siteLocalizationParams() {
    tagRobotLocalizationParams params;
    testkit::fillLaserTestParams(params);
    params.min_split_point = 5;
    params.dist_thres = 0.05;
    params.max_neighbor_dist = 1.0;
    params.min_keep_len = 0.12;
    params.filter_width = 1.0;
    params.filter_dist = 6.0;
    params.loc_type = {"laser"};
    params.loc_laser_location = {1};
    params.laser_install_pose_map.clear();
    params.laser_install_pose_map["1"] = algo::orientedpoint<double, double>(0, 0, 0);
    return params;
}

}  // namespace mazetest
