// The recording dispatch node and its manual timer.
#include "kit/recording_node.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace testkit {

ManualTimer::ManualTimer(std::function<void()> callback) : callback_(std::move(callback)) {}

// The flag is shared, so whoever holds a copy can still read it after the timer is gone and see
// that it was destroyed.
ManualTimer::~ManualTimer() {
    active_ = false;
    *alive_ = false;
}

// No clock or thread is started: the period is only stored, and the callback runs when a test
// calls tick(). Starting an active timer again counts as another start.
void ManualTimer::start(unsigned long ms) {
    period_ = ms;
    ++starts_;
    active_ = true;
}

void ManualTimer::stop() { active_ = false; }

// Runs the callback on the calling thread without waiting for the period. The timer stays active
// afterwards, so each further tick fires again until stop().
bool ManualTimer::tick() {
    if (!active_.load()) return false;
    if (callback_) callback_();
    return true;
}

RecordingNode::~RecordingNode() = default;

bool RecordingNode::Init(convoy::Controller* controller) {
    controller_ = controller;
    ++inits_;
    return controller != nullptr;
}

bool RecordingNode::push(RUV::RcsTaskInfo const& task) { return ring_.push(task); }

// The line is complete before the lock is taken, so calls from several threads never mix their
// text.
void RecordingNode::record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

void RecordingNode::sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) {
    record("reply " + std::to_string(type) + " " + std::to_string(messageId) + " " + std::to_string(result));
}

void RecordingNode::sendAlarm(std::int32_t main, std::int32_t sub, std::int32_t state, std::int32_t x, std::int32_t y) {
    record("alarm " + std::to_string(main) + " " + std::to_string(sub) + " " + std::to_string(state) + " " +
           std::to_string(x) + " " + std::to_string(y));
}

void RecordingNode::RequestLockSpace(std::int32_t spaceType) { record("lock " + std::to_string(spaceType)); }
void RecordingNode::ReleaseLockSpace() { record("release"); }
void RecordingNode::ClearLockSpace() { record("clear"); }
void RecordingNode::sendApplySearchPath() { record("searchPath"); }
void RecordingNode::sendSensorSelfCheckResult(std::int32_t result) { record("selfCheck " + std::to_string(result)); }
void RecordingNode::sendMaintainInfo(std::uint32_t mileage, std::int32_t battery) {
    record("maintain " + std::to_string(mileage) + " " + std::to_string(battery));
}
void RecordingNode::onSwitchMapSuccess() { record("switchMap"); }

// Once hold(true) returns, pushed tasks stay in the ring until hold(false).
void RecordingNode::hold(bool on) {
    held_ = on;
    // held_ is set before taking_ is read, and a take sets taking_ before it reads held_: either the take
    // sees the hold, or this waits for it to end.
    while (on && taking_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool RecordingNode::takeTasks(std::vector<RUV::RcsTaskInfo>& tasks, int waitMs) {
    taking_ = true;
    if (held_.load()) {
        taking_ = false;
        // At most 10 ms even if waitMs is 500, so a polling caller neither spins nor notices the
        // end of a hold late.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 10)));
        return false;
    }
    // Tasks are moved out of the ring and appended; what the caller's vector held before stays in
    // it.
    std::size_t const handled = ring_.consume([&tasks](RUV::RcsTaskInfo& task) { tasks.push_back(std::move(task)); },
                                              std::chrono::milliseconds(waitMs));
    // Cleared when the tasks are in the vector but before they are counted, so right after
    // hold(true) batches_ and taken_ may still lag by this take.
    taking_ = false;
    // Empty takes leave no entry: takes of 3, 0 and 2 tasks give the batches 3, 2.
    if (handled > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.push_back(static_cast<int>(handled));
    }
    taken_ += static_cast<int>(handled);
    return handled > 0;
}

std::unique_ptr<convoy::NodeTimer> RecordingNode::makeTimer(std::function<void()> callback) {
    auto timer = std::make_unique<ManualTimer>(std::move(callback));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer_alive_ = timer->aliveFlag();
    }
    // Borrowed pointer: the caller owns the timer and may destroy it at any time. The shared flag
    // saved above is what tells whether it still exists.
    timer_ = timer.get();
    return timer;
}

std::shared_ptr<std::atomic<bool>> RecordingNode::timerAlive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_alive_;
}

std::vector<int> RecordingNode::batches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
}

std::vector<std::string> RecordingNode::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> RecordingNode::linesStartingWith(std::string const& prefix) const {
    std::vector<std::string> out;
    // lines() returns a copy made under the mutex, so the filter runs unlocked; taking the mutex
    // here as well would deadlock.
    for (std::string const& line : lines()) {
        // rfind with position 0 matches at the start only: "re" finds "reply 5 17 0" and
        // "release", but not "searchPath".
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Drops the recorded lines only; batches and counters go on.
void RecordingNode::clearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace testkit
