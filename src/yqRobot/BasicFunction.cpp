/*
 * Hosts the robot's base services in one framework module: maps, speed control, status collection,
 * and the watchdog and USB watch. The constructor wires everything, starts three threads and
 * registers the interfaces; initialize() then reads the configuration, and all_module_ready()
 * announces the robot's id and shape and queues the first map load. From then on process() drives
 * the map cycle and the checks on the cycle thread, while the server map check runs on a thread of
 * its own. Map requests and the latest pose pass through objects shared with MapServices, and the
 * destructor ends the threads before it deletes what they use.
 */
#include "yqRobot/BasicFunction.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <map>

#include "algo/foundation/grid_map.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/log_level.h"
#include "yqCommon/thread/Timer.h"
#include "yqFramework/ResourceManager.h"
#include "yqRobot/MiddleControllerConfig.h"

namespace application {
namespace {

// Sends the line to the Logger module over the bus, in the category "Platform".
void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

// Keeps empty fields, so positions stay fixed: "AB--2" gives "AB", "" and "2", and an empty text
// gives one empty field.
std::vector<std::string> splitDash(std::string const& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t const dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return fields;
}

// A robot type may have fewer fields than are asked for; the empty string then simply matches none
// of the codes compared with it.
std::string field(std::vector<std::string> const& fields, size_t i) { return i < fields.size() ? fields[i] : std::string(); }

}  // namespace

// Builds the helpers, wires the timers to their threads, starts the threads and last registers the
// interfaces.
BasicFunction::BasicFunction(QString const& name) : framework::ModuleImpl(name), checks_(watchdog_) {
    // Must exist before the threads start, because process() and get_server_map() use maps_
    // without a null check. The callback lets the map services report exceptions straight to the
    // collector.
    maps_ = std::make_unique<MapServices>(config_, current_map_, map_changes_, latest_pose_,
                                          [this](int code, int level) { collector_.update_exceptions(code, level); });
    cycle_timer_ = new common::thread::Timer([this]() { process(); }, 100);
    server_map_timer_ = new common::thread::Timer([this]() { get_server_map(); }, 60000);

    cycle_thread_ = new QThread();
    download_thread_ = new QThread();
    update_thread_ = new QThread();
    cycle_thread_->setObjectName(QStringLiteral("BasicFunction"));
    download_thread_->setObjectName(QStringLiteral("MapDownload"));
    update_thread_->setObjectName(QStringLiteral("UpdateTime"));

    // Moving a timer makes its queued start run on the new thread. Qt moves only objects without a
    // parent, so nothing deletes the timers automatically and the destructor has to.
    cycle_timer_->moveToThread(cycle_thread_);
    server_map_timer_->moveToThread(update_thread_);
    QObject::connect(cycle_thread_, &QThread::started, cycle_timer_, &common::thread::Timer::start, Qt::QueuedConnection);
    // The download thread's start gives the signal, but the queued call is delivered on the thread
    // the timer lives in, so get_server_map() runs on update_thread_.
    QObject::connect(download_thread_, &QThread::started, server_map_timer_, &common::thread::Timer::start,
                     Qt::QueuedConnection);
    // Timers are stopped on their own threads as those end, so that destruction never touches a running
    // timer from another thread.
    // The release store pairs with the destructor's acquire load: what the thread did last is seen
    // by the thread that deletes its objects (also by tools that cannot see QThread::wait()).
    QObject::connect(
        cycle_thread_, &QThread::finished, cycle_thread_,
        [this]() {
            // Runs on the ending cycle thread itself because the connection is direct; a queued
            // one would go to the thread that owns the QThread object. speed_ and collector_ were
            // started by process() on this same thread and are stopped here for that reason.
            cycle_timer_->stop();
            speed_.stop();
            collector_.stop();
            threads_done_.fetch_add(1, std::memory_order_release);
        },
        Qt::DirectConnection);
    QObject::connect(
        update_thread_, &QThread::finished, update_thread_,
        [this]() {
            server_map_timer_->stop();
            threads_done_.fetch_add(1, std::memory_order_release);
        },
        Qt::DirectConnection);
    QObject::connect(
        download_thread_, &QThread::finished, download_thread_,
        [this]() { threads_done_.fetch_add(1, std::memory_order_release); }, Qt::DirectConnection);

    // Started only after the connections above are made, since a started signal sent earlier would
    // be lost and the timers would never run.
    update_thread_->start();
    download_thread_->start();
    cycle_thread_->start();

    register_interface("add_to_usb_watcher", &BasicFunction::add_to_usb_watcher, this);
    register_interface("add_to_watcher", &BasicFunction::add_to_watcher, this);
    register_interface("remove_from_watcher", &BasicFunction::remove_from_watcher, this);
    register_interface("feed_dog", &BasicFunction::feed_dog, this);
    register_interface("loaded", &BasicFunction::all_module_ready, this);
    register_interface("task", &BasicFunction::set_task, this);
    register_interface("jump_task", &BasicFunction::update_jump_task, this);

    using tools::DataCollector;
    using tools::SpeedControl;
    // "task" is registered twice, here for the speed control and above for set_task(), which
    // serves the maps. "loc_state" below is likewise registered for both the collector and this
    // module.
    register_interface("task", &SpeedControl::set_task, &speed_);
    register_interface("reset_button_press", &SpeedControl::set_reset_button_status, &speed_);
    if (s_res_mgr.add_resource("expected_speed", 1) == 0) {
        register_interface("expected_speed", &SpeedControl::set_expected_speed, &speed_);
    }
    if (s_res_mgr.add_resource("exception_level", 1) == 0) {
        register_interface("exception_level", &SpeedControl::set_exception_level, &speed_);
    }
    register_interface("steering_wheel_speed", &SpeedControl::update_steering_wheel_speed, &speed_);

    register_interface("battery", &DataCollector::update_battery, &collector_);
    register_interface("lift_status", &DataCollector::update_lift_status, &collector_);
    register_interface("robot_mode", &DataCollector::update_robot_mode, &collector_);
    register_interface("digital_status", &DataCollector::update_digital_status, &collector_);
    register_interface("heading_spot", &DataCollector::update_heading_spot, &collector_);
    register_interface("shut_down", &DataCollector::update_shut_down, &collector_);
    register_interface("loc_state", &DataCollector::update_loc_state, &collector_);
    register_interface("loc_state", &BasicFunction::update_loc_state, this);
    register_interface("exception", &DataCollector::update_exceptions, &collector_);
    register_interface("exception_latch", &DataCollector::UpdateLatchExceptions, &collector_);
    register_interface("location_flag", &DataCollector::update_location_flag, &collector_);
    register_interface("uuid", &DataCollector::update_uuid, &collector_);
    register_interface("get::uuid", &DataCollector::get_uuid, &collector_);
    register_interface("get::mac", &DataCollector::get_mac, &collector_);
    register_interface("robot_inactive", &DataCollector::update_robot_inactive, &collector_);
    register_interface("set::robot_hard_inactive", &DataCollector::set_robot_hard_inactive, &collector_);
    register_interface("get::robot_hard_inactive", &DataCollector::get_robot_hard_inactive, &collector_);
    register_interface("set::shape", &DataCollector::update_robot_shape, &collector_);
    register_interface("get::shape", &DataCollector::get_robot_shape, &collector_);
    register_interface("set::data_pool", &DataCollector::update_data_pool, &collector_);
    register_interface("get::data_pool", &DataCollector::get_data_pool, &collector_);
    register_interface("fsm_state", &DataCollector::set_state, &collector_);
    register_interface("turn_info", &DataCollector::update_turn_info, &collector_);
    register_interface("audio_led_control", &DataCollector::update_audio_led_control, &collector_);
    register_interface("get::exception_map", &DataCollector::get_exception_map, &collector_);
    register_interface("get_exception_map_and_level", &DataCollector::get_exception_map_and_level, &collector_);
}

// Order matters: the USB watch stops, the threads end, and only then are the timers and thread
// objects deleted.
BasicFunction::~BasicFunction() {
    // All three are told to quit before any is waited for, so they wind down side by side and the
    // wait is as long as the slowest, not the sum.
    usb_.StopWatch();
    // A cycle that is running (writing a file, calling the bus) is let finish rather than cut off.
    for (QThread* thread : {cycle_thread_, download_thread_, update_thread_}) thread->quit();
    for (QThread* thread : {cycle_thread_, download_thread_, update_thread_}) thread->wait();
    while (threads_done_.load(std::memory_order_acquire) < 3) QThread::yieldCurrentThread();
    // By now each finished handler has counted itself, so no thread can still be using its timer.
    delete cycle_timer_;
    delete server_map_timer_;
    delete cycle_thread_;
    delete download_thread_;
    delete update_thread_;
}

framework::ModuleImpl* BasicFunction::create_resident() { return new BasicFunction(QStringLiteral("BasicFunction")); }

// The id becomes the last part of a path that resetDownloadFolder() deletes with all its contents,
// so it must name exactly one folder. ".." would lead up to .yq_update itself, and a slash could
// lead elsewhere. With home "/home/r" the id "a7" gives "/home/r/.yq_update/map/a7"; a refused id
// gives an empty string.
QString BasicFunction::downloadFolderFor(QString const& home, std::string const& uuid) {
    if (uuid.empty() || uuid == "." || uuid == "..") return QString();
    // Read as unsigned, so that the bytes of non-ASCII UTF-8 characters, 0x80 and above, are not
    // negative and do not fall under the control character test.
    for (unsigned char c : uuid) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return QString();
    }
    return home + QStringLiteral("/.yq_update/map/") + QString::fromUtf8(uuid.c_str());
}

