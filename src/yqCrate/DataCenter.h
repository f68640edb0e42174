#pragma once
// The data center's logic behind its bus names, without the bus: the ready rule, the save queue and
// its worker "InnerDataThread", reads, deletes, appends, task 2211, and the subscriptions with their
// notification worker "CrateRun". The module Crate::Crate registers the bus names and forwards to it;
// tests drive it directly.
//
// States: constructed (both workers running, not ready: every store operation is refused) ->
// recover() (store restored, ready) -> Stop() (workers stopped; ready stays set). From the start of
// Stop() saves are refused with a log line, so a module that keeps saving cannot hold the stop up.
//
// The save queue is bounded (SaveQueueLimits): a save that finds it full is refused with a log line
// and a false result (the module turns it into a bus error), never dropped silently.
//
// Threading: every handler runs on the caller's thread. Saves only queue a record; the save worker
// applies them one at a time, in arrival order, holding no lock of this class while the store works
// (the store announces persisted saves on that thread). Reads and deletes act at once. Appends on one
// key never lose an addition: they are serialised, and each one first waits until every save queued
// before it has been stored; an append made on the save worker itself (from a change listener) stores
// its sum at once instead of queueing it. Subscribe works before recover() as after it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "yqCrate/ChangeNotifier.h"
#include "yqCrate/DataAccessInterface.h"
#include "yqCrate/SubscriptionTable.h"
#include "yqCrate/Thread.h"

namespace Crate {

// Result codes of reads, deletes and appends.
enum DataResult : int {
    kResultNone = 0,      // written first; stays for a delete that found nothing
    kResultOk = 1,        // value read, key deleted, or sum queued for storing
    kResultNotReady = 2,  // before recovery; nothing else was done
    kResultNoValue = 3,   // read: nothing stored under the key
    kResultNotNumber = 4, // append: the stored text is no decimal number; nothing stored
    kResultRefused = 5,   // append: the sum is no finite number, or the save queue is full or stopped;
                          // nothing stored, value unchanged
};

// Bounds of the save queue: records and bytes of keys and values waiting for the save worker.
struct SaveQueueLimits {
    std::size_t maxRecords = 100000;
    std::size_t maxBytes = 64u << 20;
};

// The task command that stores the pairs given in the task's params text.
constexpr int kStorePairsCommand = 2211;

// One queued save.
struct MsgInfo {
    std::string key;
    std::string value;
    std::int32_t operation = 0;  // 0 = store; the save worker acts only on 0
    bool persist = false;
};

class DataCenter {
public:
    // store: the facade the handlers use. deliver: calls one subscriber (on "CrateRun").
    DataCenter(std::shared_ptr<DataAccessInterface> store, ChangeNotifier::Deliver deliver,
               SaveQueueLimits limits = {});
    // Stop().
    ~DataCenter();
    DataCenter(DataCenter const&) = delete;
    DataCenter& operator=(DataCenter const&) = delete;

    // "DB_Save_Data": queues a store of value under key. kResultOk when queued, kResultNotReady before
    // recovery, kResultRefused (with a log line) when stopping or stopped or the queue is full.
    DataResult saveData(std::string key, std::string value, bool persist);
    // "DB_Get_Data": result 1 with the value, 3 with an empty value, or 2 (value unchanged).
    void getData(std::string key, std::string& value, int& result);
    // "DB_Del_Data": result 1 when the key was deleted, 0 when there was none, 2 before ready.
    void delData(std::string key, int& result);
    // "DB_SUB_RecvChangedData": queues a change notification.
    void recvChangedData(std::string key, std::string value);
    // "DB_SetSubscriber".
    void setSubscribe(std::string subscriber, std::string key);
    // Not on the bus: removes subscriber from the first key that holds it.
    void removeSubscribe(std::string subscriber);
    // "DB_AppendDouble": adds the stored number to value and queues the sum ("%f") for storing.
    // Result 1 (value is the new total; for a missing key it stays as given and is stored), 4 when
    // the stored text is no decimal number (or out of range; value unchanged), 5 when the given value
    // or the sum is not finite or the sum cannot be queued (value unchanged, the stored total stays),
    // 2 before ready.
    void appendDoubleData(std::string key, double& value, int& result, bool persist);
    // "task": command 2211 stores the pairs of the params text, persisted; others are ignored.
    void recvTask(int command, std::string const& params);

    // Restores the store from its snapshot files and sets ready. Returns the store's result: false
    // when snapshot files exist but none could be read (the store starts empty; ready is set anyway so
    // that the robot keeps working, and the failure is logged).
    bool recover(bool simulation);
    // Refuses every later save, stops the notification worker (queued notifications are dropped), then
    // the save worker (queued saves are stored first; the queue is bounded, so this takes bounded
    // time), then waits until the store has every persisted change on disk. Idempotent. Returns true
    // when the final snapshot is on disk.
    bool Stop();

    bool ready() const { return ready_.load(); }
    bool running() const { return running_.load(); }
    // Waits until every save queued before the call has been applied (for tests and shutdown).
    void WaitSavesApplied();
    SubscriptionTable& subscriptions() { return subscriptions_; }
    DataAccessInterface& store() { return *store_; }

private:
    void handleInnerDataThread();
    // False (with a log line) when stopping or the queue is full.
    bool queueSave(std::string key, std::string value, bool persist);

    std::shared_ptr<DataAccessInterface> store_;
    SubscriptionTable subscriptions_;
    std::atomic<bool> running_{true};
    std::atomic<bool> ready_{false};

    std::mutex save_mutex_;
    std::condition_variable save_cv_;
    std::condition_variable applied_cv_;
    std::deque<MsgInfo> save_queue_;
    SaveQueueLimits limits_;
    std::size_t queued_bytes_ = 0;  // keys and values in save_queue_
    bool accepting_ = true;         // cleared by Stop()
    std::uint64_t refused_in_row_ = 0;  // saves refused since the last accepted one
    std::uint64_t queued_ = 0;   // saves queued so far
    std::uint64_t applied_ = 0;  // saves taken and handled by the worker so far
    bool saver_exited_ = false;
    std::atomic<std::uint64_t> saver_tid_{0};

    std::mutex append_mutex_;
    std::mutex stop_mutex_;
    bool stopped_ = false;

    ChangeNotifier notifier_;
    std::unique_ptr<BaseThread> saver_;
};

}  // namespace Crate
