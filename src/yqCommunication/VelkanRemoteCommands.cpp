// velkan::VelkanRemoteCore: the command operations of the remote link (manual drive, turns, the top
// plate to zero, lift, shields, pictures, scans, pod code, recovery, reboot) and the task waits.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "yqCommon/CommandCodes.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/VelkanRemoteCore.h"
#include "yqCommunication/VelkanRemoteSlots.h"

namespace velkan {

std::atomic<std::int32_t> VelkanRemoteCore::s_taskCounter{0};

namespace {

constexpr auto kVkStaleAge = std::chrono::milliseconds(75);
constexpr int kVkManualSettleMs = 200;
constexpr int kVkResendMs = 50;
constexpr char const* kVkTaskTimedOut = "任务超时";
// A small margin so that 100 mm/s, which reads as 0.1000000000000000055 m/s, is not over 0.1 m/s.
constexpr double kVkSpeedSlack = 1e-9;

// shield_time as a 32-bit decimal whole number at its start ("30s" reads 30); no value otherwise.
std::optional<std::int32_t> vkLeadingInt32(std::string const& text) {
    char const* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long const value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

struct VkPictureSource {
    int location;
    int deviceType;
    bool closeAfter;
};

VkPictureSource vkPictureSource(std::string const& cmdType) {
    if (cmdType == ControlCmd::kCarmeraPodGet) return {0, 1, true};
    return {1, 0, false};
}

std::string vkMatTypeName(int type) {
    static char const* const depths[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
    int const depth = CV_MAT_DEPTH(type);
    return std::string("CV_") + depths[depth & 7] + "C" + std::to_string(CV_MAT_CN(type));
}

}  // namespace

std::string VelkanRemoteCore::MakeTaskUniqueId() {
    std::int32_t const n = s_taskCounter.fetch_add(1) + 1;
    return "vk_remote_" + std::to_string(n);
}

void VelkanRemoteCore::addLinkCommands() {
    auto bind = [this](void (VelkanRemoteCore::*op)(VKSdkClientFrame const&, ControlCmd const&)) {
        return [this, op](VKSdkClientFrame const& frame, ControlCmd const& cmd) { (this->*op)(frame, cmd); };
    };
    addCommand(ControlCmd::kMove, bind(&VelkanRemoteCore::ApplyMove));
    addCommand(ControlCmd::kRotateLeft, bind(&VelkanRemoteCore::ApplyRotate));
    addCommand(ControlCmd::kRotateRight, bind(&VelkanRemoteCore::ApplyRotate));
    addCommand(ControlCmd::kRotateZero, bind(&VelkanRemoteCore::ApplyRotate));
    addCommand(ControlCmd::kForkLiftUp, bind(&VelkanRemoteCore::ApplyDipanIO));
    addCommand(ControlCmd::kForkLiftDown, bind(&VelkanRemoteCore::ApplyDipanIO));
    addCommand(ControlCmd::kRotateAllowSet, bind(&VelkanRemoteCore::ApplyRotateAllow));
    addCommand(ControlCmd::kAlarmShieldSet, bind(&VelkanRemoteCore::ApplyAlarmShield));
    addCommand(ControlCmd::kRebootSet, bind(&VelkanRemoteCore::ApplyReboot));
    addCommand(ControlCmd::kPodCodeSet, bind(&VelkanRemoteCore::ApplyPodCodeSet));
    addCommand(ControlCmd::kCarmeraGroundGet, bind(&VelkanRemoteCore::ApplyImgGet));
    addCommand(ControlCmd::kCarmeraPodGet, bind(&VelkanRemoteCore::ApplyImgGet));
    addCommand(ControlCmd::kLadirFrontGet, bind(&VelkanRemoteCore::ApplyLadirGet));
    addCommand(ControlCmd::kLadirBackGet, bind(&VelkanRemoteCore::ApplyLadirGet));
    addCommand(ControlCmd::kRecoverSet, bind(&VelkanRemoteCore::ApplyRecover));
}

bool VelkanRemoteCore::stopping() const {
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_stop;
}

void VelkanRemoteCore::sendTask(stTask const& task) {
    if (m_ports.sendTask) m_ports.sendTask(task);
}

void VelkanRemoteCore::authFailed(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    log(common::info, "控制权限申请失败");
    SendFailResp(frame, cmd, 3, "Permission application failed");
}

void VelkanRemoteCore::driverLine(std::string const& text) {
    if (m_ports.driverLog) m_ports.driverLog(common::info, text);
    std::cout << text << std::endl;
}

// ---- manual drive and turns ----

void VelkanRemoteCore::ApplyMove(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    bool const chassis = cmd.cmd_type == ControlCmd::kMove;
    if (chassis && !AllocateAuth()) {
        authFailed(frame, cmd);
        return;
    }
    ControlCmd current = cmd;
    log(common::info, "cmd:" + current.cmd_type);
    time_point const threshold = m_ports.now() - kVkStaleAge;
    if (current.recv_time < threshold) {
        ControlCmdOpt next;
        {
            std::lock_guard<std::mutex> lock(m_requestLock);
            log(common::info, "cmd:" + current.cmd_type + "帧过老:" + TimePoint2Str(current.recv_time));
            RemoveOldSameFrame(current, threshold, m_queue, frame.socket_id);
            next = FindNextSameFrame(current, m_queue, frame.socket_id);
        }
        if (!next) {
            // Kept as the protocol has it: no manual mode, no answer, and the authority stays taken.
            log(common::info, "cmd:" + current.cmd_type + " 没有可执行指令");
            return;
        }
        current = std::move(*next);
    }
    StartManual();
    m_ports.sleepMs(kVkManualSettleMs);
    current.UpdateRotateLeft();
    for (;;) {
        if (!SendSpeed(current)) break;
        if (stopping()) {
            log(common::info, current.cmd_type + " 远控停止, 结束手动控制");
            break;
        }
        WaitNewControlReq(kVkResendMs);
        ControlCmdOpt latest;
        {
            std::lock_guard<std::mutex> lock(m_requestLock);
            latest = FindLatestSameFrame(current, m_queue, frame.socket_id);
        }
        if (latest) {
            current = std::move(*latest);
            current.UpdateRotateLeft();
            continue;
        }
        if (m_ports.now() > current.recv_time + kVkStaleAge) {
            log(common::info, current.cmd_type + " 用户停止发送速度");
            break;
        }
    }
    StopManual();
    if (chassis) ReleaseAuth();
}

bool VelkanRemoteCore::SendSpeed(ControlCmd const& cmd) {
    std::optional<std::string> const json = cmd.GetRobotSpeedJson();
    if (!json) {
        log(common::info, "速度不是数字: vel_x:" + cmd.vel_x + " vel_y:" + cmd.vel_y + " omg:" + cmd.omg);
        return false;
    }
    // The limits apply to the numbers that go out: m/s for the two speeds, deg/s for the turn rate.
    // A turn in place carries its direction instead of numbers.
    if (cmd.rotate_left == 0) {
        std::optional<RobotSpeedSI> const sent = cmd.GetSentSpeed();
        if (!sent || std::fabs(sent->vx) > 0.1 + kVkSpeedSlack || std::fabs(sent->vy) > 0.1 + kVkSpeedSlack ||
            std::fabs(sent->w) > m_settings.maxTurnDegPerSec) {
            log(common::info, "速度超限:" + *json);
            return false;
        }
    }
    log(common::info, "send speed:" + *json);
    stTask task;
    task.command = 107;
    task.params = *json;
    sendTask(task);
    return true;
}

void VelkanRemoteCore::StartManual() {
    log(common::info, "开始手动控制");
    stTask task;
    task.command = 121;
    sendTask(task);
}

void VelkanRemoteCore::StopManual() {
    log(common::info, "结束手动控制");
    stTask task;
    task.command = 122;
    sendTask(task);
}

void VelkanRemoteCore::ApplyRotate(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    if (!AllocateAuth()) {
        authFailed(frame, cmd);
        return;
    }
    if (cmd.cmd_type == ControlCmd::kRotateLeft || cmd.cmd_type == ControlCmd::kRotateRight) {
        ControlCmd turn = cmd;
        turn.UpdateRotateLeft();
        ApplyMove(frame, turn);
        ReleaseAuth();
        return;
    }
    stTask task;
    task.command = emDockCommand::CMD_ShelfRotate;
    task.sub_command = 0;
    task.task_id = MakeTaskUniqueId();
    task.setParam("shelf_rotate_theta", VosVariant(0.0));
    task.setParam("is_safe_stop", VosVariant(false));
    std::string const result = WaitTaskFinish(task.task_id, [&] {
        sendTask(task);
        log(common::info, "Rotate Reset. TaskID:" + task.task_id);
    });
    if (result.empty()) {
        log(common::info, cmd.cmd_type + "顶板寻零执行成功");
        ReleaseAuth();
    } else {
        log(common::error, cmd.cmd_type + "顶板寻零执行失败" + " reason:" + result);
    }
}

// ---- lift and shields ----

void VelkanRemoteCore::ApplyDipanIO(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    if (!AllocateAuth()) {
        authFailed(frame, cmd);
        return;
    }
    // Kept as the protocol has it: opt_type, not the kind, chooses the direction.
    stTask task;
    task.task_id = MakeTaskUniqueId();
    task.command = cmd.opt_type == "0" ? emDriverCommand::CMD_LiftDown : emDriverCommand::CMD_LiftUp;
    task.sub_command = 100;
    task.need_response = true;
    std::string const result = WaitTaskFinish(task.task_id, [&] {
        sendTask(task);
        log(common::info, "Lift Operation. TaskId : " + task.task_id + ", Command : " + std::to_string(task.command));
    });
    if (result.empty()) {
        log(common::info, cmd.cmd_type + "执行成功");
        SendSuccessResp(frame, cmd);
        ReleaseAuth();
    } else {
        log(common::error, cmd.cmd_type + "执行失败" + " reason:" + result);
        SendFailResp(frame, cmd, 3, result);
    }
}

void VelkanRemoteCore::ApplyRotateAllow(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    if (!AllocateAuth()) {
        authFailed(frame, cmd);
        return;
    }
    log(common::warn, "obstacle_shield 10 (" + cmd.cmd_type + ")");
    if (m_ports.obstacleShield) m_ports.obstacleShield(10);
    SendSuccessResp(frame, cmd);
    ReleaseAuth();
}

void VelkanRemoteCore::ApplyAlarmShield(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    if (!AllocateAuth()) {
        authFailed(frame, cmd);
        return;
    }
    if (cmd.alarm_type != "0") {
        SendFailResp(frame, cmd, 3, "错误屏蔽类型:" + cmd.alarm_type);
        return;
    }
    std::optional<std::int32_t> const seconds = vkLeadingInt32(cmd.shield_time);
    // The obstacle lasers stay off for this time: a wire number up to 2^31 - 1 s is no shield but a
    // disabled safety function, so the time is bounded.
    if (!seconds || *seconds <= 0 || *seconds > m_settings.maxShieldSeconds) {
        SendFailResp(frame, cmd, 3, "错误屏蔽时间:" + cmd.shield_time);
        return;
    }
    log(common::warn, "obstacle_shield " + std::to_string(*seconds) + " (" + cmd.cmd_type + ")");
    if (m_ports.obstacleShield) m_ports.obstacleShield(*seconds);
    SendSuccessResp(frame, cmd);
    ReleaseAuth();
}

// ---- task waits ----

bool VelkanRemoteCore::WaitTaskNotify(std::function<void()> const& arm, std::optional<int> timeoutMs,
                                      std::function<void()> const& send, char const* what) {
    if (!arm) {
        log(common::error, "WaitTaskNotify: no arming step");
        return false;
    }
    std::unique_lock<std::mutex> lock(m_requestLock);
    m_taskNotified = false;
    arm();
    if (send || m_ports.waitArmed) {
        lock.unlock();
        if (send) send();
        if (m_ports.waitArmed) m_ports.waitArmed(what);
        lock.lock();
    }
    auto const woken = [this] { return m_taskNotified || m_stop; };
    if (timeoutMs) {
        m_taskCond.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeoutMs), woken);
    } else {
        m_taskCond.wait(lock, woken);
    }
    bool const notified = m_taskNotified;
    m_taskNotified = false;
    return notified;
}

void VelkanRemoteCore::TaskNotify(std::function<bool()> const& update) {
    std::lock_guard<std::mutex> lock(m_requestLock);
    if (update && update()) {
        m_taskNotified = true;
        m_taskCond.notify_one();
    }
}

std::string VelkanRemoteCore::WaitTaskFinish(std::string const& taskId, std::function<void()> const& send) {
    bool const done = WaitTaskNotify(
        [&] {
            m_awaitedTask = taskId;
            m_taskResult.clear();
        },
        m_settings.taskWaitMs, send, "task");
    std::lock_guard<std::mutex> lock(m_requestLock);
    if (!done) m_taskResult = kVkTaskTimedOut;
    m_awaitedTask.clear();
    return m_taskResult;
}

void VelkanRemoteCore::RecvTaskResult(int const& /*command*/, int const& code, std::string const& taskId) {
    bool other = false;
    TaskNotify([&] {
        if (m_awaitedTask.empty()) return false;
        if (m_awaitedTask == taskId) {
            m_awaitedTask.clear();
            m_taskResult = code == 0 ? std::string() : std::to_string(code);
            return true;
        }
        other = true;
        return false;
    });
    if (other) log(common::error, "收到了其他的任务");
}

// ---- pod code, recovery, reboot ----

void VelkanRemoteCore::SetPodCode(std::string const& code) {
    if (m_ports.setPod) m_ports.setPod(code);
    log(common::error, "手动设置货物码:" + code);
}

void VelkanRemoteCore::ApplyPodCodeSet(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    SetPodCode(cmd.pod_code);
    SendSuccessResp(frame, cmd);
}

void VelkanRemoteCore::ApplyRecover(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    log(common::info, "暂未实现cmd:" + cmd.cmd_type);
    SendFailResp(frame, cmd, 3, "不支持该指令");
}

void VelkanRemoteCore::ApplyReboot(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    if (!AllocateAuth()) {
        authFailed(frame, cmd);
        return;
    }
    log(common::warn, "usrid:" + std::to_string(frame.usr_id) + " 触发重启机制");
    SendSuccessResp(frame, cmd);
    if (m_ports.shutDown) m_ports.shutDown(1);
    if (m_ports.taskResult) m_ports.taskResult(emDriverCommand::CMD_Restart, 0, MakeTaskUniqueId());
    driverLine("ready to restart");
    if (!m_ports.system) {
        log(common::error, "reboot refused: no system control");
        return;
    }
    RebootOutcome const outcome = m_ports.system->reboot();
    if (!outcome.started) {
        log(common::error, "reboot not run: " + outcome.why);
        return;
    }
    driverLine("shutdown ret: " + std::to_string(outcome.status));
    driverLine("shutdown WEXITSTATUS ret: " + std::to_string(outcome.exitCode));
}

// ---- pictures ----

void VelkanRemoteCore::ApplyImgGet(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    VkPictureSource const source = vkPictureSource(cmd.cmd_type);
    std::string failure;
    // The slot is armed before the camera is asked, so an image sent while the task is being sent
    // is kept.
    bool const woken = WaitTaskNotify(
        [&] {
            m_imageSlot = std::make_unique<ImageSlot>();
            m_imageSlot->location = source.location;
        },
        m_settings.fetchWaitMs,
        [&] {
            stTask task;
            task.command = emCameraCommand::CMD_CameraOpen;
            task.sub_command = source.location;
            sendTask(task);
        },
        "image");
    if (!woken) failure = "接收图像超时";
    if (failure.empty()) answerPicture(frame, cmd, source.location, source.deviceType, &failure);
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_imageSlot.reset();
    }
    if (!failure.empty()) {
        log(common::info, "接收error:" + failure);
        SendFailResp(frame, cmd, 3, failure);
    }
    if (source.closeAfter) {
        stTask task;
        task.command = emCameraCommand::CMD_CameraClose;
        task.sub_command = source.location;
        sendTask(task);
    }
}

