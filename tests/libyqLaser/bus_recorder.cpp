/*
 * Puts one module on the framework's bus that plays every receiver the lidar code talks to. Its
 * handlers run on whatever thread the bus calls them and append to file-level lists through
 * push(); the accessors take snapshots through copy(), under the same mutex. installRecorders()
 * has to run before anything is published, and clearRecorded() separates one test from the next.
 * Log lines are kept by the testkit recorder and only passed on here.
 */
#include "bus_recorder.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace lasertest {
namespace {

// Upper bound for each list, so that a long run cannot grow memory without limit. Once a list is
// full, its size no longer tells how many calls were made.
constexpr std::size_t kCap = 20000;

// Guards all the lists below; go through push(), copy() or clearRecorded() instead of touching
// them directly.
std::mutex g_mutex;
std::deque<std::shared_ptr<algo::LaserItem>> g_scans;
std::deque<std::shared_ptr<algo::LaserItem>> g_complete;
std::deque<Cloud> g_clouds;
std::deque<algo::LaserData> g_raws;
std::deque<Saved> g_saved;
std::deque<std::string> g_fed;
std::deque<std::pair<std::string, int>> g_watchers;
std::deque<std::pair<int, int>> g_exceptions;
std::deque<std::pair<std::string, std::string>> g_dataPool;

// The value is taken by value, so the copy made for it is finished before the lock is held. The
// 20001st entry pushes out the oldest one.
template <class T>
void push(std::deque<T>& list, T value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    list.push_back(std::move(value));
    if (list.size() > kCap) list.pop_front();
}

// Returns a snapshot that later calls on the bus cannot change in length. For lists of shared
// pointers only the pointers are copied, so the items stay shared.
template <class T>
std::vector<T> copy(std::deque<T> const& list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<T>(list.begin(), list.end());
}

// Holds no data of its own: everything lands in the file-level lists, so the accessors need no
// pointer to the module.
class Recorder : public framework::ModuleImpl {
public:
    explicit Recorder(QString const& name) : framework::ModuleImpl(name) {
        // The names and the parameter types of the handlers have to match what the publishers
        // call.
        register_interface("laser", &Recorder::laser, this);
        register_interface("complete_laser", &Recorder::complete, this);
        register_interface("pcloud", &Recorder::pcloud, this);
        register_interface("origin_laser", &Recorder::origin, this);
        register_interface("DB_Save_Data", &Recorder::save, this);
        register_interface("feed_dog", &Recorder::feed, this);
        register_interface("add_to_watcher", &Recorder::watch, this);
        register_interface("exception", &Recorder::exception, this);
        register_interface("set::data_pool", &Recorder::dataPool, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void laser(std::shared_ptr<algo::LaserItem> item) { push(g_scans, std::move(item)); }
    void complete(std::shared_ptr<algo::LaserItem> item) { push(g_complete, std::move(item)); }
    void pcloud(algo::PointCloudItem& item) {
        Cloud c;
        c.location = item.location;
        c.timestamp = item.timestamp;
        // The points are copied into plain arrays, so the record does not depend on the
        // publisher's cloud afterwards. A null cloud is still recorded, with zero sizes and no
        // points.
        if (item.cloud) {
            for (auto const& p : item.cloud->points) c.points.push_back({p.x, p.y, p.z});
            c.width = item.cloud->width;
            c.height = item.cloud->height;
            c.dense = item.cloud->is_dense;
        }
        push(g_clouds, std::move(c));
    }
    // The argument belongs to the caller, so the record is a copy.
    void origin(algo::LaserData& data) { push(g_raws, data); }
    void save(std::string& key, std::string& value, bool flag) { push(g_saved, Saved{key, value, flag}); }
    void feed(std::string& name) { push(g_fed, name); }
    void watch(std::string& name, int& timeout) { push(g_watchers, std::make_pair(name, timeout)); }
    void exception(int& code, int& level) { push(g_exceptions, std::make_pair(code, level)); }
    void dataPool(std::string& key, std::string& value) { push(g_dataPool, std::make_pair(key, value)); }
};

framework::ModuleImpl* createRecorder(QString const& name) { return new Recorder(name); }

}  // namespace

void installRecorders() {
    // Initialising a static runs the lambda only once, even with several threads; later calls of
    // installRecorders() just empty the lists. The class is registered before load() asks for it
    // by name.
    static bool const installed = [] {
        testkit::registerLogRecorder();
        framework::MemModuleFactory::instance().registerClass("LaserRecorder", &createRecorder);
        framework::ModuleLoader::load("Logger", QString());
        framework::ModuleLoader::load("LaserRecorder", QString());
        return true;
    }();
    (void)installed;
    clearRecorded();
}

void clearRecorded() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scans.clear();
    g_complete.clear();
    g_clouds.clear();
    g_raws.clear();
    g_saved.clear();
    g_fed.clear();
    g_watchers.clear();
    g_exceptions.clear();
    g_dataPool.clear();
    testkit::clearLogLines();
}

std::vector<std::shared_ptr<algo::LaserItem>> scans() { return copy(g_scans); }
std::size_t scansOf(int location) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (auto const& s : scans()) n += s->location == location;
    return n;
}
std::vector<std::shared_ptr<algo::LaserItem>> completeScans() { return copy(g_complete); }
std::vector<Cloud> clouds() { return copy(g_clouds); }
std::vector<algo::LaserData> raws() { return copy(g_raws); }
std::vector<Saved> saved() { return copy(g_saved); }
std::vector<std::string> fed() { return copy(g_fed); }
std::vector<std::pair<std::string, int>> watchers() { return copy(g_watchers); }
std::vector<std::pair<int, int>> exceptions() { return copy(g_exceptions); }
std::vector<std::pair<std::string, std::string>> dataPool() { return copy(g_dataPool); }
std::vector<LogLine> logs() { return testkit::logLines(); }

bool hasLog(std::string const& text) {
    for (auto const& l : logs()) {
        if (l.category == "laser" && l.text == text) return true;
    }
    return false;
}

bool hasLogPrefix(std::string const& prefix) {
    for (auto const& l : logs()) {
        // A text shorter than the prefix compares as different, so it needs no length check.
        if (l.category == "laser" && l.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

}  // namespace lasertest
