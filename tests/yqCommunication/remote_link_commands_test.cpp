// The remote link's command operations on the core, on an injected clock with recording ports for the
// bus: the manual drive loop and its 75 ms dead-man, turns, the top plate to zero, the lift and its
// task wait, the shields, pictures, scans, the pod code, recovery and the reboot (the reboot seam is a
// recorder here; the real process-based seam runs a script that records its arguments and input).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "algo/foundation/laser_data.h"
#include "kit/remote_link_client.h"
#include "kit/test_wait.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/SystemControl.h"
#include "yqCommunication/VelkanRemote.h"
#include "yqCommunication/VelkanRemoteCore.h"

namespace {

using velkan::ControlCmd;
using velkan::VelkanRemoteCore;
using velkan::VKSdkClientFrame;

constexpr std::int64_t kCmdRigEpochMs = 1700000000000LL;

struct CmdRigSent {
    VKSdkClientFrame frame;
    std::uint64_t connection;
};

// Records the reboot request in the rig's event list.
struct CmdRigSystem : velkan::SystemControl {
    explicit CmdRigSystem(std::vector<std::string>* events) : events(events) {}
    velkan::RebootOutcome reboot() override {
        events->push_back("reboot");
        velkan::RebootOutcome outcome;
        outcome.started = true;
        outcome.status = 256;
        outcome.exitCode = 1;
        return outcome;
    }
    std::vector<std::string>* events;
};

// The core with its operations entered and recording ports; the clock moves only when the test (or a
// hook on a sent task) moves it.
struct CmdRig {
    explicit CmdRig(velkan::VelkanSettings settings = shortWaits()) {
        velkan::VelkanPorts ports;
        ports.now = [this] { return velkan::time_point(std::chrono::milliseconds(kCmdRigEpochMs + clockMs.load())); };
        ports.steadyMs = [this] { return clockMs.load(); };
        ports.send = [this](VKSdkClientFrame const& f, std::uint64_t c) {
            sent.push_back({f, c});
            events.push_back("answer");
        };
        ports.allocateAuth = [this] {
            ++authAsks;
            return grant;
        };
        ports.releaseAuth = [this] { ++releases; };
        ports.log = [this](common::LogLevel level, std::string const& text) {
            std::lock_guard<std::mutex> lock(linesLock);
            lines.emplace_back(level, text);
        };
        ports.sleepMs = [this](int ms) { slept += ms; };
        ports.sendTask = [this](stTask const& task) {
            tasks.push_back(task);
            events.push_back("task:" + std::to_string(task.command));
            if (onTask) onTask(task);
        };
        ports.obstacleShield = [this](int v) {
            shields.push_back(v);
            events.push_back("obstacle_shield:" + std::to_string(v));
        };
        ports.shutDown = [this](int v) { events.push_back("shut_down:" + std::to_string(v)); };
        ports.taskResult = [this](int command, int code, std::string const& id) {
            events.push_back("task_result:" + std::to_string(command) + ":" + std::to_string(code));
            results.push_back(id);
            core->RecvTaskResult(command, code, id);  // the bus reaches the link's own function too
        };
        ports.setPod = [this](std::string const& code) { pods.push_back(code); };
        ports.driverLog = [this](common::LogLevel, std::string const& text) { driverLines.push_back(text); };
        ports.system = std::make_shared<CmdRigSystem>(&events);
        ports.waitArmed = [this](char const* what) {
            if (onArmed) onArmed(what);
        };
        core = std::make_unique<VelkanRemoteCore>(std::move(settings), std::move(ports), "R1");
        core->addLinkCommands();
    }
    static velkan::VelkanSettings shortWaits() {
        velkan::VelkanSettings s;
        s.taskWaitMs = 300;
        s.fetchWaitMs = 300;
        return s;
    }

