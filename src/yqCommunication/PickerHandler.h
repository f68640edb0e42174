#pragma once
// PickerHandler: the handler module "PickerHandler" of the picker link (protocol 15, codec PickerCodec).
//
// Tasks ("local_task", commands 2101 to 2107) become picker requests sent to every client connection;
// the picker's responses become "task_result" of the task that caused the request; its reports fill the
// register tables ("update_regs", "set::data_pool") and the exception flags ("exception"); its own
// requests are answered: 202 with the last "loc_state" pose (203), 200 with a docking task 502 and a
// floor-tag reading (-x, 0, 0) for localization, answered 201.
//
// Sound behaviour beyond the plain protocol:
//  - sequence numbers strictly increase (wall-clock microseconds, bumped past the last one), so two
//    tasks in one microsecond never share a pending entry;
//  - a pending request that gets no response within the request time-out ([Picker] request_timeout,
//    seconds, default 60) ends with task result kResultTimedOut; a response after that is only logged.
//    Expiry is looked at on every received message, task and "loc_state" pose (no timer of its own);
//  - a pick or prepare task whose parameter text does not parse as its record, or holds a value outside
//    its bound (x and y within 1 km, angles within 360 degrees, heights and lift positions from 0 to
//    100 m, tray and type codes not negative), ends at once with kResultBadParams and sends nothing;
//  - a position request (200) moves the robot only while an inner or outer pick is pending and when x
//    is finite and within [Picker] max_position_offset metres (default 1.0); otherwise it is answered
//    201 with executionResult kRefused and a warn line, and no task or reading goes out.
//
// Threading: "local_task" runs on the broadcaster's thread, "loc_state" on the localization's,
// on_data on the connection's thread (one at a time). The pose has m_poseMutex, the pending table and
// the last sequence number m_pendingMutex; the register and exception tables and the version are
// touched only by on_data. No lock is held while the bus is called, except the pose mutex around the
// sending of a pose answer (the node's send does not call back into this handler).

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "yqCommunication/DataHandler.h"

struct stTask;
namespace algo {
struct RobotState;
}
namespace picker {
struct Request;
struct Response;
struct Report;
}  // namespace picker

// The settings of the picker link (configuration code "Picker", group [Picker]).
struct stPickerSettings {
    int request_timeout{60};          // seconds a request waits for its response
    double max_position_offset{1.0};  // metres a position request may ask for
};

struct PickerHandlerOptions {
    // Wall clock in microseconds since the epoch: sequence numbers and request time stamps.
    std::function<std::uint64_t()> wallUs;
    // Wall clock in milliseconds: floor-tag reading time stamps.
    std::function<std::uint64_t()> wallMs;
    // Monotonic milliseconds: the request time-out.
    std::function<std::int64_t()> steadyMs;
    // Negative: read from [Picker] in initialize().
    std::int64_t requestTimeoutMs = -1;
    double maxPositionOffset = -1.0;
};

class PickerHandler : public DataHandler {
public:
    static constexpr char const* kName = "PickerHandler";
    static constexpr int kResultTimedOut = -1;    // no response within the request time-out
    static constexpr int kResultBadParams = -2;   // the task's parameter text did not parse
    static constexpr std::uint32_t kRefused = 1;  // executionResult of a refused position request

    struct RobotTask {
        int msgType = 0;
        int command = 0;
        std::string task_id;
        std::int64_t sentMs = 0;  // monotonic time the request went out
    };

    explicit PickerHandler(QString const& name = QString::fromLatin1(kName), PickerHandlerOptions options = {});
    ~PickerHandler() override;

    int initialize() override;
    void uninitialize() override {}
    // A picker::Request or picker::Response to every client connection; 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long connection) override;
    void on_status(comm::emNetStatus /*status*/, unsigned long /*connection*/) override {}

    // "local_task"
    void get_pelmar_task(stTask const& task);
    // "loc_state"
    void update_loc_state(algo::RobotState const& state);
    // Ends every pending request older than the time-out with kResultTimedOut.
    void expirePending();

    // Publishes the register tables, the exception flags and the version (see the header comment).
    void pubRobotInfo() const;

    std::int64_t requestTimeoutMs() const { return m_requestTimeoutMs; }
    double maxPositionOffset() const { return m_maxPositionOffset; }
    std::size_t pendingCount() const;

private:
    void onReport(picker::Report const& report);
    void onResponse(picker::Response const& response);
    void onRequest(picker::Request const& request);
    void answerPosition(picker::Request const& request);
    bool pickPending() const;
    void ExtractState(int reg, double value);
    void ExtractState(int reg, int state, int exceptionCode, int faultValue);
    static bool AbnormalState(int state);
    void convertRegValueFromRadToDeg(int reg);
    std::uint64_t nextSeqNum();

    PickerHandlerOptions const m_options;
    std::int64_t m_requestTimeoutMs;
    double m_maxPositionOffset;

    std::map<std::string, int> m_intRegs;      // on_data only
    std::map<std::string, double> m_realRegs;  // on_data only
    std::map<int, int> m_exceptionFlags;       // on_data only
    std::string m_version;                     // on_data only

    mutable std::mutex m_pendingMutex;
    std::map<std::uint64_t, RobotTask> m_pending;  // guarded by m_pendingMutex
    std::uint64_t m_lastSeq = 0;                   // guarded by m_pendingMutex

    mutable std::mutex m_poseMutex;
    double m_x = 0.0;  // guarded by m_poseMutex
    double m_y = 0.0;
    double m_theta = 0.0;
};
