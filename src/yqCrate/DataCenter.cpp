#include "yqCrate/DataCenter.h"

#include <pthread.h>

#include <cmath>
#include <map>

#include "yqCrate/CrateLog.h"
#include "yqCrate/NumberText.h"
#include "yqCrate/TaskParams.h"

namespace Crate {
namespace {
char const kNotReady[] = "数据中心没有准备就绪";
}

DataCenter::DataCenter(std::shared_ptr<DataAccessInterface> store, ChangeNotifier::Deliver deliver,
                       SaveQueueLimits limits)
    : store_(std::move(store)), limits_(limits), notifier_(subscriptions_, std::move(deliver)) {
    saver_ = std::make_unique<BaseThread>([this] { handleInnerDataThread(); }, "InnerDataThread");
    if (!saver_->Start()) {
        Log(kError, "保存线程启动失败", Echo::Red);
        std::lock_guard<std::mutex> lock(save_mutex_);
        saver_exited_ = true;
    }
}

DataCenter::~DataCenter() { Stop(); }

bool DataCenter::queueSave(std::string key, std::string value, bool persist) {
    std::size_t const bytes = key.size() + value.size();
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        bool const full = save_queue_.size() >= limits_.maxRecords || bytes > limits_.maxBytes ||
                          queued_bytes_ > limits_.maxBytes - bytes;
        if (!accepting_ || full) {
            // One line for the first refusal of a run and one per 100000 after it: a module that
            // saves without pause must not flood the log as well.
            if (refused_in_row_++ % 100000 == 0) {
                Log(kError,
                    std::string(accepting_ ? "保存队列已满" : "数据中心正在停止") + "(" +
                        std::to_string(save_queue_.size()) + "条, " + std::to_string(queued_bytes_) +
                        "字节), 拒绝保存: " + key + " 连续拒绝:" + std::to_string(refused_in_row_),
                    Echo::Plain);
            }
            return false;
        }
        if (refused_in_row_ != 0) {
            Log(kInfo, "保存队列恢复接收, 此前连续拒绝" + std::to_string(refused_in_row_) + "条", Echo::Plain);
            refused_in_row_ = 0;
        }
        save_queue_.push_back(MsgInfo{std::move(key), std::move(value), 0, persist});
        queued_bytes_ += bytes;
        ++queued_;
    }
    save_cv_.notify_one();
    return true;
}

DataResult DataCenter::saveData(std::string key, std::string value, bool persist) {
    bool const ready = ready_.load();
    if (LogEnabled()) {
        Log(kDebug, "保存数据：" + key + "长度:" + std::to_string(value.size()) + "是否可保存:" + (ready ? "1" : "0"));
    }
    if (!ready) {
        Log(kDebug, kNotReady);
        return kResultNotReady;
    }
    return queueSave(std::move(key), std::move(value), persist) ? kResultOk : kResultRefused;
}

void DataCenter::handleInnerDataThread() {
    saver_tid_.store(static_cast<std::uint64_t>(pthread_self()));
    for (;;) {
        MsgInfo msg;
        {
            std::unique_lock<std::mutex> lock(save_mutex_);
            save_cv_.wait(lock, [this] { return !save_queue_.empty() || !running_.load(); });
            if (save_queue_.empty()) {
                // Stopping with nothing left: every accepted save has been handed to the store.
                saver_exited_ = true;
                applied_cv_.notify_all();
                return;
            }
            msg = std::move(save_queue_.front());
            save_queue_.pop_front();
            queued_bytes_ -= msg.key.size() + msg.value.size();
        }
        if (msg.operation == 0 && !store_->Data_Add(msg.key, msg.value, msg.persist, true)) {
            Log(kInfo, "处理内部数据失败:" + msg.key, Echo::Plain);
        }
        {
            std::lock_guard<std::mutex> lock(save_mutex_);
            ++applied_;
        }
        applied_cv_.notify_all();
    }
}

void DataCenter::WaitSavesApplied() {
    if (saver_tid_.load() == static_cast<std::uint64_t>(pthread_self())) {
        return;  // the save worker cannot wait for itself
    }
    std::unique_lock<std::mutex> lock(save_mutex_);
    std::uint64_t const target = queued_;
    applied_cv_.wait(lock, [&] { return applied_ >= target || saver_exited_; });
}

void DataCenter::getData(std::string key, std::string& value, int& result) {
    if (!ready_.load()) {
        Log(kDebug, kNotReady);
        result = kResultNotReady;
        return;
    }
    result = kResultNone;
    value = store_->Data_Get(std::move(key));
    result = value.empty() ? kResultNoValue : kResultOk;
}

