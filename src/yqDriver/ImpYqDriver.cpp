/*
 * Connects the module framework to a device link run by a worker thread. The constructor registers
 * the configuration parser and the message handlers; initialize() then reads the configuration and
 * starts a worker from its first entry. A handler fetches the current link for each message and
 * sends nothing to the device while there is none. The location status, kept in an atomic flag,
 * decides whether poses go out. Scans and IMU samples can also feed an optional laser odometry
 * check, whose results are called back into the framework.
 */
#include "yqDriver/ImpYqDriver.h"

#include <QMetaType>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "algo/foundation/laser_item.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/YqImuData.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqDriver/DriverConfig.h"

// Lets a task be carried inside a QVariant, as UpdateTask does. The macro has to stand outside any
// namespace and before the first QVariant::fromValue on the type.
Q_DECLARE_METATYPE(stTask)

namespace {

constexpr int kDriverFamilyFirst = 200;
constexpr int kDriverFamilyLast = 399;
constexpr int kDriverFamilyExtra = 1598;

}  // namespace

// Only registers and prepares; no worker exists until initialize() runs, so messages arriving
// before that find no link.
ImpYqDriver::ImpYqDriver(QString const& name, driver::DriverThreadOptions options)
    : framework::ModuleImpl(name), m_options(std::move(options)) {
    common::ConfigReader::instance().registerParser(name, driver::ParseDriverConfig);
    std::printf("driver start\n");
    std::fflush(stdout);
    qRegisterMetaType<QMap<int, QVariant>>("QIVariantMap");
    register_interface("device_data", &ImpYqDriver::SendDataToDevice, this);
    register_interface("task", &ImpYqDriver::UpdateTask, this);
    register_interface("task_result_extra", &ImpYqDriver::UpdateTaskResultExtra, this);
    register_interface("loc_state", &ImpYqDriver::send_current_state, this);
    register_interface("exception", &ImpYqDriver::OnException, this);
    register_interface("location_flag", &ImpYqDriver::update_location_flag, this);
    register_interface("laser", &ImpYqDriver::UpdateLaser, this);
    register_interface("IMU", &ImpYqDriver::UpdateIMU, this);
    register_interface("set::data_pool", &ImpYqDriver::UpdateDataPool, this);
    register_interface("Enable_Odom_Warn", &ImpYqDriver::UpdateOdomWarn, this);
    // Without a matcher factory m_laserOdom stays null, and the scan and IMU handlers test for
    // that. The log callback captures `this`, so the check must not outlive the module that owns
    // it.
    if (m_options.laserOdomMatcher) {
        m_laserOdom = std::make_unique<driver::LaserOdomCheck>(
            m_options.laserOdomMatcher(),
            [](algo::RobotState const& state) {
                framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), std::string("Odometry"));
                framework::ModuleImpl::call(YQ_SENDER, "odometry", state);
            },
            [this](common::LogLevel level, std::string const& text) { Log(level, text); },
            [] { return static_cast<std::int64_t>(common::get_cur_ts()); });
    }
}

ImpYqDriver::~ImpYqDriver() {
    // A host that did not call uninitialize() still gets its worker stopped before the module goes.
    uninitialize();
}

// Can be called again: the previous worker is ended before a new one is made. An empty
// configuration starts no worker and still returns 0.
int ImpYqDriver::initialize() {
    common::ConfigReader::instance().getConfigByCode(name(), m_params);
    uninitialize();
    if (!m_params.empty()) {
        auto worker = std::make_shared<driver::DriverThread>(m_params.front(), m_options);
        {
            // The worker is stored before Begin(), so handlers can reach it as soon as it runs.
            // Begin() itself is called outside the lock, so link() does not wait for the start.
            std::lock_guard<std::mutex> lock(m_workerMutex);
            m_worker = worker;
        }
        worker->Begin();
    }
    return 0;
}

// The pointer is copied under the lock and End() runs outside it, so handlers calling link() are
// not held up during the stop. m_worker is kept afterwards, so End() can be called more than once
// on the same worker, for example by a host's call and then by the destructor.
void ImpYqDriver::uninitialize() {
    std::shared_ptr<driver::DriverThread> worker;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        worker = m_worker;
    }
    if (worker) worker->End();
}

// Returns shared ownership, so the link a handler holds stays alive after the lock is released,
// even if initialize() replaces the worker meanwhile.
std::shared_ptr<driver::DeviceMaster> ImpYqDriver::link() const {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return m_worker ? m_worker->link() : nullptr;
}

void ImpYqDriver::Log(common::LogLevel level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("driver"),
                                       level, text);
}

// The lock is held during the send, so device data goes out one map at a time, tasks from
// UpdateTask included. Code holding m_workerMutex must not call this, because link() takes that
// mutex.
void ImpYqDriver::SendDataToDevice(std::string const& /*name*/, QMap<int, QVariant> const& map) {
    std::lock_guard<std::mutex> lock(m_deviceDataMutex);
    if (auto const link = this->link()) link->SendData2Device(QString(), map);
}

