/*
 * Stands in for the rest of the application on the module bus, so that a test can see what the
 * localization module publishes and feed it input. A recorder module appends the published values
 * to shared lists under one mutex, and the accessor functions hand the test copies of them. A test
 * calls installRecorders first, then publishes or ticks, then reads, with clearRecorded between
 * phases. Database requests run the other way: they are answered from a value the test has set
 * beforehand. The last functions build tasks, a map and one cycle of sensor input for the worker
 * under test.
 */
#include "loc_recorder.h"

#include <deque>
#include <memory>
#include <mutex>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/map_reader_mapper.h"
#include "fake_algorithm.h"
#include "kit/sim_lidar.h"
#include "libyqLocalization/stLocInfo.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace loctest {
namespace {

// Limit per list: the 50001st entry pushes out the oldest one. Once that happens, an index
// remembered from an earlier size no longer points at the same entry.
constexpr std::size_t kCap = 50000;

// Guards the lists and the database values below. It is not recursive, so code that holds it must
// not call push, note or copy.
std::mutex g_mutex;
std::deque<std::pair<int, int>> g_exceptions;
std::deque<std::pair<std::string, int>> g_watchers;
std::deque<algo::RobotState> g_states;
std::deque<std::string> g_fed;
std::deque<int> g_flags;
std::deque<std::tuple<int, int, std::string>> g_results;
std::deque<int> g_failed;
std::deque<std::pair<int, std::string>> g_success;
std::deque<std::pair<int, int>> g_infos;
// Mode and first pose of each request; the second pose is not kept.
std::deque<std::pair<int, algo::orientedpoint<double, double>>> g_modes;
std::deque<std::pair<std::string, std::string>> g_saved;
std::deque<stTask> g_tasks;
std::deque<std::string> g_order;
int g_dbRequests = 0;
// 0 means that no answer is set, and a request then leaves the caller's variables untouched.
int g_dbResult = 0;
std::string g_dbValue;

template <class T>
void push(std::deque<T>& list, T value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    list.push_back(std::move(value));
    if (list.size() > kCap) list.pop_front();
}

// The order in which the published names arrived.
void note(std::string const& name) { push(g_order, name); }

// Returns a snapshot taken under the lock, so the test can iterate over it while modules go on
// publishing.
template <class T>
std::vector<T> copy(std::deque<T> const& list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<T>(list.begin(), list.end());
}

// Registration happens in the constructor, so loading the module is enough to start recording and
// installRecorders never initializes it. Handlers that call note take the mutex twice, once for
// the name and once for the value, so a reader on another thread can briefly see the name in
// order() before its value is in the list.
class Recorder : public framework::ModuleImpl {
public:
    explicit Recorder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("exception", &Recorder::exception, this);
        register_interface("add_to_watcher", &Recorder::watch, this);
        register_interface("loc_state", &Recorder::state, this);
        register_interface("feed_dog", &Recorder::feed, this);
        register_interface("location_flag", &Recorder::flag, this);
        register_interface("task_result", &Recorder::result, this);
        register_interface("reloc_task_failed", &Recorder::failed, this);
        register_interface("loc_init_success", &Recorder::success, this);
        register_interface("loc_info", &Recorder::info, this);
        register_interface("change_loc_mode", &Recorder::mode, this);
        register_interface("DB_Save_Data", &Recorder::save, this);
        register_interface("DB_Get_Data", &Recorder::get, this);
        register_interface("task", &Recorder::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void exception(int code, int level) {
        note("exception");
        push(g_exceptions, std::make_pair(code, level));
    }
    void task(stTask const& t) {
        note("task");
        push(g_tasks, t);
    }
    // Leaves no entry in the arrival order, and neither do flag, result, save and get, so order()
    // cannot place those calls among the others.
    void watch(std::string const& name, int period) { push(g_watchers, std::make_pair(name, period)); }
    void state(algo::RobotState const& s) {
        note("loc_state");
        push(g_states, s);
    }
    void feed(std::string const& name) {
        note("feed_dog");
        push(g_fed, name);
    }
    void flag(common::emLocationStatus status) { push(g_flags, static_cast<int>(status)); }
    void result(int command, int code, std::string const& id) { push(g_results, std::make_tuple(command, code, id)); }
    void failed(int mode) {
        note("reloc_task_failed");
        push(g_failed, mode);
    }
    void success(int mode, std::string const& id) {
        note("loc_init_success");
        push(g_success, std::make_pair(mode, id));
    }
    void info(stLocInfo const& i) {
        note("loc_info");
        push(g_infos, std::make_pair(i.loc_mode, i.in_qr_region));
    }
    void mode(int m, algo::orientedpoint<double, double> const& pose, algo::orientedpoint<double, double> const&) {
        note("change_loc_mode");
        push(g_modes, std::make_pair(m, pose));
    }
    void save(std::string const& key, std::string const& value, bool) { push(g_saved, std::make_pair(key, value)); }
    // Counts the request before looking at the key, so requests for other keys show up in
    // dbRequests too. After setDbAnswer(1, "x"), a request for "autoReloc" receives 1 and "x",
    // while one for another key keeps whatever the caller had in value and result.
    void get(std::string const& key, std::string& value, int& result) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_dbRequests;
        if (key != "autoReloc" || g_dbResult == 0) return;
        result = g_dbResult;
        value = g_dbValue;
    }
};

framework::ModuleImpl* createRecorder(QString const& name) { return new Recorder(name); }

}  // namespace