    VKSdkClientFrame frame() const {
        VKSdkClientFrame f;
        f.msg_type = 3;
        f.socket_id = 10;
        f.usr_id = 77;
        return f;
    }
    ControlCmd cmd(std::string const& type, std::int64_t ageMs = 0) const {
        ControlCmd c;
        c.cmd_type = type;
        c.recv_time = velkan::time_point(std::chrono::milliseconds(kCmdRigEpochMs + clockMs.load() - ageMs));
        return c;
    }
    // A queued control request of one command, received now.
    void queue(std::string const& type, std::string const& extra = "", std::uint64_t connection = 10) {
        VKSdkClientFrame f = frame();
        f.socket_id = connection;
        f.json = R"({"robot_id":"R1","msg_param":[{"cmd_type":")" + type + "\"" + extra + "}]}";
        f.recv_time = velkan::time_point(std::chrono::milliseconds(kCmdRigEpochMs + clockMs.load()));
        core->InsertNewReq(std::move(f));
    }
    void run(ControlCmd const& c) {
        VKSdkClientFrame const f = frame();
        if (c.cmd_type == ControlCmd::kMove) {
            core->ApplyMove(f, c);
        } else {
            auto const dispatch = [&](auto op) { (core.get()->*op)(f, c); };
            if (c.cmd_type == ControlCmd::kRotateLeft || c.cmd_type == ControlCmd::kRotateRight ||
                c.cmd_type == ControlCmd::kRotateZero) {
                dispatch(&VelkanRemoteCore::ApplyRotate);
            } else if (c.cmd_type == ControlCmd::kForkLiftUp || c.cmd_type == ControlCmd::kForkLiftDown) {
                dispatch(&VelkanRemoteCore::ApplyDipanIO);
            } else if (c.cmd_type == ControlCmd::kRotateAllowSet) {
                dispatch(&VelkanRemoteCore::ApplyRotateAllow);
            } else if (c.cmd_type == ControlCmd::kAlarmShieldSet) {
                dispatch(&VelkanRemoteCore::ApplyAlarmShield);
            } else if (c.cmd_type == ControlCmd::kRebootSet) {
                dispatch(&VelkanRemoteCore::ApplyReboot);
            } else if (c.cmd_type == ControlCmd::kPodCodeSet) {
                dispatch(&VelkanRemoteCore::ApplyPodCodeSet);
            } else if (c.cmd_type == ControlCmd::kCarmeraGroundGet || c.cmd_type == ControlCmd::kCarmeraPodGet) {
                dispatch(&VelkanRemoteCore::ApplyImgGet);
            } else if (c.cmd_type == ControlCmd::kLadirFrontGet || c.cmd_type == ControlCmd::kLadirBackGet) {
                dispatch(&VelkanRemoteCore::ApplyLadirGet);
            } else {
                dispatch(&VelkanRemoteCore::ApplyRecover);
            }
        }
    }
    std::vector<int> commands() const {
        std::vector<int> out;
        for (stTask const& t : tasks) out.push_back(t.command);
        return out;
    }
    std::vector<std::string> speeds() const {
        std::vector<std::string> out;
        for (stTask const& t : tasks) {
            if (t.command == 107) out.push_back(t.params);
        }
        return out;
    }
    bool logged(std::string const& text, int level = -1) const {
        std::lock_guard<std::mutex> lock(linesLock);
        for (auto const& [l, t] : lines) {
            if (t == text && (level < 0 || l == level)) return true;
        }
        return false;
    }
    bool loggedPart(std::string const& part) const {
        std::lock_guard<std::mutex> lock(linesLock);
        for (auto const& line : lines) {
            if (line.second.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string answerJson(std::size_t i = 0) const { return i < sent.size() ? sent[i].frame.json : std::string(); }

    std::atomic<std::int64_t> clockMs{0};
    bool grant = true;
    int authAsks = 0;
    int releases = 0;
    int slept = 0;
    std::vector<CmdRigSent> sent;
    std::vector<stTask> tasks;
    std::vector<int> shields;
    std::vector<std::string> pods;
    std::vector<std::string> results;
    std::vector<std::string> driverLines;
    std::vector<std::string> events;
    mutable std::mutex linesLock;
    std::vector<std::pair<int, std::string>> lines;
    std::function<void(stTask const&)> onTask;
    std::function<void(char const*)> onArmed;
    std::unique_ptr<VelkanRemoteCore> core;
};

std::string cmdRigFail(std::string const& text) {
    return R"({"robot_id":"R1","msg_param":[{"code":"3","errinfo":")" + text + R"("}]})";
}
std::string const kCmdRigSuccess = R"({"robot_id":"R1","msg_param":[{"code":"0","errinfo":"success"}]})";

// ---- manual drive ----

TEST(RemoteLinkOperations, AStaleMoveWithoutSuccessorSendsNothingAndKeepsTheAuthority) {
    CmdRig rig;
    rig.run(rig.cmd(ControlCmd::kMove, 80));
    EXPECT_TRUE(rig.tasks.empty());
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(rig.releases, 0);
    EXPECT_TRUE(rig.core->IsAuth());
    EXPECT_TRUE(rig.loggedPart("帧过老:"));
    EXPECT_TRUE(rig.logged("cmd:PARAM_CHASSIS 没有可执行指令"));
}

TEST(RemoteLinkOperations, AStaleMoveFollowsTheNextFreshQueuedOne) {
    CmdRig rig;
    rig.queue(ControlCmd::kMove, R"(,"vel_x":"50")");
    rig.onTask = [&](stTask const& t) {
        if (t.command == 107) rig.clockMs += 40;
    };
    rig.run(rig.cmd(ControlCmd::kMove, 80));
    ASSERT_FALSE(rig.speeds().empty());
    EXPECT_EQ(rig.speeds().front(), R"({"speed_x":0.05,"speed_y":0,"speed_w":-0.000000})");
    EXPECT_EQ(rig.commands().front(), 121);
    EXPECT_EQ(rig.commands().back(), 122);
}

TEST(RemoteLinkOperations, SpeedLimitsApplyToTheNumbersThatGoOut) {
    struct Case {
        std::string label;
        std::string vx, vy, omg;
        bool sent;
    };
    std::vector<Case> const cases = {
        {"100 mm/s", "100", "0", "0", true},  {"-100 mm/s sideways", "0", "-100", "0", true},
        {"101 mm/s", "101", "0", "0", false}, {"100.9 mm/s goes out as 0.1009", "100.9", "0", "0", false},
        {"5 deg/s", "0", "0", "5", true},     {"-5 deg/s", "0", "0", "-5", true},
        {"6 deg/s", "0", "0", "6", false},    {"286 deg/s (under 5 rad/s)", "0", "0", "286", false},
        {"nan", "nan", "0", "0", false},      {"inf turn", "0", "0", "inf", false},
        {"huge", "0", "1e40", "0", false},    {"an object's text", R"({"a":1})", "0", "0", false},
        {"empty", "", "0", "0", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CmdRig rig;
        rig.onTask = [&](stTask const& t) {
            if (t.command == 107) rig.clockMs += 40;
        };
        ControlCmd move = rig.cmd(ControlCmd::kMove);
        move.vel_x = c.vx;
        move.vel_y = c.vy;
        move.omg = c.omg;
        rig.run(move);
        std::vector<int> const cmds = rig.commands();
        ASSERT_GE(cmds.size(), 2u);
        EXPECT_EQ(cmds.front(), 121);
        EXPECT_EQ(cmds.back(), 122);
        EXPECT_EQ(rig.speeds().empty(), !c.sent);
        if (!c.sent) {
            EXPECT_EQ(cmds.size(), 2u);
        }
        EXPECT_EQ(rig.slept, 200);
        EXPECT_EQ(rig.releases, 1);
        EXPECT_TRUE(rig.sent.empty()) << "a move never answers";
    }
}

TEST(RemoteLinkOperations, AStreamEveryFortyMsIsFollowedAndTheLastSpeedRepeatsUntilTheDeadMan) {
    CmdRig rig;
    int streamed = 0;
    rig.onTask = [&](stTask const& t) {
        if (t.command != 107) return;
        rig.clockMs += 40;
        if (streamed < 10) {
            ++streamed;
            rig.queue(ControlCmd::kMove, R"(,"vel_x":")" + std::to_string(10 * streamed) + "\"");
        }
    };
    ControlCmd first = rig.cmd(ControlCmd::kMove);
    first.vel_x = "5";
    rig.run(first);
    std::vector<std::string> const speeds = rig.speeds();
    // One per streamed command plus the first; the last command (received at 400 ms) is sent again at
    // 440 ms, and at 480 ms, more than 75 ms after it, the loop ends.
    ASSERT_EQ(speeds.size(), 12u);
    EXPECT_EQ(speeds[0], R"({"speed_x":0.005,"speed_y":0,"speed_w":-0.000000})");
    EXPECT_EQ(speeds[10], R"({"speed_x":0.1,"speed_y":0,"speed_w":-0.000000})");
    EXPECT_EQ(speeds[11], speeds[10]);
    for (std::size_t i = 1; i <= 10; ++i) {
        EXPECT_NE(speeds[i].find("\"speed_x\":" + std::to_string(i / 100.0).substr(0, i == 10 ? 3 : 4)),
                  std::string::npos)
            << speeds[i];
    }
    EXPECT_EQ(rig.commands().back(), 122);
    EXPECT_TRUE(rig.loggedPart(" 用户停止发送速度"));
    EXPECT_EQ(rig.core->queuedFrames(), 0u);
}

TEST(RemoteLinkOperations, AMoveFollowsOnlyTheConnectionThatStartedIt) {
    // Another connection streams its own drive while the operator's stops: the move ends at the
    // operator's dead-man, sends none of the stranger's speeds, and leaves its frames for the worker
    // (which closes that connection).
    CmdRig rig;
    int streamed = 0;
    rig.onTask = [&](stTask const& t) {
        if (t.command != 107) return;
        rig.clockMs += 40;
        if (streamed < 20) {
            ++streamed;
            rig.queue(ControlCmd::kMove, R"(,"vel_x":"-90","omg":"-4")", 33);
        }
    };
    ControlCmd first = rig.cmd(ControlCmd::kMove);
    first.vel_x = "50";
    rig.run(first);
    std::vector<std::string> const speeds = rig.speeds();
    ASSERT_FALSE(speeds.empty());
    for (std::string const& speed : speeds) EXPECT_EQ(speed, speeds.front());
    EXPECT_EQ(speeds.front(), R"({"speed_x":0.05,"speed_y":0,"speed_w":-0.000000})");
    EXPECT_LE(speeds.size(), 3u) << "the dead-man ends the move 75 ms after the operator's last command";
    EXPECT_EQ(rig.commands().back(), 122);
    EXPECT_GE(rig.core->queuedFrames(), 1u) << "the stranger's frames wait for the worker";
}

TEST(RemoteLinkOperations, ALiftArrivingDuringAMoveWaitsInTheQueue) {
    CmdRig rig;
    bool queued = false;
    rig.onTask = [&](stTask const& t) {
        if (t.command != 107) return;
        rig.clockMs += 40;
        if (!queued) {
            queued = true;
            rig.queue(ControlCmd::kForkLiftUp, R"(,"opt_type":"1")");
        }
    };
    rig.run(rig.cmd(ControlCmd::kMove));
    EXPECT_EQ(rig.commands().back(), 122);
    EXPECT_EQ(rig.core->queuedFrames(), 1u);
    std::optional<VKSdkClientFrame> left = rig.core->GetLatestFrame();
    ASSERT_TRUE(left.has_value());
    EXPECT_NE(left->json.find(ControlCmd::kForkLiftUp), std::string::npos);
}

TEST(RemoteLinkOperations, AMoveRunningWhenTheCoreStopsEndsWithEndOfManualControl) {
    CmdRig rig;
    int sends = 0;
    rig.onTask = [&](stTask const& t) {
        if (t.command == 107 && ++sends == 3) rig.core->stop();  // the clock stands: the client looks alive
    };
    rig.run(rig.cmd(ControlCmd::kMove));
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(rig.commands().back(), 122);
    EXPECT_EQ(rig.releases, 1);
}

TEST(RemoteLinkOperations, TurnsCarryTheirDirectionAndReleaseTheAuthority) {
    struct Case {
        std::string type;
        std::string speed;
    };
    std::vector<Case> const cases = {
        {ControlCmd::kRotateLeft, R"({"disable_follow":true,"rotate_left":true})"},
        {ControlCmd::kRotateRight, R"({"disable_follow":true,"rotate_left":false})"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        CmdRig rig;
        rig.onTask = [&](stTask const& t) {
            if (t.command == 107) rig.clockMs += 40;
        };
        rig.run(rig.cmd(c.type));
        ASSERT_FALSE(rig.speeds().empty());
        EXPECT_EQ(rig.speeds().front(), c.speed);
        EXPECT_EQ(rig.commands().front(), 121);
        EXPECT_EQ(rig.commands().back(), 122);
        EXPECT_EQ(rig.releases, 1);
        EXPECT_TRUE(rig.sent.empty());
    }
}

// ---- top plate, lift ----

TEST(RemoteLinkOperations, TopPlateToZeroWaitsForItsResultAndNeverAnswers) {
    struct Case {
        std::string label;
        std::optional<int> code;  // none: no result comes
        int releases;
        std::string line;
    };
    std::vector<Case> const cases = {
        {"success", 0, 1, "PARAM_EXECUTE_ROTATE_ZERO顶板寻零执行成功"},
        {"failure 5", 5, 0, "PARAM_EXECUTE_ROTATE_ZERO顶板寻零执行失败 reason:5"},
        {"no result", std::nullopt, 0, "PARAM_EXECUTE_ROTATE_ZERO顶板寻零执行失败 reason:任务超时"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CmdRig rig;
        rig.onTask = [&](stTask const& t) {
            // Reported on the sending thread, before the send returns.
            if (c.code) rig.core->RecvTaskResult(t.command, *c.code, t.task_id);
        };
        rig.run(rig.cmd(ControlCmd::kRotateZero));
        ASSERT_EQ(rig.tasks.size(), 1u);
        stTask const& t = rig.tasks[0];
        EXPECT_EQ(t.command, 504);
        EXPECT_EQ(t.sub_command, 0);
        EXPECT_EQ(t.task_id.rfind("vk_remote_", 0), 0u);
        ASSERT_TRUE(t.param_table.count("shelf_rotate_theta"));
        ASSERT_TRUE(t.param_table.count("is_safe_stop"));
        EXPECT_EQ(t.param_table.at("shelf_rotate_theta").Data<double>(), 0.0);
        EXPECT_FALSE(t.param_table.at("is_safe_stop").Data<bool>());
        EXPECT_TRUE(rig.sent.empty());
        EXPECT_EQ(rig.releases, c.releases);
        EXPECT_TRUE(rig.logged(c.line)) << c.line;
    }
}

TEST(RemoteLinkOperations, LiftDirectionFollowsOptTypeAndTheResultIsAnswered) {
    struct Case {
        std::string label;
        std::string type, opt;
        int command;
        std::optional<int> code;
        std::string answer;
        int releases;
    };
    std::vector<Case> const cases = {
        {"up, 1", ControlCmd::kForkLiftUp, "1", 206, 0, kCmdRigSuccess, 1},
        {"down with 1 goes up", ControlCmd::kForkLiftDown, "1", 206, 0, kCmdRigSuccess, 1},
        {"up with 0 goes down", ControlCmd::kForkLiftUp, "0", 207, 0, kCmdRigSuccess, 1},
        {"down, 0", ControlCmd::kForkLiftDown, "0", 207, 0, kCmdRigSuccess, 1},
        {"failure 5", ControlCmd::kForkLiftUp, "1", 206, 5, cmdRigFail("5"), 0},
        {"no result", ControlCmd::kForkLiftDown, "0", 207, std::nullopt, cmdRigFail("任务超时"), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CmdRig rig;
        rig.onTask = [&](stTask const& t) {
            if (c.code) rig.core->RecvTaskResult(t.command, *c.code, t.task_id);
        };
        ControlCmd lift = rig.cmd(c.type);
        lift.opt_type = c.opt;
        rig.run(lift);
        ASSERT_EQ(rig.tasks.size(), 1u);
        EXPECT_EQ(rig.tasks[0].command, c.command);
        EXPECT_EQ(rig.tasks[0].sub_command, 100);
        EXPECT_TRUE(rig.tasks[0].need_response);
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.answerJson(), c.answer);
        EXPECT_EQ(rig.releases, c.releases);
    }
}

TEST(RemoteLinkOperations, LiftResultFromAnotherThreadAfterOneForAnotherTask) {
    CmdRig rig(velkan::VelkanSettings{});  // the full 10 s wait: the result comes long before
    std::thread reporter;
    rig.onTask = [&](stTask const& t) {
        std::string const id = t.task_id;
        reporter = std::thread([&rig, id] {
            rig.core->RecvTaskResult(206, 0, "vk_remote_other");
            rig.core->RecvTaskResult(206, 0, id);
        });
    };
    ControlCmd lift = rig.cmd(ControlCmd::kForkLiftUp);
    lift.opt_type = "1";
    rig.run(lift);
    reporter.join();
    EXPECT_EQ(rig.answerJson(), kCmdRigSuccess);
    EXPECT_TRUE(rig.logged("收到了其他的任务", common::error));
    // Nothing is awaited afterwards: a late result changes nothing and is not logged as another task.
    rig.core->RecvTaskResult(206, 3, "vk_remote_late");
    EXPECT_FALSE(rig.loggedPart("vk_remote_late"));
}

// ---- shields ----

TEST(RemoteLinkOperations, ShieldSettings) {
    struct Case {
        std::string label;
        std::string type, alarm, time;
        std::vector<int> shields;
        std::string answer;
        int releases;
    };
    std::vector<Case> const cases = {
        {"rotate allow", ControlCmd::kRotateAllowSet, "0", "0", {10}, kCmdRigSuccess, 1},
        {"30", ControlCmd::kAlarmShieldSet, "0", "30", {30}, kCmdRigSuccess, 1},
        {"30s reads 30", ControlCmd::kAlarmShieldSet, "0", " 30s", {30}, kCmdRigSuccess, 1},
        {"0", ControlCmd::kAlarmShieldSet, "0", "0", {}, cmdRigFail("错误屏蔽时间:0"), 0},
        {"negative", ControlCmd::kAlarmShieldSet, "0", "-5", {}, cmdRigFail("错误屏蔽时间:-5"), 0},
        {"no number", ControlCmd::kAlarmShieldSet, "0", "abc", {}, cmdRigFail("错误屏蔽时间:abc"), 0},
        {"past 32 bits",
         ControlCmd::kAlarmShieldSet,
         "0",
         "99999999999",
         {},
         cmdRigFail("错误屏蔽时间:99999999999"),
         0},
        {"type 1", ControlCmd::kAlarmShieldSet, "1", "30", {}, cmdRigFail("错误屏蔽类型:1"), 0},
        {"the bound, 300", ControlCmd::kAlarmShieldSet, "0", "300", {300}, kCmdRigSuccess, 1},
        {"past the bound", ControlCmd::kAlarmShieldSet, "0", "301", {}, cmdRigFail("错误屏蔽时间:301"), 0},
        {"2^31 - 1", ControlCmd::kAlarmShieldSet, "0", "2147483647", {}, cmdRigFail("错误屏蔽时间:2147483647"), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CmdRig rig;
        ControlCmd shield = rig.cmd(c.type);
        shield.alarm_type = c.alarm;
        shield.shield_time = c.time;
        shield.rotate_allow_set = "1";
        rig.run(shield);
        EXPECT_EQ(rig.shields, c.shields);
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.answerJson(), c.answer);
        EXPECT_EQ(rig.releases, c.releases);
        for (int v : c.shields) EXPECT_TRUE(rig.loggedPart("obstacle_shield " + std::to_string(v)));
        if (!c.shields.empty()) {
            bool warned = false;
            for (auto const& line : rig.lines)
                warned = warned || (line.first == common::warn && line.second.rfind("obstacle_shield", 0) == 0);
            EXPECT_TRUE(warned);
        }
    }
}

TEST(RemoteLinkOperations, WithoutTheAuthorityEveryGuardedCommandIsRefused) {
    for (std::string const type :
         {ControlCmd::kMove, ControlCmd::kRotateLeft, ControlCmd::kRotateZero, ControlCmd::kForkLiftUp,
          ControlCmd::kRotateAllowSet, ControlCmd::kAlarmShieldSet, ControlCmd::kRebootSet}) {
        SCOPED_TRACE(type);
        CmdRig rig;
        rig.grant = false;
        ControlCmd c = rig.cmd(type);
        c.shield_time = "30";
        rig.run(c);
        EXPECT_TRUE(rig.tasks.empty());
        EXPECT_TRUE(rig.shields.empty());
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.answerJson(), cmdRigFail("Permission application failed"));
        EXPECT_TRUE(rig.logged("控制权限申请失败", common::info));
        EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "reboot"), 0);
    }
}

// ---- pod code, recovery, reboot ----

TEST(RemoteLinkOperations, PodCodeRecoveryAndTheDispatchThroughTheTable) {
    for (std::string const code : {"POD-17", ""}) {
        SCOPED_TRACE(code);
        CmdRig rig;
        ControlCmd c = rig.cmd(ControlCmd::kPodCodeSet);
        c.pod_code = code;
        rig.run(c);
        EXPECT_EQ(rig.pods, std::vector<std::string>{code});
        EXPECT_EQ(rig.answerJson(), kCmdRigSuccess);
        EXPECT_EQ(rig.authAsks, 0);
        EXPECT_TRUE(rig.logged("手动设置货物码:" + code, common::error));
    }
    CmdRig rig;
    rig.run(rig.cmd(ControlCmd::kRecoverSet));
    EXPECT_EQ(rig.answerJson(), cmdRigFail("不支持该指令"));
    EXPECT_EQ(rig.authAsks, 0);
    EXPECT_TRUE(rig.logged("暂未实现cmd:PARAM_RECOVER_SET"));

    // Through the command table, as a client's control request on the long connection.
    CmdRig table;
    table.core->RecvOneFrame(VKSdkClientFrame(), 9);  // nothing: no long connection yet
    comm::VelkanRemote codec;
    auto feed = [&](std::uint32_t type, std::uint64_t connection, std::int32_t usr, std::string const& json) {
        std::optional<VKSdkClientFrame> f = codec.decode(testkit::remoteFrame(type, 0, usr, json));
        ASSERT_TRUE(f.has_value());
        table.core->RecvOneFrame(std::move(*f), connection);
        while (table.core->runOnce(0)) {
        }
    };
    feed(testkit::kRemoteLogin, 9, 0, R"({"cmd":"login","username":"root","password":"Morlek@802731"})");
    std::int32_t const id = std::stoi(testkit::remoteJsonString(table.sent.back().frame.json, "usrid"));
    feed(testkit::kRemoteLongConnection, 10, id, "{}");
    table.sent.clear();
    feed(testkit::kRemoteControl, 10, id,
         R"({"robot_id":"R1","msg_param":[{"cmd_type":"PARAM_POD_CODE_SET","pod_code":"A7"}]})");
    EXPECT_EQ(table.pods, std::vector<std::string>{"A7"});
    ASSERT_EQ(table.sent.size(), 1u);
    EXPECT_EQ(table.sent[0].connection, 10u);
    EXPECT_EQ(table.answerJson(), kCmdRigSuccess);
}

TEST(RemoteLinkOperations, RebootAnswersAndReportsBeforeAskingTheSystem) {
    CmdRig rig;
    rig.run(rig.cmd(ControlCmd::kRebootSet));
    std::vector<std::string> const order = {"answer", "shut_down:1", "task_result:213:0", "reboot"};
    EXPECT_EQ(rig.events, order);
    EXPECT_EQ(rig.answerJson(), kCmdRigSuccess);
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0].rfind("vk_remote_", 0), 0u);
    EXPECT_FALSE(rig.loggedPart("收到了其他的任务")) << "the link's own result function ignores it";
    EXPECT_TRUE(rig.logged("usrid:77 触发重启机制", common::warn));
    std::vector<std::string> const driver = {"ready to restart", "shutdown ret: 256", "shutdown WEXITSTATUS ret: 1"};
    EXPECT_EQ(rig.driverLines, driver);
    EXPECT_EQ(rig.releases, 0);
}