bool VelkanRemoteCore::answerPicture(VKSdkClientFrame const& frame, ControlCmd const& /*cmd*/, int location,
                                     int deviceType, std::string* failure) {
    cv::Mat image;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        if (m_imageSlot && !m_imageSlot->image.empty()) image = std::move(m_imageSlot->image);
        m_imageSlot.reset();
    }
    if (image.empty()) {
        *failure = "接收图像逻辑有问题";
        return false;
    }
    log(common::info, "recv img location:" + std::to_string(location) + " height:" + std::to_string(image.rows) +
                          " width:" + std::to_string(image.cols) + " type:" + std::to_string(image.type()));
    // Gray goes through BGR as the protocol has it; 8-bit colour goes to I420 straight from its own
    // form; any other type is answered as a failure naming it (the conversion would throw).
    int code = -1;
    cv::Mat source = image;
    switch (image.type()) {
        case CV_8UC1:
            cv::cvtColor(image, source, cv::COLOR_GRAY2BGR);
            code = cv::COLOR_BGR2YUV_I420;
            break;
        case CV_8UC3:
            code = cv::COLOR_BGR2YUV_I420;
            break;
        case CV_8UC4:
            code = cv::COLOR_BGRA2YUV_I420;
            break;
        default:
            *failure = "不支持的图像类型:" + vkMatTypeName(image.type());
            return false;
    }
    if (image.rows % 2 != 0 || image.cols % 2 != 0) {
        // I420 keeps one chroma sample per 2 x 2 pixels and takes only even sizes.
        *failure = "图像尺寸不是偶数:" + std::to_string(image.cols) + "x" + std::to_string(image.rows);
        return false;
    }
    cv::Mat yuv;
    try {
        cv::cvtColor(source, yuv, code);
    } catch (cv::Exception const& e) {
        *failure = std::string("图像转换失败:") + e.what();
        return false;
    }
    std::size_t const lumaBytes = static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols);
    std::string bytes(reinterpret_cast<char const*>(yuv.data), lumaBytes);
    CmdGetIMGInfo info(image.cols, image.rows, bytes, deviceType);
    CmdGetIMGResp answer(m_robotId, info);
    SendResp(frame, answer);
    return true;
}

