#pragma once
// testkit::RecordingNode: a dispatch node for controller tests. It is a convoy::CommNode and offers the
// convoy::NodeServices a controller asks for: tasks go to the controller through a task ring of the
// node's own type (convoy::DataBuff, 500 tasks and the urgent reserve), drained by takeTasks as the
// real node's consumer does; every other service call is recorded as one text line ("reply <type> <id>
// <result>", "alarm <main> <sub> <state> <x> <y>", "searchPath", "selfCheck <r>", "maintain <m> <b>",
// "switchMap", "lock <type>", "release", "clear"). makeTimer hands out ManualTimer objects, which a
// test ticks instead of waiting a second per tick. hold() keeps the ring's tasks back until released.
//
// Threading: push() from the test thread (one producer), takeTasks from the controller's worker, the
// recording calls from any thread (a mutex guards the lines); a ManualTimer's tick() runs its callback
// on the ticking thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/DataBuff.h"

namespace testkit {

// A check-state timer the test drives: start() and stop() only change the active flag (and count);
// tick() is one expiry, which calls the callback while active.
class ManualTimer final : public convoy::NodeTimer {
public:
    explicit ManualTimer(std::function<void()> callback);
    ~ManualTimer() override;
    void start(unsigned long ms) override;
    void stop() override;
    bool active() const override { return active_.load(); }
    // One expiry; false (nothing called) while stopped or after the owner freed the timer.
    bool tick();
    unsigned long periodMs() const { return period_.load(); }
    int starts() const { return starts_.load(); }

    // Whether the timer is still alive (the controller has not freed it).
    std::shared_ptr<std::atomic<bool>> aliveFlag() const { return alive_; }

private:
    std::function<void()> callback_;
    std::atomic<bool> active_{false};
    std::atomic<unsigned long> period_{0};
    std::atomic<int> starts_{0};
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

class RecordingNode : public convoy::CommNode, public convoy::NodeServices {
public:
    RecordingNode() = default;
    ~RecordingNode() override;

    bool Init(convoy::Controller* controller) override;
    convoy::Controller* controller() const { return controller_.load(); }
    int initCount() const { return inits_.load(); }

    // Queues a copy of `task` for the controller; false when the ring is full.
    bool push(RUV::RcsTaskInfo const& task);

    void sendCommonReply(std::uint16_t type, std::uint32_t messageId, std::uint32_t result) override;
    void sendAlarm(std::int32_t main, std::int32_t sub, std::int32_t state, std::int32_t x, std::int32_t y) override;
    void RequestLockSpace(std::int32_t spaceType) override;
    void ReleaseLockSpace() override;
    void ClearLockSpace() override;
    convoy::LockSpaceState lockSpaceState() const override { return convoy::LockSpaceState(); }
    void sendApplySearchPath() override;
    void sendSensorSelfCheckResult(std::int32_t result) override;
    void sendMaintainInfo(std::uint32_t mileage, std::int32_t battery) override;
    void onSwitchMapSuccess() override;
    bool takeTasks(std::vector<RUV::RcsTaskInfo>& tasks, int waitMs) override;
    std::unique_ptr<convoy::NodeTimer> makeTimer(std::function<void()> callback) override;

    // The recorded lines so far; the lines beginning with `prefix`.
    std::vector<std::string> lines() const;
    std::vector<std::string> linesStartingWith(std::string const& prefix) const;
    void clearLines();
    // The last timer handed out (null before any) and its alive flag.
    ManualTimer* timer() const { return timer_.load(); }
    std::shared_ptr<std::atomic<bool>> timerAlive() const;
    // The tasks the controller took so far, and the size of each take that moved any.
    int tasksTaken() const { return taken_.load(); }
    std::vector<int> batches() const;
    // While held, takeTasks moves nothing (it waits as on an empty ring), so that tasks pushed meanwhile
    // are taken in one cycle after the release. hold(true) returns once no take is under way (one that
    // began before it could still take the first tasks pushed).
    void hold(bool on);

private:
    void record(std::string line);

    std::atomic<convoy::Controller*> controller_{nullptr};
    std::atomic<int> inits_{0};
    std::atomic<int> taken_{0};
    std::atomic<bool> held_{false};
    std::atomic<bool> taking_{false};  // a takeTasks past its hold check (the worker is the one taker)
    std::vector<int> batches_;
    convoy::DataBuff<RUV::RcsTaskInfo, 500, 8> ring_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<ManualTimer*> timer_{nullptr};
    std::shared_ptr<std::atomic<bool>> timer_alive_;
};

}  // namespace testkit
