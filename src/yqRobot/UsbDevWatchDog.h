#pragma once
// application::UsbDevWatchDog: asks for a restart of the robot when a registered USB device has
// dropped off the bus, and stops asking when restarts do not bring it back.
//
// A device is registered under a name with a text that identifies it in the USB listing and a strategy
// (0: examined in one pass, then removed; other values: examined in every pass). The watch thread waits
// until the data center answers, then lists the USB devices every poll interval (5 s): for each device
// missing from the listing it counts one restart in the data center ("/usb_watch_dog/<name>", persisted
// so the count survives the restart it causes) and broadcasts one "task" with CMD_Restart (213) per
// pass; past the limit (3) a missing device is only logged; a device seen again has its count reset.
//
// The count used is never lower than the one this object counted itself since the device's last
// reset, so a data center that drops writes (not ready, failing) cannot cause restart requests without
// end.
//
// Threading: one mutex guards the table and the counts; a pass holds it from start to end, including
// the listing and the bus calls (DB_Get_Data, DB_Save_Data, task, log), so their handlers must not call
// "add_to_usb_watcher" on the watch thread. AddToWatch may be called from any thread. StartWatch starts
// the watch thread once; StopWatch (also run by the destructor) wakes and joins it.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace application {

enum RebootStrategy : int32_t { kRebootOnce = 0, kRebootAlways = 1 };

class UsbDevWatchDog {
public:
    struct UsbDevWatchDogInfo {
        std::string name;
        std::string usb_id;
        RebootStrategy strategy{kRebootAlways};
    };

    // The USB listing as text; throws std::runtime_error when the listing tool cannot be run.
    using Lister = std::function<std::string()>;

    // lister: runs "/usr/bin/lsusb" without a shell by default. pollInterval: time between passes;
    // readyRetry: time between two probes of the data center.
    explicit UsbDevWatchDog(Lister lister = Lister(),
                            std::chrono::milliseconds pollInterval = std::chrono::seconds(5),
                            std::chrono::milliseconds readyRetry = std::chrono::seconds(1));
    ~UsbDevWatchDog();
    UsbDevWatchDog(UsbDevWatchDog const&) = delete;
    UsbDevWatchDog& operator=(UsbDevWatchDog const&) = delete;

    // Starts the watch thread unless it runs already.
    void StartWatch();
    // Asks the watch thread to end and joins it; returns at once when none runs.
    void StopWatch();
    bool Watching() const;

    // Registers a device (see the class comment); an empty name or identifier, or a name already
    // registered, is logged and changes nothing. Wakes the watch thread for an immediate pass.
    void AddToWatch(std::string const& name, std::string const& usbId, RebootStrategy strategy);

    // One watch pass (the watch thread's work; tests call it directly).
    void WatchOnce();
    // Probes the data center until it answers with a result other than 2; false when stopped first.
    bool WaitAllPluginReady();

    // The restart count to use for a device: the stored one, but never below this object's own count.
    int ReadRebootNum(std::string const& name);
    // Runs "/usr/bin/lsusb" as a child process without a shell and returns what it printed.
    static std::string SearchDev();
    static std::string FormatDataKey(std::string const& name) { return "/usb_watch_dog/" + name; }

    static constexpr int kRebootLimit = 3;

private:
    void WatchThread();
    void SleepOrWaitAdd(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval);
    bool CheckOneDev(std::string const& name, std::string const& listing);
    void SetRebootNum(std::string const& name, int count);
    void ClearRebootNum(std::string const& name);
    void RebootByDev(std::vector<std::string> const& names);

    Lister lister_;
    std::chrono::milliseconds poll_interval_;
    std::chrono::milliseconds ready_retry_;
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::map<std::string, UsbDevWatchDogInfo> table_;
    std::map<std::string, int> counted_;  // restarts requested by this object since the last reset
    bool stop_{false};
    bool woken_{false};
    std::thread thread_;
};

}  // namespace application