void DataCenter::delData(std::string key, int& result) {
    if (!ready_.load()) {
        result = kResultNotReady;
        Log(kDebug, kNotReady);
        return;
    }
    result = kResultNone;
    if (store_->Data_Delete(std::move(key))) {
        result = kResultOk;
    }
}

void DataCenter::appendDoubleData(std::string key, double& value, int& result, bool persist) {
    if (!ready_.load()) {
        result = kResultNotReady;
        Log(kDebug, kNotReady);
        return;
    }
    // On the save worker itself (a change listener that appends) the sum is stored at once: that
    // thread cannot wait for its own queue, and must not wait for an append that waits for it.
    bool const onSaver = saver_tid_.load() == static_cast<std::uint64_t>(pthread_self());
    // Otherwise one append at a time, each reading only after every earlier save (including the
    // previous append's sum) has been stored, so that concurrent appends add up.
    std::unique_lock<std::mutex> appendLock(append_mutex_, std::defer_lock);
    if (!onSaver) {
        appendLock.lock();
        WaitSavesApplied();
    }
    std::string stored;
    getData(key, stored, result);
    double total = value;
    if (result == kResultOk) {
        double number = 0;
        if (!ParseDecimalText(stored, number)) {
            Log(kInfo, "原始数据不符合double类型：" + stored, Echo::Plain);
            result = kResultNotNumber;
            return;
        }
        total += number;
    }
    // A sum of inf or nan would be stored as a text that no later append can read: the counter would
    // be stuck for good, across restarts. Refuse this append and keep the stored total.
    if (!std::isfinite(value) || !std::isfinite(total)) {
        Log(kError, "累加结果不是有限数, 拒绝保存: " + key + " 加数:" + FormatFixed6(value), Echo::Plain);
        result = kResultRefused;
        return;
    }
    std::string sum = FormatFixed6(total);
    if (onSaver) {
        Log(kDebug, "保存数据：" + key + "长度:" + std::to_string(sum.size()) + "是否可保存:1");
        if (!store_->Data_Add(key, sum, persist, true)) {
            Log(kInfo, "处理内部数据失败:" + key, Echo::Plain);
        }
    } else if (saveData(key, std::move(sum), persist) != kResultOk) {
        result = kResultRefused;
        return;
    }
    value = total;
    result = kResultOk;
}

void DataCenter::recvTask(int command, std::string const& params) {
    if (!ready_.load()) {
        Log(kDebug, kNotReady);
        return;
    }
    if (command != kStorePairsCommand) {
        return;
    }
    std::map<std::string, std::string> pairs;
    if (!ParseParamsPairs(params, pairs)) {
        return;
    }
    for (auto const& [k, v] : pairs) {
        Log(kInfo, "clear k:" + k + " value: " + v, Echo::Plain);
    }
    for (auto const& [k, v] : pairs) {
        saveData(k, v, true);
    }
}

void DataCenter::recvChangedData(std::string key, std::string value) {
    notifier_.Push(std::move(key), std::move(value));
}

void DataCenter::setSubscribe(std::string subscriber, std::string key) {
    Log(kInfo, "收到订阅者:" + subscriber + " 订阅标识: " + key, Echo::Plain);
    subscriptions_.Subscribe(subscriber, key);
}

void DataCenter::removeSubscribe(std::string subscriber) { subscriptions_.Remove(subscriber); }

bool DataCenter::recover(bool simulation) {
    std::string sub;
    bool const ok = store_->Data_Rescover(sub, simulation);
    if (!ok) {
        Log(kError, "数据恢复失败: 快照文件均无法读取, 数据中心以空表启动, 文件保留", Echo::Red);
    }
    ready_.store(true);
    return ok;
}

bool DataCenter::Stop() {
    std::lock_guard<std::mutex> stopLock(stop_mutex_);
    if (stopped_) {
        return true;
    }
    stopped_ = true;
    {
        // Cleared under the queue mutex so that a worker about to wait cannot miss the wake-up, and
        // no save slips in behind the last one the worker stores.
        std::lock_guard<std::mutex> lock(save_mutex_);
        accepting_ = false;
        running_.store(false);
    }
    save_cv_.notify_all();
    notifier_.Stop();
    saver_->Join();
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        saver_exited_ = true;
    }
    applied_cv_.notify_all();
    // The final snapshot: every persisted change that was accepted is on disk when this returns.
    return store_->Data_Flush();
}

}  // namespace Crate
