// BarCodeScanner: the barcode scanner's trigger loop and code counts.
#include "yqCommunication/BarCodeScanner.h"

#include "yqCommon/ClassFactory.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/BarCodeScannerResult.h"
#include "yqCommunication/CommLog.h"
#include "yqFramework/ModuleFactories.h"

namespace {

// The creator ignores the name it is given, so a module made through it carries the constructor's
// default name.
struct BarCodeScannerRegister {
    static framework::ModuleImpl* creator(QString const& /*name*/) { return new BarCodeScanner(); }
};

common::ClassRegistrar<framework::MemModuleFactory> const s_barCodeScannerRegister(BarCodeScanner::kName,
                                                                                   &BarCodeScannerRegister::creator);

}  // namespace

// The length is given explicitly, making the trigger exactly three bytes. The hex escape ends at
// 1B because Z is not a hex digit.
std::string const BarCodeScanner::kTrigger("\x1BZ\r", 3);

BarCodeScanner::BarCodeScanner(QString const& name) : DataHandler(name) {
    register_interface("task", &BarCodeScanner::get_barCodeScanner_task, this);
}

BarCodeScanner::~BarCodeScanner() = default;

int BarCodeScanner::initialize() {
    getRobotType();
    return 0;
}

int BarCodeScanner::set_data(VosVariant const& value) { return send_data(value, ~0UL, comm::MODE_CLIENT); }

bool BarCodeScanner::scanning() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return is_scanning;
}

// Returns a copy made under the lock, so the caller can walk it while on_data goes on counting.
std::map<std::string, int32_t> BarCodeScanner::codes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return codes_map;
}

void BarCodeScanner::get_barCodeScanner_task(stTask const& task) {
    bool const simulated = m_robotType.find("ZZ") != std::string::npos;
    if (task.command == emDriverCommand::CMD_BarCodeScannerDetect) {
        {
            // The flag must be set before scan() sends the trigger: a code that arrives at once on
            // the connection's thread would otherwise be dropped by the is_scanning check in
            // on_data. The table is not cleared here, so a second start without a stop keeps the
            // counts so far.
            std::lock_guard<std::mutex> lock(m_lock);
            is_scanning = true;
        }
        if (!simulated) {
            logout(common::info, ",收到识别任务，开始循环执行");
            scan();
        }
        // Answers as soon as the loop is started, without waiting for a reading. The codes
        // themselves are reported by the stop task.
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"),
                                    static_cast<int>(emDriverCommand::CMD_BarCodeScannerDetect), 0, task.task_id);
    } else if (task.command == emDriverCommand::CMD_StopBarCodeScannerDetect) {
        barCodeScannerResult result;
        {
            // Turning the flag off, copying the table and emptying it form one step under the
            // lock. A reading on the other thread is thus either in this result or ignored, and
            // cannot slip into the next run's table.
            std::lock_guard<std::mutex> lock(m_lock);
            is_scanning = false;
            if (simulated) {
                codes_map["123456"] = 5;
                codes_map["123457"] = 1;
                codes_map["NG"] = 6;
            }
            result.codes = codes_map;
            codes_map.clear();
        }
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result_extra"),
                                    static_cast<int>(emDriverCommand::CMD_StopBarCodeScannerDetect), 0, task.task_id,
                                    VosVariant(result));
    }
}

void BarCodeScanner::on_data(VosVariant const& value, unsigned long /*id*/) {
    std::string code;
    if (!value.GetData(code)) return;
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), std::string("bar_code"), code);
    std::string line = "codesmap: ";
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!is_scanning) return;
        // The lookup comes before the size check, so known codes still count up when the table is
        // full. Three readings of one code store 0, then 1, then 2: the number is that of the
        // repeats.
        auto const found = codes_map.find(code);
        if (found != codes_map.end()) {
            ++found->second;
        } else if (codes_map.size() < kMaxCodes) {
            codes_map.emplace(code, 0);
        } else {
            full = true;
        }
        // The whole table goes into the line, so the line is rate-limited: the table grows with what the
        // scanner reads, and every read wrote it again.
        std::uint64_t held = 0;
        // full is tested first, so a refused code does not reach the limiter of the table line.
        if (!full && m_tableLog.pass(DataHandler::steadyMs(), held)) {
            for (auto const& [text, count] : codes_map) line += text + " " + std::to_string(count) + " ";
            line = common::LogThrottle::withHeld(line, held);
        } else {
            // An empty line is the sign, after the lock is released, that nothing is to be logged.
            line.clear();
        }
    }
    if (full) {
        std::string refused = "barcode table full (" + std::to_string(kMaxCodes) + " codes): a new code is not counted";
        if (comm::passLimited(m_fullLog, refused)) logout(common::warn, refused);
    }
    if (!line.empty()) logout(common::info, line);
    // Reached for refused codes too, so a full table does not end the loop. This call is what asks
    // for the next reading.
    scan();
}

void BarCodeScanner::scan() {
    std::string line = "barCodeScanner trig";  // one per code read: rate-limited
    if (comm::passLimited(m_trigLog, line)) logout(common::info, line);
    set_data(VosVariant(kTrigger));
}
