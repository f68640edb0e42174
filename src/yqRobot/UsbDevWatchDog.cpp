/*
 * Runs a background thread that searches the USB listing for the registered devices and broadcasts
 * a restart task when one is absent. StartWatch launches WatchThread, which waits for the data
 * store to answer and then alternates WatchOnce with an interruptible sleep. A pass takes one
 * listing, decides device by device in CheckOneDev and sends at most one task for them all.
 * Restart counts live both in the store and in counted_, and the larger one decides whether to ask
 * again.
 */
#include "yqRobot/UsbDevWatchDog.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace application {
namespace {

constexpr int kCmdRestart = 213;

void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

}  // namespace

// An empty lister would throw when called, so SearchDev takes its place.
UsbDevWatchDog::UsbDevWatchDog(Lister lister, std::chrono::milliseconds pollInterval,
                               std::chrono::milliseconds readyRetry)
    : lister_(lister ? std::move(lister) : Lister(&UsbDevWatchDog::SearchDev)),
      poll_interval_(pollInterval),
      ready_retry_(readyRetry) {}

UsbDevWatchDog::~UsbDevWatchDog() { StopWatch(); }

void UsbDevWatchDog::StartWatch() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread(&UsbDevWatchDog::WatchThread, this);
}

void UsbDevWatchDog::StopWatch() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        stop_ = true;
        // Moving the thread out leaves thread_ not joinable, so a second StopWatch returns at
        // once. The join comes after the lock is released because the watch thread needs this
        // mutex to see stop_ and to finish a pass.
        thread.swap(thread_);
    }
    cond_.notify_all();
    thread.join();
}

bool UsbDevWatchDog::Watching() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable();
}

void UsbDevWatchDog::AddToWatch(std::string const& name, std::string const& usbId, RebootStrategy strategy) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name.empty() || usbId.empty()) {
        log(common::warn, "usb 监控设备名称或id不能为空");
        return;
    }
    if (table_.count(name)) {
        log(common::warn, "usb 设备:" + name + "已注册");
        return;
    }
    log(common::warn, "usb 设备监控:" + name + " id:" + usbId + " strategy:" + std::to_string(strategy));
    table_[name] = UsbDevWatchDogInfo{name, usbId, strategy};
    // The flag keeps a registration made while the watch thread is not waiting: the next
    // SleepOrWaitAdd sees it and returns without sleeping.
    woken_ = true;
    cond_.notify_one();
}

void UsbDevWatchDog::WatchThread() {
    if (!WaitAllPluginReady()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // WatchOnce takes the mutex itself, and one thread must not lock a std::mutex twice.
        lock.unlock();
        WatchOnce();
        lock.lock();
        SleepOrWaitAdd(lock, poll_interval_);
    }
}

void UsbDevWatchDog::SleepOrWaitAdd(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval) {
    // The lower bound of 1 ms keeps a zero or negative interval from turning the watch loop into a
    // busy spin.
    cond_.wait_for(lock, std::max(interval, std::chrono::milliseconds(1)), [this] { return stop_ || woken_; });
    woken_ = false;
}

bool UsbDevWatchDog::WaitAllPluginReady() {
    std::string const key = "/usb_watch_dog/wait_ready/";
    // Starts as the value that means "ask again", so a call that leaves it untouched leads to
    // another probe.
    int result = 2;
    std::string value;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return false;
        }
        framework::ModuleImpl::call(YQ_SENDER, "DB_Get_Data", key, value, result);
        log(common::warn, "UsbDevWatchDog 等待 result:" + std::to_string(result));
        if (result != 2) break;
        std::unique_lock<std::mutex> lock(mutex_);
        // Only stop_ ends this wait early; a wake-up from AddToWatch goes back to waiting.
        cond_.wait_for(lock, ready_retry_, [this] { return stop_; });
    }
    log(common::warn, "UsbDevWatchDog 启动完成");
    return true;
}