// Leaves an empty folder at this path, whatever stood there before.
bool BasicFunction::resetDownloadFolder(QString const& folder) {
    QFileInfo const info(folder);
    // Asked first because isDir() follows links: a link to a folder would otherwise have the
    // contents of its target removed.
    if (info.isSymLink()) {
        QFile::remove(folder);  // the link only, never what it points to
    } else if (info.isDir()) {
        QDir(folder).removeRecursively();
    } else if (info.exists()) {
        QFile::remove(folder);
    }
    return QDir().mkpath(folder);
}

// Whole fields are compared. "MK-1" matches by its first field and "AB-1-2-L" by its fourth, while
// "MK2-1" matches neither.
bool BasicFunction::isDangerType(std::string const& robotType) {
    std::vector<std::string> const fields = splitDash(robotType);
    return field(fields, 0) == "MK" || field(fields, 3) == "L";
}

// Reads the configuration and passes it on to the helpers. Trouble with the download folder is
// only logged; startup goes on and 0 is returned in any case.
int BasicFunction::initialize() {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.getConfigByCode(QStringLiteral("Base"), config_);
    // Before any map is read: every module of this process loads its maps under the one budget.
    algo::setMapMemoryBudget(static_cast<std::uint64_t>(config_.map_memory_mb) << 20);
    log(common::info, "map memory budget: " + std::to_string(config_.map_memory_mb) + " MiB per map");
    controller::registerFleetConfigParsers();
    reader.getConfigByCode(QStringLiteral("MiddleController"), middle_);
    reader.getConfigByCode(QStringLiteral("Ability"), ability_);

    if (ability_.open_usb_watch_dog) usb_.StartWatch();

    if (!config_.log_config_path.empty()) {
        std::string path = config_.log_config_path;
        call(YQ_SENDER, "log_params_path", path);
    }

    // An empty result means the id was refused. It must not reach resetDownloadFolder(), and the
    // test below sees to that.
    download_folder_ = downloadFolderFor(QDir::homePath(), config_.uuid);
    if (download_folder_.isEmpty()) {
        log(common::error, "robot id \"" + config_.uuid + "\" cannot name a map download folder; nothing is removed");
    } else if (!resetDownloadFolder(download_folder_)) {
        log(common::info, "地图下载路径创建失败");
    }

    maps_->configure(config_, middle_, download_folder_);

    bool const danger = isDangerType(config_.robot_type);
    collector_.setDangerType(danger);
    log(common::info, "robottype: " + config_.robot_type + ", danger type: " + (danger ? "1" : "0"));

    // Vision-map update: MapServices::configure() above has set up the updater for this folder.
    std::string const vision = field(splitDash(config_.robot_type), 4);
    // Both a fifth field starting with "V" and a folder in the map path are needed. Type
    // "AB-1-2-L-V1" with the map path "/data/maps/site.map" gives "/data/maps/vismap"; otherwise
    // the folder is cleared, which also drops a value from an earlier call.
    size_t const slash = config_.map_path.rfind('/');
    if (!vision.empty() && vision[0] == 'V' && slash != std::string::npos) {
        vision_map_folder_ = QString::fromStdString(config_.map_path.substr(0, slash + 1) + "vismap");
        log(common::info, "启用视觉地图自动更新");
    } else {
        vision_map_folder_.clear();
    }
    return 0;
}

