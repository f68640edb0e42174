#pragma once
// WCSHandler: the handler module "WCS" of the warehouse-system connections (protocol 12, answers to
// work mode 2). Created by name from the in-memory module factory by the first such connection and
// shared by all of them.
//
// Inbound (on_data, on the connection's thread), by the record WCSCodec decoded:
//  - register read: answered from the register table ("update_regs"); a read naming a register the
//    table lacks gets no answer;
//  - register write: one "task" per register map (1598 when the map's first name is below 1000, else
//    239; params the map as JSON), then the answer once every task reported (result 0: the values as
//    sent; otherwise 2147483647 each and b_success false). Writes are served one at a time; a write
//    waits at most the write time-out ([WCS] write_timeout, seconds, default 30), after which its
//    unreported tasks count as failed and late results change nothing; it ends at once (failed) when the
//    handler's last node was removed or the module stops (DataHandler::stopping: no task is sent then),
//    so a stopping link never waits out the time-out. At most kMaxWaitingWrites writes wait for their
//    turn; one beyond them is refused at once (b_success false, no task), so a flood of writes on one
//    link cannot hold every connection thread of the others. A map whose first name is no
//    decimal number within 32 bits refuses the whole write (b_success false, no task);
//  - signals: "exception" (1, 1 stop button / 2 collision / 0) and a zero "control_speed" while either
//    is active, answered {"signals_triggered":true};
//  - task orders: "local_task" each, their results kept an hour for the warehouse's result queries,
//    answered {"commands_sent":true}; result queries answered from that table (an unknown id gives an
//    empty element and is not stored);
//  - pose, outline, exception, storage contents, warehouse status: "position_setter", "set::shape",
//    "exception", "set::logical_material", "wcs_status", answered {"success":true}.
// Bus names: "update_regs", "task_result", "task_result_extra", "get::modbus_regs".
//
// Threading: the register table, the write table and the results table each have their own mutex and
// are never locked together; no lock is held while the bus is called, so a receiver may report on the
// calling thread. m_writeSerial keeps writes one at a time (held by the serving connection thread for
// the whole write). Clocks are injectable (WCSHandlerOptions).

#include <QString>

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/WCSRecords.h"

// The settings of the warehouse link (configuration code "WCS", group [WCS]).
struct stWcsSettings {
    int write_timeout{30};  // seconds a register write waits for its tasks
};

struct WCSHandlerOptions {
    // Wall clock, ms since the epoch: result storage times and their one-hour expiry.
    std::function<uint64_t()> wallMs;
    // Monotonic ms: the write time-out.
    std::function<int64_t()> steadyMs;
    // Write time-out in ms; negative: read [WCS] write_timeout in initialize() (default 30 s).
    int64_t writeTimeoutMs = -1;
    // Longest real wait between two looks at the clocks while a write waits.
    int waitSliceMs = 50;
};

class WCSHandler : public DataHandler {
public:
    static constexpr char const* kName = "WCS";
    static constexpr int32_t kNoResult = 2147483647;
    static constexpr uint64_t kResultLifeMs = 3600000;
    // Writes that may hold or wait for the write turn: fewer than the HTTP node's four workers, so a
    // flood of writes leaves it answering other requests.
    static constexpr int kMaxWaitingWrites = 2;

    struct WriteTask {
        comm::WCSRegisters regs;
        int32_t result{kNoResult};
    };

    explicit WCSHandler(QString const& name = QString::fromLatin1(kName), WCSHandlerOptions options = {});
    ~WCSHandler() override;

    int initialize() override;
    void uninitialize() override {}
    // Sends value to every connection of work mode 2; 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long client) override;
    void on_status(comm::emNetStatus status, unsigned long client) override;

    // "update_regs"
    void UpdateRegs(std::map<std::string, int> const& regs);
    // "task_result"
    void UpdateTaskResult(int const& command, int const& result, std::string const& task_id);
    // "task_result_extra"
    void UpdateTaskResultExtra(int const& command, int const& result, std::string const& task_id,
                               VosVariant const& extra);
    // "get::modbus_regs"
    void GetModbusRegs(std::map<std::string, int, std::less<>>& regs);

    // Serves one register request (on the calling thread; a write waits for its tasks).
    void WCSRequest(comm::WCSRequest const& request);
    // Sends the one-member acknowledgement {word: true}.
    void Response(std::string const& word);

    int64_t writeTimeoutMs() const { return m_writeTimeoutMs; }
    // The result entry of a task id, if the table holds it (for status reports and tests).
    bool resultOf(std::string const& task_id, stTaskResultExtra& out) const;

private:
    void readRequest(comm::WCSRequest const& request);
    void writeRequest(comm::WCSRequest const& request);
    void onSignals(comm::WCSSignals const& flags);
    void onOrders(comm::WCSCommandRequests const& orders);
    void onResultQuery(comm::WCSCommandResults const& query);
    std::string nextTaskId();

    WCSHandlerOptions const m_options;
    int64_t m_writeTimeoutMs;

    mutable std::mutex m_regs_mutex;
    comm::WCSRegisters m_regs;  // guarded by m_regs_mutex

    std::mutex m_writeSerial;  // one write at a time
    std::atomic<int> m_writesWaiting{0};  // writes holding or waiting for m_writeSerial
    common::LogThrottle m_writeRefusals;  // lines of refused writes, at most one a second
    std::mutex m_write_mutex;
    std::condition_variable m_write_cv;
    std::map<std::string, WriteTask> m_write_tasks;  // guarded by m_write_mutex
    uint64_t m_lastTaskUs = 0;                       // guarded by m_write_mutex

    std::mutex m_signal_mutex;
    bool m_stop_button = false;  // guarded by m_signal_mutex
    bool m_collision = false;    // guarded by m_signal_mutex

    mutable std::mutex m_results_mutex;
    std::map<std::string, stTaskResultExtra> m_results;  // guarded by m_results_mutex
};