// The process seam: a script named sudo records its arguments and its standard input.
class RemoteLinkReboot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        script_ = dir_.filePath("sudo").toStdString();
        std::ofstream out(script_);
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir_.filePath("args").toStdString() << "'\ncat > '"
            << dir_.filePath("input").toStdString() << "'\nexit 1\n";
        out.close();
        ::chmod(script_.c_str(), 0700);
    }
    std::string read(char const* name) const {
        std::ifstream in(dir_.filePath(name).toStdString());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string writePassword(std::string const& text, mode_t mode) {
        std::string const path = dir_.filePath("sudo_password").toStdString();
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    QTemporaryDir dir_;
    std::string script_;
};

TEST_F(RemoteLinkReboot, ThePasswordGoesToStandardInputOnly) {
    struct Case {
        std::string label;
        std::optional<std::string> password;  // none: no file, the built-in one
        mode_t mode;
        bool runs;
        std::string args;
        std::string input;
    };
    std::vector<Case> const cases = {
        {"file 600", std::string("s3cret-word\n"), 0600, true, "-S\n-p\n\nshutdown\n-r\nnow\n", "s3cret-word\n"},
        {"built-in", std::nullopt, 0600, true, "-S\n-p\n\nshutdown\n-r\nnow\n", "qelvo8851\n"},
        {"empty: sudo -n", std::string(""), 0600, true, "-n\nshutdown\n-r\nnow\n", ""},
        {"readable by the group", std::string("s3cret-word"), 0640, false, "", ""},
        {"readable by all", std::string("s3cret-word"), 0644, false, "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(dir_.filePath("args"));
        QFile::remove(dir_.filePath("input"));
        velkan::RebootSettings settings;
        settings.command = {script_, "shutdown", "-r", "now"};
        if (c.password) settings.passwordFile = writePassword(*c.password, c.mode);
        std::vector<std::string> logs;
        velkan::ProcessSystemControl system(settings,
                                            [&](common::LogLevel, std::string const& line) { logs.push_back(line); });
        velkan::RebootOutcome const outcome = system.reboot();
        EXPECT_EQ(outcome.started, c.runs);
        EXPECT_EQ(QFile::exists(dir_.filePath("args")), c.runs);
        if (c.runs) {
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(outcome.status, 256);
            EXPECT_EQ(read("args"), c.args);
            EXPECT_EQ(read("input"), c.input);
        } else {
            EXPECT_NE(outcome.why.find("mode 600"), std::string::npos) << outcome.why;
        }
        for (std::string const& line : logs) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            EXPECT_EQ(line.find("qelvo"), std::string::npos) << line;
        }
    }
}

// ---- pictures ----

struct CmdRigPicture {
    int width = 0, height = 0, deviceType = -1;
    QByteArray bytes;
};

std::optional<CmdRigPicture> cmdRigPicture(std::string const& json) {
    QJsonDocument const doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!doc.isObject()) return std::nullopt;
    QJsonObject const data = doc.object().value(QStringLiteral("msg_data")).toObject();
    if (data.isEmpty()) return std::nullopt;
    CmdRigPicture p;
    p.width = data.value(QStringLiteral("width")).toInt();
    p.height = data.value(QStringLiteral("height")).toInt();
    p.deviceType = data.value(QStringLiteral("device_type")).toInt();
    p.bytes = QByteArray::fromBase64(data.value(QStringLiteral("data")).toString().toLatin1());
    if (data.value(QStringLiteral("data_len")).toInt() != p.bytes.size()) return std::nullopt;
    return p;
}