void VelkanRemoteCore::UpdateImage(std::shared_ptr<valgo::ImageItem> const& item) {
    if (!item) return;
    TaskNotify([&] {
        if (!m_imageSlot || item->location != m_imageSlot->location) return false;
        m_imageSlot->image = item->image.clone();
        return !m_imageSlot->image.empty();
    });
}

// ---- scans ----

void VelkanRemoteCore::ApplyLadirGet(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    bool const back = cmd.cmd_type == ControlCmd::kLadirBackGet;
    int const side = back ? 1 : 0;
    int const deviceType = back ? 4 : 3;
    bool const woken = WaitTaskNotify(
        [&] {
            m_scanSlot = std::make_unique<algo::LaserData>();
            m_scanSlot->location = side;
        },
        m_settings.fetchWaitMs, {}, "scan");
    std::string failure;
    std::unique_ptr<algo::LaserData> scan;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        scan = std::move(m_scanSlot);
    }
    if (!woken) {
        failure = "接收激光数据超时";
    } else if (!scan) {
        failure = "接收激光数据逻辑有问题";
    } else if (scan->ranges.size() != scan->intensities.size()) {
        failure = "激光数据有问题";
    }
    if (!failure.empty()) {
        log(common::info, "接收error:" + failure);
        SendFailResp(frame, cmd, 3, failure);
        return;
    }
    log(common::info,
        "recv img location:" + std::to_string(scan->location) + " point:" + std::to_string(scan->ranges.size()));
    CmdGetLidarResp answer(std::move(*scan), deviceType);
    std::string const json = answer.ToJsonString();
    log(common::info, "resp json:" + json);
    VKSdkClientFrame reply = frame;
    reply.msg_type = 4;
    reply.json_len_rem = static_cast<std::uint16_t>(json.size() % 255);
    reply.json_len = static_cast<std::uint16_t>(json.size() / 255);
    SendResp(reply, answer);
}

void VelkanRemoteCore::UpdateLaser(algo::LaserData const& scan) {
    static constexpr int kFront[] = {1, 4, 7, 9, 12, 15};
    static constexpr int kBack[] = {2, 5, 8, 10, 13, 16};
    TaskNotify([&] {
        if (!m_scanSlot || !m_scanSlot->ranges.empty()) return false;
        int const side = m_scanSlot->location;
        if (side != 0 && side != 1) return false;
        bool accepted = false;
        for (int n : side == 0 ? kFront : kBack) accepted = accepted || n == scan.location;
        if (!accepted) return false;
        *m_scanSlot = scan;
        return true;
    });
}

}  // namespace velkan
