/*
 * Records what the camera module sends over the module bus, so that tests can ask about it
 * afterwards. A module with one handler per message appends to a single shared record, and free
 * functions read that record or filter it by location, name or key. Handlers and readers run on
 * different threads and take the same lock. The module has to be registered before it can be
 * loaded by name, and the record is cleared between tests because it belongs to the process and
 * not to the module.
 */
#include "camera_peers.h"

#include <QString>

#include <mutex>

#include "kit/log_recorder.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace camtest {
namespace {

// Guards g_seen. g_answer is atomic and is read and written without relying on this lock.
std::mutex g_mutex;
Seen g_seen;
std::atomic<bool> g_answer{true};

class CameraPeers : public framework::ModuleImpl {
public:
    explicit CameraPeers(QString const& name) : framework::ModuleImpl(name) {
        register_interface("image", &CameraPeers::image, this);
        register_interface("feed_dog", &CameraPeers::feed, this);
        register_interface("add_to_watcher", &CameraPeers::watch, this);
        register_interface("remove_from_watcher", &CameraPeers::unwatch, this);
        register_interface("exception", &CameraPeers::exception, this);
        register_interface("set::data_pool", &CameraPeers::pool, this);
        register_interface("DB_AppendDouble", &CameraPeers::append, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void image(valgo::ImageItemPtr item) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Counted before the item is moved away on the next line. A null item is kept in the list
        // but has no location to count under.
        if (item) ++g_seen.image_counts[item->location];
        g_seen.images.push_back(std::move(item));
        // Drops the oldest image once there are 65. After 70 images from one location imageCount
        // says 70, while imagesOf returns 64 at most.
        if (g_seen.images.size() > 64) g_seen.images.erase(g_seen.images.begin());
    }
    void feed(std::string name) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.fed.push_back(std::move(name));
    }
    void watch(std::string name, int period) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.watched.emplace_back(std::move(name), period);
    }
    void unwatch(std::string name) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.unwatched.push_back(std::move(name));
    }
    void exception(int code, int level) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.exceptions.emplace_back(code, level);
    }
    void pool(std::string key, std::string value) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.pool.emplace_back(std::move(key), std::move(value));
    }
    // `value` carries the amount in and the new total out: adding 1 to a total of 1 hands back 2.
    // With answers off both references stay as the caller set them, which looks like a data center
    // that is not there.
    void append(std::string key, double& value, int& result, bool save) {
        if (!g_answer.load()) return;
        std::lock_guard<std::mutex> lock(g_mutex);
        // A key seen for the first time starts at 0, so adding 0 creates it.
        double& total = g_seen.totals[key];
        total += value;
        value = total;
        result = 1;
    }
};

framework::ModuleImpl* createPeers(QString const& name) { return new CameraPeers(name); }

}  // namespace

void registerCameraPeers() {
    // The local static runs the registration on the first call and skips it on later ones.
    static bool const registered = framework::MemModuleFactory::instance().registerClass("CameraPeers", &createPeers);
    (void)registered;
}

void resetPeers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Also clears the running totals, so counts start again from 0 in each test.
    g_seen = Seen();
    g_answer = true;
}

void setAnswerData(bool on) { g_answer = on; }

Seen seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lists are copied under the lock, but the image items are still reached through the same
    // pointers.
    return g_seen;
}

std::vector<valgo::ImageItemPtr> imagesOf(int location) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<valgo::ImageItemPtr> out;
    for (auto const& item : g_seen.images) {
        if (item && item->location == location) out.push_back(item);
    }
    return out;
}

int imageCount(int location) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto const it = g_seen.image_counts.find(location);
    return it != g_seen.image_counts.end() ? it->second : 0;
}

int fedCount(std::string const& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (auto const& f : g_seen.fed) n += f == name;
    return n;
}

std::vector<std::string> poolValues(std::string const& key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    for (auto const& p : g_seen.pool) {
        if (p.first == key) out.push_back(p.second);
    }
    return out;
}

int cameraLogCount(std::string const& part) {
    int n = 0;
    for (auto const& line : testkit::logLines()) {
        // The category must match exactly while the text need only contain `part`, so a short part
        // can count several different lines.
        n += line.category == "camera" && line.text.find(part) != std::string::npos;
    }
    return n;
}

}  // namespace camtest