TEST(RemoteLinkOperations, PicturesAreAnsweredWithTheirLumaPlane) {
    struct Case {
        std::string label;
        std::string type;
        int location;  // of the image the camera sends
        cv::Mat image;
        int camera, deviceType;
        bool closes;
        int luma;  // expected value of every byte; -1: a failure
        std::string failure;
    };
    std::vector<Case> const cases = {
        {"ground, black", ControlCmd::kCarmeraGroundGet, 1, cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)), 1, 0, false, 16,
         ""},
        {"pod, white", ControlCmd::kCarmeraPodGet, 0, cv::Mat(480, 640, CV_8UC1, cv::Scalar(255)), 0, 1, true, 235, ""},
        {"colour BGR white", ControlCmd::kCarmeraGroundGet, 1, cv::Mat(4, 6, CV_8UC3, cv::Scalar(255, 255, 255)), 1, 0,
         false, 235, ""},
        {"colour BGRA black", ControlCmd::kCarmeraPodGet, 0, cv::Mat(4, 6, CV_8UC4, cv::Scalar(0, 0, 0, 255)), 0, 1,
         true, 16, ""},
        {"another camera", ControlCmd::kCarmeraGroundGet, 0, cv::Mat(4, 6, CV_8UC1, cv::Scalar(9)), 1, 0, false, -1,
         "接收图像超时"},
        {"odd size", ControlCmd::kCarmeraGroundGet, 1, cv::Mat(5, 6, CV_8UC1, cv::Scalar(9)), 1, 0, false, -1,
         "图像尺寸不是偶数:6x5"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CmdRig rig;
        rig.onTask = [&](stTask const& t) {
            if (t.command != 700) return;
            auto item = std::make_shared<valgo::ImageItem>();
            item->location = c.location;
            item->image = c.image;
            rig.core->UpdateImage(item);  // on the sending thread, as a camera that answers at once
        };
        rig.run(rig.cmd(c.type));
        ASSERT_GE(rig.tasks.size(), 1u);
        EXPECT_EQ(rig.tasks[0].command, 700);
        EXPECT_EQ(rig.tasks[0].sub_command, c.camera);
        ASSERT_EQ(rig.tasks.size(), c.closes ? 2u : 1u);
        if (c.closes) {
            EXPECT_EQ(rig.tasks[1].command, 701);
            EXPECT_EQ(rig.tasks[1].sub_command, 0);
            EXPECT_EQ(rig.events.back(), "task:701") << "closed after the answer";
        }
        ASSERT_EQ(rig.sent.size(), 1u);
        if (c.luma < 0) {
            EXPECT_EQ(rig.answerJson(), cmdRigFail(c.failure));
            continue;
        }
        std::optional<CmdRigPicture> const p = cmdRigPicture(rig.answerJson());
        ASSERT_TRUE(p.has_value()) << rig.answerJson().substr(0, 200);
        EXPECT_EQ(p->width, c.image.cols);
        EXPECT_EQ(p->height, c.image.rows);
        EXPECT_EQ(p->deviceType, c.deviceType);
        ASSERT_EQ(p->bytes.size(), c.image.cols * c.image.rows);
        EXPECT_EQ(p->bytes.count(static_cast<char>(c.luma)), p->bytes.size());
        EXPECT_EQ(
            rig.answerJson().rfind(R"x({"robot_id":"R1","agv_type":"NT-K5P-740QC-B6(T)(VK1)","msg_param":[{)x", 0), 0u);
    }
}

