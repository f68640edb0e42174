#pragma once
// mulch::Mulch: the memory sampler module ("Mulch", library libyqMulch). A timer on the module's own
// worker thread reads the process's peak resident memory every listen_interval seconds; each time it
// has reached the next multiple of catch_interval megabytes, the allocator's heap-growth report goes
// to the next numbered file "<program folder>mulch<robot id>/mulch<n>.heap".
//
// The heap report comes from tcmalloc's MallocExtension, looked up at run time in the host process
// (yqRobot links tcmalloc, the other hosts do not): without it the module still samples and logs once
// that heap reports are unavailable. At most max_reports files are kept: writing one more removes the
// oldest. The report number and "Record: n" follow a written file only.
//
// Configuration: section "Mulch", code "Mulch": catch_interval (MB, default 20; negative: off),
// listen_interval (s, default 5), max_reports (default 100). Bus name "uuid"(std::string): the robot
// id that names the report folder; only letters, digits, '-' and '_' (at most 64 bytes) are taken.
//
// Threading: sampling steps run on the worker thread one at a time (or on a test's thread while the
// worker does not run); the robot id is guarded by id_mutex_; the report count is atomic for readers.
// Destruction stops the timer and the worker (a report in progress completes).

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "yqFramework/ModuleImpl.h"

class QThread;
class VosVariant;

namespace common {
namespace thread {
class Timer;
}
}  // namespace common

namespace mulch {

struct MulchParams {
    int catch_interval{20};
    int listen_interval{5};
    int max_reports{100};
};

// The parser of the code "Mulch": keys catch_interval, listen_interval and max_reports of the section
// "Mulch". A missing key, or a value that is no single text (a list), keeps the default; a text that is
// not a number gives 0; a number beyond the 32-bit range is held at its end. Always true.
bool parseMulchConfig(QString const& code, QMap<QString, QVariant> const& settings, VosVariant& out);

// The process's peak resident memory in kilobytes; false when it cannot be read.
using UsageReader = std::function<bool(long long& peak_kb)>;
// The allocator's heap-growth report; false when the process has no such allocator.
using HeapReportSource = std::function<bool(std::string& text)>;

// getrusage of the whole process.
bool ProcessPeakKb(long long& peak_kb);
// tcmalloc's MallocExtension::instance()->GetHeapGrowthStacks, found at run time.
bool AllocatorHeapGrowth(std::string& text);

// What tests replace; an empty member takes the default (ProcessPeakKb, AllocatorHeapGrowth, the
// program's folder, or the working folder without an application).
struct MulchHooks {
    UsageReader usage;
    HeapReportSource heap;
    std::string base_folder;  // ends with '/'
};

// True for a robot id that may name a folder: 1 to 64 bytes of letters, digits, '-' and '_'.
bool IsPlainRobotId(std::string const& id);

class Mulch : public framework::ModuleImpl {
public:
    explicit Mulch(QString const& name, MulchHooks hooks = MulchHooks());
    ~Mulch() override;

    // Reads the configuration and starts sampling unless catch_interval is negative; returns 0.
    int initialize() override;
    // Nothing: sampling goes on until the module is destroyed.
    void uninitialize() override;

    void SetUuid(std::string const& id);
    // Peak resident memory in MB (0 when unreadable), with its log line.
    long long GetUsage();
    // Writes the next report file.
    void CatchMemInfo();
    // One sampling step.
    void StartListen();

    int ReportCount() const { return report_count_.load(); }
    std::string ReportFolder() const;
    MulchParams Params() const;
    // True once the worker thread runs.
    bool Sampling() const;
    // The sampling timer's period in milliseconds; 0 before the timer exists.
    int ListenPeriodMs() const { return listen_period_ms_.load(); }

private:
    void Log(std::string const& text, int level = 1) const;

    MulchHooks hooks_;
    mutable std::mutex id_mutex_;
    std::string robot_id_{"0"};  // guarded by id_mutex_

    mutable std::mutex params_mutex_;
    MulchParams params_;  // guarded by params_mutex_

    // Worker thread (or a test's thread while it does not run) only.
    std::atomic<int> report_count_{0};
    std::deque<std::string> written_;
    bool unavailable_logged_{false};

    QThread* worker_{nullptr};
    common::thread::Timer* timer_{nullptr};
    std::atomic<int> listen_period_ms_{0};  // set once with timer_
};

}  // namespace mulch