// Can be called from each test's setup: the modules are registered and loaded on the first call
// only, while the recorded data is cleared on every call. The class has to be registered before it
// is loaded by name.
void installRecorders() {
    static bool const installed = [] {
        testkit::registerLogRecorder();
        framework::MemModuleFactory::instance().registerClass("LocRecorder", &createRecorder);
        framework::ModuleLoader::load("Logger", QString());
        framework::ModuleLoader::load("LocRecorder", QString());
        return true;
    }();
    (void)installed;
    clearRecorded();
}

// Also drops the database answer, so setDbAnswer has to come after this call or after
// installRecorders.
void clearRecorded() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_exceptions.clear();
    g_watchers.clear();
    g_states.clear();
    g_fed.clear();
    g_flags.clear();
    g_results.clear();
    g_failed.clear();
    g_success.clear();
    g_infos.clear();
    g_modes.clear();
    g_saved.clear();
    g_tasks.clear();
    g_order.clear();
    g_dbRequests = 0;
    g_dbResult = 0;
    g_dbValue.clear();
    testkit::clearLogLines();
}

void setDbAnswer(int result, std::string const& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dbResult = result;
    g_dbValue = value;
}

// Each accessor locks on its own, so two calls in a row may reflect different moments if another
// thread publishes in between.
std::vector<std::pair<int, int>> exceptions() { return copy(g_exceptions); }
std::vector<std::pair<std::string, int>> watchers() { return copy(g_watchers); }
std::vector<algo::RobotState> states() { return copy(g_states); }
std::vector<std::string> fed() { return copy(g_fed); }
std::vector<int> locationFlags() { return copy(g_flags); }
std::vector<std::tuple<int, int, std::string>> taskResults() { return copy(g_results); }
std::vector<int> relocFailed() { return copy(g_failed); }
std::vector<std::pair<int, std::string>> initSuccess() { return copy(g_success); }
std::vector<std::pair<int, int>> locInfos() { return copy(g_infos); }
std::vector<std::pair<int, algo::orientedpoint<double, double>>> modeRequests() { return copy(g_modes); }
std::vector<std::pair<std::string, std::string>> saved() { return copy(g_saved); }
std::vector<stTask> tasks() { return copy(g_tasks); }
std::vector<std::string> order() { return copy(g_order); }
std::vector<LogLine> logs() { return testkit::logLines(); }
int dbRequests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_dbRequests;
}

std::vector<std::string> logTexts(std::string const& category) {
    std::vector<std::string> out;
    for (auto const& l : logs()) {
        if (l.category == category) out.push_back(l.text);
    }
    return out;
}

// Matches the whole text; countLogPrefix is the one for lines that end in varying values.
bool hasLog(std::string const& category, std::string const& text) {
    for (auto const& t : logTexts(category)) {
        if (t == text) return true;
    }
    return false;
}

int countLogPrefix(std::string const& category, std::string const& prefix) {
    int n = 0;
    // A text shorter than the prefix compares unequal and is not counted: with prefix "Load",
    // "Load map" counts and "Lo" does not. An empty prefix counts all lines of the category.
    for (auto const& t : logTexts(category)) n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

// The id comes back in "task_result" with command 1, which is how a test matches an answer to its
// request. A changeLocType of 0 asks for laser localization and 1 for floor codes, as the
// hand-over tests use it.
stTask relocationTask(std::string const& id, std::vector<algo::RobotPoseWithCov> const& candidates,
                      int changeLocType) {
    stTask task;
    task.command = 1;
    task.task_id = id;
    auto ext = std::make_shared<stRelocateExtends>();
    ext->candidates = candidates;
    ext->change_loc_type = changeLocType;
    task.extends = ext;
    return task;
}

stTask plateTask(std::string const& id) {
    stTask task;
    task.command = 1600;
    task.task_id = id;
    return task;
}

// Without mapPoints the points are derived from the grid. The same points go into the mapper map
// and the probability map, so the two agree; the trust map comes from the grid alone and does not
// change with mapPoints.
void sendMap(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& mapPoints) {
    auto const points =
        testkit::toPoints<algo::point<double>>(mapPoints.empty() ? testkit::mapPoints(grid) : mapPoints);
    algo::MapperMap mapper;
    mapper.points.assign(points.begin(), points.end());
    auto prob = testkit::toGridMapProb<algo::GridMapProb>(grid, false);
    // Height comes before width here, which matters for a grid that is not square.
    prob.resize(grid.height, grid.width, 0.0);
    prob.computeProbMap(points);
    auto const trust = testkit::toGridMapTrust<algo::GridMapTrust>(grid);
    std::vector<VosVariant> items{VosVariant(mapper), VosVariant(prob), VosVariant(trust)};
    framework::ModuleImpl::call(YQ_SENDER, "map_info", items, false);
}

// The clock moves first, so odometry and scan carry the same new time: from 1000, both are stamped
// 1100. Odometry is published ahead of the scan. Nothing is ticked here; running the worker is
// left to the caller.
void feedOneCycle() {
    TestWorker::clock() += 100;
    algo::RobotState o;
    o.timestamp = TestWorker::clock();
    framework::ModuleImpl::call(YQ_SENDER, "odometry", o);
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 1;
    scan->timestamp = TestWorker::clock();
    // A single point with a single intensity, keeping both arrays the same length.
    scan->scan = {{1, 0}};
    scan->intensity = {1000};
    framework::ModuleImpl::call(YQ_SENDER, "laser", scan);
}

}  // namespace loctest