void UsbDevWatchDog::WatchOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_.empty()) return;
    try {
        std::string const listing = lister_();
        std::vector<std::string> removal;
        std::vector<std::string> reboot;
        std::vector<std::string> names;
        for (auto const& entry : table_) names.push_back(entry.first);
        for (std::string const& name : names) {
            // A one-time device is marked whether or not it is found, but erased only at the end:
            // CheckOneDev still looks it up in the table, and a listing that throws leaves it
            // registered for the next pass.
            if (table_.at(name).strategy == kRebootOnce) removal.push_back(name);
            if (CheckOneDev(name, listing)) reboot.push_back(name);
        }
        if (!reboot.empty()) {
            log(common::warn, "usb设备需要重启 lsusb:\n" + listing);
            RebootByDev(reboot);
        }
        for (std::string const& name : removal) table_.erase(name);
    } catch (std::exception const& e) {
        log(common::error, std::string("usb搜索报错:") + e.what());
    } catch (...) {
        log(common::error, "usb搜索未知报错");
    }
}

bool UsbDevWatchDog::CheckOneDev(std::string const& name, std::string const& listing) {
    auto const found = table_.find(name);
    if (found == table_.end()) return false;
    int const count = ReadRebootNum(name);
    if (listing.find(found->second.usb_id) == std::string::npos) {
        // Starting from 0, counts 0, 1, 2 and 3 each store the next number and ask for a restart;
        // at 4 the device is only logged. The new count is saved before the task goes out, because
        // the restart may end this process.
        if (count <= kRebootLimit) {
            SetRebootNum(name, count + 1);
            log(common::error, "usb设备:" + name + " 重启计数" + std::to_string(count));
            return true;
        }
        log(common::error, "连续多次重启依然未找到设备:" + name + " id:" + found->second.usb_id);
        return false;
    }
    ClearRebootNum(name);
    log(common::info, count <= 0 ? "usb设备:" + name + " 正常" : "usb设备:" + name + "重启成功");
    return false;
}

int UsbDevWatchDog::ReadRebootNum(std::string const& name) {
    std::string key = FormatDataKey(name);
    std::string value;
    int result = 0;
    framework::ModuleImpl::call(YQ_SENDER, "DB_Get_Data", key, value, result);
    int stored = 0;
    if (result == 1 && !value.empty()) {
        stored = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    } else {
        log(common::warn, "读持久化数据:" + key + " 错误:" + std::to_string(result) + " data:" + value);
    }
    // If the store still says 0 after two requests counted here, 2 is used. In a new process
    // counted_ is empty and the stored number decides alone.
    auto const own = counted_.find(name);
    return own == counted_.end() ? stored : std::max(stored, own->second);
}

void UsbDevWatchDog::SetRebootNum(std::string const& name, int count) {
    counted_[name] = count;
    std::string key = FormatDataKey(name);
    std::string value = std::to_string(count);
    bool persist = true;
    framework::ModuleImpl::call(YQ_SENDER, "DB_Save_Data", key, value, persist);
}

void UsbDevWatchDog::ClearRebootNum(std::string const& name) {
    counted_.erase(name);
    std::string key = FormatDataKey(name);
    std::string value = "0";
    bool persist = true;
    framework::ModuleImpl::call(YQ_SENDER, "DB_Save_Data", key, value, persist);
}

void UsbDevWatchDog::RebootByDev(std::vector<std::string> const& names) {
    for (std::string const& name : names) log(common::error, "usb设备:" + name + " 不存在,触发重启机制");
    stTask task;
    task.command = kCmdRestart;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

std::string UsbDevWatchDog::SearchDev() {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("/usr/bin/lsusb"), QStringList());
    if (!process.waitForStarted(5000)) {
        throw std::runtime_error("cannot start /usr/bin/lsusb");
    }
    process.waitForFinished(10000);
    return process.readAllStandardOutput().toStdString();
}

}  // namespace application
