// The memory sampler: configuration, sampling steps and heap reports.
#include "yqMulch/Mulch.h"

#include <QMetaObject>
#include <QThread>

#include <dlfcn.h>
#include <gperftools/malloc_extension.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/log_level.h"
#include "yqCommon/thread/Timer.h"

namespace mulch {
namespace {

// Also the length to which SetUuid cuts a refused id in its warning.
constexpr std::size_t kMulchMaxIdBytes = 64;

// One key of the "Mulch" section as an int: see parseMulchConfig.
int mulchIntOf(QMap<QString, QVariant> const& section, char const* key, int fallback) {
    auto it = section.constFind(QLatin1String(key));
    if (it == section.constEnd()) return fallback;
    QVariant const& value = it.value();
    // A list (a value with commas) cannot become one integer at all.
    if (value.type() == QVariant::StringList || value.type() == QVariant::List || !value.canConvert<QString>()) {
        return fallback;
    }
    bool ok = false;
    qlonglong const number = value.toString().trimmed().toLongLong(&ok);
    if (!ok) {
        // A number too long for 64 bits still is a number: hold it at the end of its sign.
        QString const text = value.toString().trimmed();
        bool digits = !text.isEmpty();
        for (int i = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0; i < text.size();
             ++i) {
            digits = digits && text[i].isDigit();
        }
        // A lone sign gets through the loop untested, so the length check sends it to 0. A single
        // digit has already been parsed above.
        if (digits && text.size() > 1) return text.startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
        return 0;
    }
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

}  // namespace

bool parseMulchConfig(QString const& code, QMap<QString, QVariant> const& settings, VosVariant& out) {
    (void)code;
    QMap<QString, QVariant> const group = common::getConfigs(QStringLiteral("Mulch"), settings);
    // Without the section this map is empty, and each key keeps the default that MulchParams gives
    // it.
    QMap<QString, QVariant> const section = group.value(QStringLiteral("Mulch")).toMap();
    MulchParams params;
    params.catch_interval = mulchIntOf(section, "catch_interval", params.catch_interval);
    params.listen_interval = mulchIntOf(section, "listen_interval", params.listen_interval);
    params.max_reports = mulchIntOf(section, "max_reports", params.max_reports);
    out = VosVariant(params);
    return true;
}

bool ProcessPeakKb(long long& peak_kb) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    // The highest resident size so far, in kilobytes on Linux. It does not fall when memory is
    // freed.
    peak_kb = usage.ru_maxrss;
    return true;
}

bool AllocatorHeapGrowth(std::string& text) {
    // Looked up at run time rather than linked: only yqRobot carries tcmalloc, and the module must load
    // in every host.
    using InstanceFn = MallocExtension* (*)();
    // The mangled name of MallocExtension::instance(). The compiler cannot check this string, so
    // it has to match the symbol the library exports.
    void* const symbol = dlsym(RTLD_DEFAULT, "_ZN15MallocExtension8instanceEv");
    if (symbol == nullptr) return false;
    MallocExtension* const extension = reinterpret_cast<InstanceFn>(symbol)();
    if (extension == nullptr) return false;
    // A virtual method in gperftools, so the call goes through the object and needs no linked
    // symbol either.
    extension->GetHeapGrowthStacks(&text);
    return true;
}

// The id becomes part of a folder name, so '/' and '.' are refused: "../x" cannot lead out of the
// base folder.
bool IsPlainRobotId(std::string const& id) {
    if (id.empty() || id.size() > kMulchMaxIdBytes) return false;
    for (char const c : id) {
        bool const plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

Mulch::Mulch(QString const& name, MulchHooks hooks) : framework::ModuleImpl(name), hooks_(std::move(hooks)) {
    // Hooks the caller leaves empty fall back to the real process measurements.
    if (!hooks_.usage) hooks_.usage = &ProcessPeakKb;
    if (!hooks_.heap) hooks_.heap = &AllocatorHeapGrowth;
    if (hooks_.base_folder.empty()) hooks_.base_folder = common::programFolder();
    if (hooks_.base_folder.empty()) hooks_.base_folder = "./";
    // ReportFolder() appends its name directly, so "/data" has to become "/data/". The "./" above
    // also ensures that back() is not called on an empty string.
    if (hooks_.base_folder.back() != '/') hooks_.base_folder += '/';
    common::ConfigReader::instance().registerParser(QStringLiteral("Mulch"), &parseMulchConfig);
    register_interface("uuid", &Mulch::SetUuid, this);
    // Created here but started only in initialize(), so Sampling() and the destructor can use the
    // pointer without a null test.
    worker_ = new QThread();
    worker_->setObjectName(QStringLiteral("Mulch"));
}

Mulch::~Mulch() {
    // The timer goes before the thread, because the blocking call needs the worker's event loop to
    // run the deletion. For the same reason the destructor must not run on the worker thread: it
    // would wait for itself.
    if (timer_ != nullptr) {
        common::thread::Timer* const timer = timer_;
        timer_ = nullptr;
        if (worker_->isRunning()) {
            // Deleted on its own thread, after a step in progress.
            QMetaObject::invokeMethod(
                timer, [timer] { delete timer; }, Qt::BlockingQueuedConnection);
        } else {
            delete timer;
        }
    }
    // Qt aborts the program when a running QThread is destroyed, so wait() has to come before the
    // delete. On a thread that was never started both calls return at once.
    worker_->quit();
    worker_->wait();
    delete worker_;
}

void Mulch::Log(std::string const& text, int level) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Mulch"),
                                       static_cast<common::LogLevel>(level), text);
}

int Mulch::initialize() {
    MulchParams params;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Mulch"), params);
    {
        // The sampling steps read these values through Params() on the worker thread.
        std::lock_guard<std::mutex> lock(params_mutex_);
        params_ = params;
    }
    std::string const line = "catch_interval: " + std::to_string(params.catch_interval) +
                             ", listen_interval: " + std::to_string(params.listen_interval);
    std::cout << line << std::endl;
    Log(line);
    // A negative catch_interval leaves sampling off, and the call still reports success.
    if (params.catch_interval < 0) return 0;
    // A repeated call keeps the existing timer and its period. New catch_interval and max_reports
    // values do take effect, since the steps read them afresh.
    if (timer_ == nullptr) {
        // A period of 0 (what an empty text or one that is no number reads as) would sample without
        // pause and flood the log: the default is used instead. A negative period makes a timer that
        // never fires; a huge one is held at the largest int.
        int listen_interval = params.listen_interval;
        if (listen_interval == 0) {
            listen_interval = MulchParams().listen_interval;
            Log("Mulch: listen_interval 0 is under 1 s; sampling every " + std::to_string(listen_interval) +
                    " s instead",
                common::warn);
        }
        // Multiplied in 64 bits: 3000000 s is 3000000000 ms, which is over INT_MAX and is held
        // there.
        long long const period = static_cast<long long>(listen_interval) * 1000;
        int const period_ms = period > INT_MAX ? INT_MAX : static_cast<int>(period);
        listen_period_ms_ = period_ms;
        timer_ = new common::thread::Timer([this] { StartListen(); }, period_ms);
        timer_->moveToThread(worker_);
        worker_->start();
        // Qt timers must be started on the thread they live in, so the call is queued to the
        // worker after the move. The method is found by name at run time, so it must stay
        // invokable through Qt's meta-object system.
        QMetaObject::invokeMethod(timer_, "start", Qt::QueuedConnection);
    } else if (!worker_->isRunning()) {
        worker_->start();
    }
    return 0;
}

// Sampling goes on after this call; the destructor stops the timer and the thread.
void Mulch::uninitialize() {}

void Mulch::SetUuid(std::string const& id) {
    if (!IsPlainRobotId(id)) {
        Log("Mulch: the robot id \"" + id.substr(0, kMulchMaxIdBytes) +
                "\" cannot name a report folder (letters, digits, '-' and '_', at most 64 bytes); reports stay in " +
                ReportFolder(),
            common::warn);
        return;
    }
    // Locked only here, because the warning above calls ReportFolder(), which takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(id_mutex_);
    robot_id_ = id;
}

std::string Mulch::ReportFolder() const {
    std::lock_guard<std::mutex> lock(id_mutex_);
    // Base "/opt/app/" and id "r7" give "/opt/app/mulchr7/"; an empty id gives "/opt/app/mulch/".
    return hooks_.base_folder + "mulch" + robot_id_ + "/";
}

MulchParams Mulch::Params() const {
    std::lock_guard<std::mutex> lock(params_mutex_);
    return params_;
}

// Tells whether the thread runs, not whether the timer fires: a negative period still counts as
// sampling.
bool Mulch::Sampling() const { return worker_->isRunning(); }

long long Mulch::GetUsage() {
    long long peak_kb = 0;
    if (!hooks_.usage(peak_kb)) {
        Log("无法获取内存使用情况");
        return 0;
    }
    long long const mb = peak_kb / 1024;
    Log("程序运行时的内存使用情况: " + std::to_string(mb) + " M");
    return mb;
}

// Writes at most one report per step, with a threshold that rises by catch_interval for each
// report written. With an interval of 100 and a peak of 350 M, counting from 0, four steps write
// reports 0 to 3 and the next one waits for 400 M. An interval of 0 writes a report at each step.
void Mulch::StartListen() {
    long long const use = GetUsage();
    int const step = Params().catch_interval;
    // 64-bit product: a huge step must not wrap into a small threshold.
    if (use >= static_cast<long long>(report_count_.load()) * step) CatchMemInfo();
}

void Mulch::CatchMemInfo() {
    std::string text;
    if (!hooks_.heap(text)) {
        // The allocator would be missing at each later step too, so the warning is given once.
        if (!unavailable_logged_) {
            unavailable_logged_ = true;
            Log("Mulch: heap reports are unavailable: the process does not use the tcmalloc allocator", common::warn);
        }
        return;
    }
    // Taken once, so that the folder created and the file path agree even if SetUuid changes the
    // id meanwhile.
    std::string const folder = ReportFolder();
    int const count = report_count_.load();
    std::string const path = folder + "mulch" + std::to_string(count) + ".heap";
    std::error_code error;
    // A failure is not acted on here: opening the file then fails, and the message is added to
    // that log line.
    std::filesystem::create_directories(folder, error);
    {
        std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // True after a failed open as well as a write error. The count stays as it was, so the
        // next report attempt uses the same number.
        if (!out) {
            Log("Mulch: cannot write the heap report " + path + (error ? ": " + error.message() : std::string()),
                common::error);
            return;
        }
    }
    Log("Record: " + std::to_string(count));
    report_count_.store(count + 1);
    written_.push_back(path);
    // At least one report is kept. A limit of 0 would delete the file just written, and a negative
    // one would turn into a huge size and delete nothing.
    int const keep = std::max(1, Params().max_reports);
    // With a limit of 3, writing report 3 removes report 0. Only paths queued by this object are
    // deleted, and one that cannot be removed still leaves the queue.
    while (written_.size() > static_cast<std::size_t>(keep)) {
        std::filesystem::remove(written_.front(), error);
        written_.pop_front();
    }
}

}  // namespace mulch
