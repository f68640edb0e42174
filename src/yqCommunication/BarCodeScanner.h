#pragma once
// BarCodeScanner: the handler module "BarCodeScanner" of the barcode scanner link (protocol 13, no
// codec: the scanner's bytes arrive as text, the trigger ESC 'Z' CR goes out as text).
//
// Task 234 turns the scan loop on, triggers the scanner (not on a simulated robot, whose type holds
// "ZZ") and answers "task_result" (234, 0, id). Every text received goes to the data pool under
// "bar_code"; while the loop is on it is also counted (first reading 0, each later one +1) and the next
// trigger goes out. Task 235 turns the loop off and answers "task_result_extra" (235, 0, id, the table
// as a barCodeScannerResult; a simulated robot adds "123456" 5, "123457" 1 and "NG" 6), then empties
// the table. No timer: a scanner that stays silent gets no new trigger until the next start.
//
// Threading: tasks on the broadcaster's thread, on_data on the connection's thread; the loop flag and
// the table are guarded by m_lock, which no bus call or send holds.

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/DataHandler.h"

struct stTask;

class BarCodeScanner : public DataHandler {
public:
    static constexpr char const* kName = "BarCodeScanner";
    static std::string const kTrigger;  // ESC 'Z' CR
    // Distinct codes counted between a start and a stop; a new code beyond them is not counted (a warn
    // line, rate-limited), the codes already counted still are.
    static constexpr std::size_t kMaxCodes = 1000;

    explicit BarCodeScanner(QString const& name = QString::fromLatin1(kName));
    ~BarCodeScanner() override;

    int initialize() override;
    void uninitialize() override {}
    // To every client connection; 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long id) override;
    void on_status(comm::emNetStatus /*status*/, unsigned long /*id*/) override {}

    // "task"
    void get_barCodeScanner_task(stTask const& task);
    // Sends one trigger.
    void scan();

    bool scanning() const;
    std::map<std::string, int32_t> codes() const;

private:
    mutable std::mutex m_lock;
    bool is_scanning = false;                  // guarded by m_lock
    std::map<std::string, int32_t> codes_map;  // guarded by m_lock
    // The table line of each read and the full-table line, rate-limited (the first lines, then one
    // every few seconds with the count held back).
    common::LogThrottle m_tableLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
    common::LogThrottle m_fullLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
    common::LogThrottle m_trigLog{comm::kPeerLineIntervalMs, comm::kPeerLineBurst};
};