void BasicFunction::all_module_ready(int /*value*/) {
    std::string uuid = config_.uuid;
    call(YQ_SENDER, "uuid", uuid);
    algo::RobotShapeRect shape = config_.shape;
    call(YQ_SENDER, "set::shape", shape);
    // The shelf is announced only together with a material status above 0; without one, a
    // configured shelf is not sent.
    if (config_.material_status > 0) {
        int status = config_.material_status;
        int direction = config_.material_direction;
        call(YQ_SENDER, "set::logical_material", status, direction);
        if (!config_.shelf_info.empty()) {
            std::string shelf = config_.shelf_info;
            call(YQ_SENDER, "set::shelf_info", shelf);
        }
    }
    // Queues the load instead of doing it here. "/data/maps/site.map" asks for "site.map"; a map
    // path without a slash queues nothing, so no startup load is requested.
    size_t const slash = config_.map_path.rfind('/');
    if (slash != std::string::npos) {
        stMapChangeTask request;
        request.kind = stMapChangeTask::kStartupLoad;
        request.reloc_pose = algo::orientedpoint<double, double>(-99999.0, -99999.0, 0.0);
        request.map_name = config_.map_path.substr(slash + 1);
        map_changes_.put(request);
    }
}

void BasicFunction::set_task(stTask const& task) { maps_->onTask(task); }