TEST(RemoteLinkOperations, PicturesOfOtherDepthsAreRefusedNamingTheType) {
    struct Case {
        int type;
        std::string name;
    };
    std::vector<Case> const cases = {
        {CV_8SC1, "CV_8SC1"},   {CV_16UC1, "CV_16UC1"}, {CV_16SC1, "CV_16SC1"}, {CV_32SC1, "CV_32SC1"},
        {CV_32FC1, "CV_32FC1"}, {CV_64FC1, "CV_64FC1"}, {CV_8UC2, "CV_8UC2"},   {CV_16UC3, "CV_16UC3"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CmdRig rig;
        rig.onTask = [&](stTask const& t) {
            if (t.command != 700) return;
            auto item = std::make_shared<valgo::ImageItem>();
            item->location = 1;
            item->image = cv::Mat(4, 4, c.type, cv::Scalar::all(1));
            rig.core->UpdateImage(item);
        };
        rig.run(rig.cmd(ControlCmd::kCarmeraGroundGet));
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.answerJson(), cmdRigFail("不支持的图像类型:" + c.name));
    }
}

// ---- scans ----

algo::LaserData cmdRigScan(int lidar, std::size_t points, std::size_t intensities) {
    algo::LaserData scan;
    scan.location = lidar;
    scan.angle_max = 225;
    scan.angle_min = -45;
    scan.angle_increment = 270.0 / static_cast<double>(points == 0 ? 1 : points);
    scan.ranges.assign(points, 1.5);
    scan.intensities.assign(intensities, 200);
    return scan;
}