// Takes only this driver's commands: 200, 399 and 1598 pass, 400 is ignored. The task travels as
// the single entry under key 0.
void ImpYqDriver::UpdateTask(stTask const& task) {
    bool const driverFamily =
        (task.command >= kDriverFamilyFirst && task.command <= kDriverFamilyLast) || task.command == kDriverFamilyExtra;
    if (!driverFamily) return;
    // A function-local static runs the registration once, on the first driver task, even when
    // several threads arrive together.
    static int const registered = qRegisterMetaType<stTask>("stTask");
    (void)registered;
    QMap<int, QVariant> map;
    map.insert(0, QVariant::fromValue(task));
    SendDataToDevice(std::string(), map);
}

void ImpYqDriver::UpdateTaskResultExtra(int command, int status, std::string const& taskId, VosVariant const& values) {
    auto const link = this->link();
    if (!link) return;
    std::vector<float> list;
    // A failed conversion may leave values behind, so the list is emptied. The result is still
    // sent, with no values.
    if (!values.GetData(list)) list.clear();
    link->parseSendTopCameraCalibrationResult(command, status, taskId, list);
}

void ImpYqDriver::send_current_state(algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(m_poseMutex);
    auto const link = this->link();
    if (!link) return;
    // Read once, so the logged value and the decision below agree even if update_location_flag
    // changes the flag in between. The status result goes out in either case, the pose only when
    // located.
    bool const located = m_bLocationSuccess.load();
    Log(common::info, std::string("now m_bLocationSuccess: ") + (located ? "1" : "0"));
    link->OnLocationStatusResult();
    if (located) link->SendPose(state);
    std::ostringstream line;
    line << "Get SendPose: x" << state.x << " y:" << state.y << " theta:" << state.theta;
    Log(common::info, line.str());
}

void ImpYqDriver::OnException(int code, int level) {
    auto const link = this->link();
    if (!link) return;
    // Pairs not listed leave this null and send nothing. Level 0 of codes 16 and 310 gives the
    // same "0", so the receiver cannot tell which of them ended; code 4 has no such message.
    char const* text = nullptr;
    if (code == 16 && level == 1) text = "1";
    if (code == 16 && level == 0) text = "0";
    if (code == 310 && level == 1) text = "2";
    if (code == 310 && level == 0) text = "0";
    if (code == 4 && level == 2) text = "3";
    if (text != nullptr) link->SendErrModule(QString::fromLatin1(text));
}

void ImpYqDriver::update_location_flag(common::emLocationStatus status) {
    std::lock_guard<std::mutex> lock(m_locationFlagMutex);
    Log(common::info, "update_location_flag: " + std::to_string(static_cast<int>(status)));
    bool const located = status == common::LOCATED;
    // Stored before the link is looked up, so the status is remembered without a link and applies
    // to poses once one exists.
    m_bLocationSuccess = located;
    auto const link = this->link();
    if (located && link) ++link->loc_flag_count_;
    if (link) link->OnLocationStatus(located);
}

void ImpYqDriver::UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan) {
    if (!m_params.empty() && m_params.front().sendLaser) {
        if (auto const link = this->link()) link->sendLaserScan(scan);
    }
    Log(common::info, "Send laser data ==");
    // The odometry check does not depend on sendLaser or on a link; it needs a scan, a matcher and
    // odomType 6 in the first configuration entry.
    if (scan && m_laserOdom && !m_params.empty() && m_params.front().odomType == 6)
        m_laserOdom->onScan(*scan, m_params.front().disThre);
}

void ImpYqDriver::UpdateIMU(YqImuData const& sample) {
    std::lock_guard<std::mutex> lock(m_imuMutex);
    if (auto const link = this->link()) link->SendIMUData(sample);
    // Samples are added whatever odomType is, unlike scans, and also when no link exists.
    if (m_laserOdom) m_laserOdom->addImu(sample.b2, static_cast<std::int64_t>(sample.t1));
}

void ImpYqDriver::UpdateDataPool(std::string const& key, std::string const& value) {
    std::lock_guard<std::mutex> lock(m_dataPoolMutex);
    auto const link = this->link();
    if (!link) return;
    if (key == "mapping") {
        // Values other than "1" and "0" are ignored without a message.
        if (value == "1") link->parseSendMappingResult(true);
        if (value == "0") link->parseSendMappingResult(false);
    } else if (key == "mapping_progress") {
        char const* begin = value.c_str();
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise
        // reject a good number. "42%" is read as 42, since only text without leading digits leaves
        // end at begin. The INT32 bounds matter where long has 64 bits.
        errno = 0;
        long const progress = std::strtol(begin, &end, 10);
        if (end == begin || errno == ERANGE || progress < INT32_MIN || progress > INT32_MAX) {
            Log(common::warn, "mapping_progress \"" + value + "\" is not a decimal integer: ignored");
            return;
        }
        link->SendMappingProgress(static_cast<int>(progress));
    }
}

void ImpYqDriver::UpdateOdomWarn(bool enable) { m_odomWarn = !enable; }
