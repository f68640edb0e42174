#pragma once
// The map-change requests of the resident module and the queue that carries them to the robot cycle.
// Producers: the "task" handler (command 14), the "loaded" handler (start-up load, kind 124) and the
// server map check (hot update, kind 123). The robot cycle takes one request per cycle.

#include <QMap>
#include <QString>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"

namespace application {

// An unbounded first-in first-out queue; every operation takes the queue's mutex only for itself.
template <typename T>
class TaskBuff {
public:
    void put(T const& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }
    // Moves the oldest item into out; false when the queue is empty.
    bool take(T& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        out = items_.front();
        items_.pop_front();
        return true;
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.empty();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

struct stMapChangeTask {
    static constexpr int kSwitchRequest = 14;
    static constexpr int kHotUpdate = 123;
    static constexpr int kStartupLoad = 124;

    int kind{0};
    std::string task_id;
    algo::orientedpoint<double, double> reloc_pose;
    std::string map_name;
    std::vector<VosVariant> layers;
    QMap<QString, QString> files;  // downloaded file path -> local file path it replaces
};

}  // namespace application