TEST(RemoteLinkOperations, ScansTakeTheFirstAcceptedLidarOfTheirSide) {
    struct Case {
        std::string label;
        std::string type;
        std::vector<algo::LaserData> fed;
        std::size_t points;  // of the answered scan; 0: a failure
        int deviceType;
        std::string failure;
    };
    std::vector<Case> const cases = {
        {"front takes 4 after 2, 3, 5, not the next 4",
         ControlCmd::kLadirFrontGet,
         {cmdRigScan(2, 7, 7), cmdRigScan(3, 7, 7), cmdRigScan(5, 7, 7), cmdRigScan(4, 1080, 1080),
          cmdRigScan(4, 9, 9)},
         1080,
         3,
         ""},
        {"back takes 16", ControlCmd::kLadirBackGet, {cmdRigScan(1, 7, 7), cmdRigScan(16, 3600, 3600)}, 3600, 4, ""},
        {"541 ranges, no intensities", ControlCmd::kLadirFrontGet, {cmdRigScan(1, 541, 0)}, 0, 3, "激光数据有问题"},
        {"no accepted lidar", ControlCmd::kLadirBackGet, {cmdRigScan(1, 7, 7)}, 0, 4, "接收激光数据超时"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CmdRig rig;
        rig.onArmed = [&](char const* what) {
            if (std::string(what) != "scan") return;
            for (algo::LaserData const& scan : c.fed) rig.core->UpdateLaser(scan);
        };
        rig.core->UpdateLaser(cmdRigScan(1, 5, 5));  // before the request: changes nothing
        rig.run(rig.cmd(c.type));
        EXPECT_TRUE(rig.tasks.empty());
        ASSERT_EQ(rig.sent.size(), 1u);
        VKSdkClientFrame const& answer = rig.sent[0].frame;
        if (c.points == 0) {
            EXPECT_EQ(answer.json, cmdRigFail(c.failure));
            continue;
        }
        EXPECT_EQ(answer.msg_type, 4u);
        EXPECT_EQ(answer.binary.size(), 4 * c.points);
        EXPECT_NE(answer.json.find("\"sample_num\":" + std::to_string(c.points)), std::string::npos) << answer.json;
        EXPECT_NE(answer.json.find("\"device_type\":" + std::to_string(c.deviceType)), std::string::npos);
        EXPECT_EQ(answer.json_len_rem, answer.json.size() % 255);
        EXPECT_EQ(answer.json_len, answer.json.size() / 255);
    }
}

TEST(RemoteLinkOperations, ScanPointsWithBadRangesPackAsZero) {
    CmdRig rig;
    algo::LaserData scan = cmdRigScan(1, 4, 4);
    scan.ranges = {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 2.0};
    scan.intensities = {5.0, -3.0, std::numeric_limits<double>::infinity(), 1.0};
    rig.onArmed = [&](char const*) { rig.core->UpdateLaser(scan); };
    rig.run(rig.cmd(ControlCmd::kLadirFrontGet));
    ASSERT_EQ(rig.sent.size(), 1u);
    std::string const& tail = rig.sent[0].frame.binary;
    ASSERT_EQ(tail.size(), 16u);
    auto word = [&](int i) {
        std::uint32_t w = 0;
        for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(tail[4 * i + b]);
        return w;
    };
    EXPECT_EQ(word(0), 5u * 65536u);
    EXPECT_EQ(word(1), 0u);
    EXPECT_EQ(word(2), 0u);
    EXPECT_EQ(word(3), 2000u + 65536u);
}

TEST(RemoteLinkOperations, ALidarWithEqualLimitsIsAnsweredWithItsPointCount) {
    CmdRig rig;
    algo::LaserData scan = cmdRigScan(1, 3, 3);
    scan.angle_max = scan.angle_min = 10;  // equal limits: the point count stands in
    rig.onArmed = [&](char const*) { rig.core->UpdateLaser(scan); };
    rig.run(rig.cmd(ControlCmd::kLadirFrontGet));
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_NE(rig.sent[0].frame.json.find(R"("sample_num":3,)"), std::string::npos);
    EXPECT_NE(rig.sent[0].frame.json.find(R"("resolution":0,)"), std::string::npos);
}

}  // namespace