void BasicFunction::update_jump_task(bool const& value) { checks_.setJumpTask(value); }

// Keeps only position and heading, in the holder that was handed to MapServices at construction.
void BasicFunction::update_loc_state(algo::RobotState const& state) {
    latest_pose_.set(algo::orientedpoint<double, double>(state.x, state.y, state.theta));
}

// Logged before the check, so a refused request also shows in the log. An empty name, an empty id
// or a strategy above 1 is not watched.
void BasicFunction::add_to_usb_watcher(std::string const& name, std::string const& usbId, int strategy) {
    log(common::info, "Add usb watcher: " + name + ", usb_id: " + usbId + ",strategy:" + std::to_string(strategy));
    if (!name.empty() && !usbId.empty() && strategy <= 1) {
        usb_.AddToWatch(name, usbId, static_cast<RebootStrategy>(strategy));
    }
}

void BasicFunction::add_to_watcher(std::string const& name, int watchTime) {
    log(common::info, "Add watcher: " + name + ", watch_time: " + std::to_string(watchTime));
    // The test must precede the cast: -1 would turn into a huge unsigned watch time.
    if (watchTime > 0) watchdog_.AddToWatch(QString::fromUtf8(name.c_str()), static_cast<unsigned>(watchTime));
}

// The name is converted in the same way as when adding and feeding, so that all three arrive at
// the same key.
void BasicFunction::remove_from_watcher(std::string const& name) {
    log(common::info, "Remove watcher: " + name);
    watchdog_.RemoveFromWatch(QString::fromUtf8(name.c_str()));
}

void BasicFunction::feed_dog(std::string const& name) { watchdog_.FeedDog(QString::fromUtf8(name.c_str())); }

// One tick of the cycle thread. The speed control and the collector are started on the first tick
// rather than in the constructor, so that they start on the thread that later stops them.
void BasicFunction::process() {
    if (!speed_.running()) speed_.start();
    if (!collector_.started()) collector_.start();
    // While cycle() returns false the three checks below are skipped, so no watchdog or path
    // exception is raised on that tick.
    if (!maps_->cycle()) return;
    check_watch_dog();
    check_path_exception();
    jump_task_exception();
}

// Runs on update_thread_ while process() may be inside maps_->cycle() on the cycle thread, so what
// the two calls share in MapServices needs its own protection.
void BasicFunction::get_server_map() { maps_->serverCheck(); }

// Turns the outcome of a check into log lines and bus calls, the lines first. The "exception"
// interface is the one registered above for the collector's update_exceptions().
void BasicFunction::send(ModuleWatchChecks::Output const& output) {
    for (auto const& line : output.logs) log(static_cast<common::LogLevel>(line.first), line.second);
    for (auto const& report : output.exceptions) {
        int code = report.first;
        int level = report.second;
        call(YQ_SENDER, "exception", code, level);
    }
}

void BasicFunction::check_watch_dog() { send(checks_.checkWatchDog()); }
void BasicFunction::jump_task_exception() { send(checks_.jumpTaskException()); }

// Logs a line for each missing file but raises the exception once per pass: three missing files
// give three lines and a single code 140 at level 1. It calls the collector directly instead of
// going over the bus.
void BasicFunction::check_path_exception() {
    QVector<QString> const missing = common::ConfigReader::instance().missingConfFiles();
    for (QString const& path : missing) log(common::error, "检测到无效的文件路径: " + path.toStdString());
    if (!missing.isEmpty()) collector_.update_exceptions(140, 1);
}

}  // namespace application
