/*
 * Turns configuration into start-up work for the robot and holds relocation tasks back until a map
 * is ready. Data enters by two routes: the parsers build tasks and switches from INI sections, and
 * "initial_pose" adds candidates at run time. Both kinds of candidate meet in m_tasks, which
 * update_map_ready searches, empties and sends from. The constructor registers the parsers before
 * it reads a code, and sets m_params and m_robot_type before "loaded" arrives, because
 * initial_task chooses from them what to send.
 */
#include "yqRobot/tools/DefaultTask.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/ModuleFactories.h"

namespace application::tools {
namespace {

constexpr int kCmdRelocate = 1;
// The pose the start-up map load sends with "initial_pose": it marks "no pose", the robot having none yet.
constexpr double kNoPoseMark = -99999.0;

common::ClassRegistrar<framework::MemModuleFactory> const ClassRegister("DefaultTask",
                                                                        &DefaultTask::create_impl);

void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"),
                                       std::string("Platform"), level, text);
}

// The text of a configuration value; a value the INI reader split at commas is joined again.
QString valueText(QVariant const& value) {
    if (value.type() == QVariant::StringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// The numbers of a space-separated list; a part that is no finite number counts as 0 and is logged.
std::vector<double> numbers(QString const& section, QString const& key, QString const& text) {
    std::vector<double> out;
    // Empty parts are skipped, so doubled spaces add no numbers, while a bad part still takes its
    // place: "1 x 90" gives 1, 0, 90 and keeps groups of three aligned.
    for (QString const& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        double const v = part.toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            log(common::warn, "DefaultTask: [" + section.toStdString() + "] " + key.toStdString() + ": '" +
                                  part.toStdString() + "' is no number, 0 used");
            out.push_back(0.0);
        } else {
            out.push_back(v);
        }
    }
    return out;
}

// The task shares ownership of the extension, so copies of the task point to the same candidates.
stTask relocationTask(std::vector<algo::RobotPoseWithCov> candidates) {
    auto ext = std::make_shared<stRelocateExtends>();
    ext->candidates = std::move(candidates);
    ext->change_loc_type = -1;
    stTask task;
    task.command = kCmdRelocate;
    task.extends = ext;
    return task;
}

// The relocation extension of a task this module owns, or null.
std::shared_ptr<stRelocateExtends> ownExtension(stTask const& task) {
    // static_pointer_cast checks nothing at run time, so the descriptor has to match before the
    // cast.
    if (!task.extends || task.extends->descriptor != stRelocateExtends::kDescriptor) return nullptr;
    return std::static_pointer_cast<stRelocateExtends>(task.extends);
}

}  // namespace

// Succeeds even when the section is missing: groups.value then yields an empty map and the
// defaults of Params are stored.
bool parseDefaultTaskMore(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QMap<QString, QVariant> const section = groups.value(QStringLiteral("DefaultTask")).toMap();
    DefaultTask::Params params;
    if (section.contains(QStringLiteral("mechanismType")))
        params.mechanismType = valueText(section.value(QStringLiteral("mechanismType"))).toStdString();
    struct Flag {
        char const* path;
        bool* field;
    };
    for (Flag const& f : {Flag{"config.virtualModbus", &params.virtualModbus},
                          Flag{"config.materialMonitor", &params.materialMonitor},
                          Flag{"config.RUVLaserLightOpen", &params.RUVLaserLightOpen},
                          Flag{"config.chargeMonitor", &params.chargeMonitor}}) {
        QString const path = QString::fromLatin1(f.path);
        QString const key = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
        QVariant const v = section.value(key);
        // A missing key gives an invalid QVariant and leaves the default; the texts "false", "0"
        // and the empty text read as false, other texts as true.
        if (v.isValid() && v.canConvert<bool>()) *f.field = v.toBool();
    }
    out = params;
    return true;
}

// Builds one relocation task per usable section. A section without a command, with another command
// or with incomplete triples is passed over; when none remains the result is false and out is
// untouched.
bool parseDefaultTask(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QString const prefix = QStringLiteral("TaskSequence");
    std::vector<int> order;
    QMap<QString, QVariant> const sections = common::getConfigs(prefix, groups);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        QString rest = it.key();
        rest.remove(prefix);
        bool ok = false;
        int const n = rest.toInt(&ok, 10);
        if (ok) {
            order.push_back(n);
        } else {
            log(common::warn, "DefaultTask: section [" + it.key().toStdString() + "] has no number, skipped");
        }
    }
    std::vector<stTask> tasks;
    for (int n : order) {
        QString const name = prefix + QString::number(n);
        if (!groups.contains(name)) continue;
        QMap<QString, QVariant> const s = groups.value(name).toMap();
        if (!s.contains(QStringLiteral("command"))) continue;
        QString const command = QStringLiteral("CMD_") + valueText(s.value(QStringLiteral("command")));
        if (command.compare(QStringLiteral("CMD_Relocate"), Qt::CaseInsensitive) != 0) continue;
        QString const poseText = s.contains(QStringLiteral("relocate_pose"))
                                     ? valueText(s.value(QStringLiteral("relocate_pose")))
                                     : QStringLiteral("-1000.0 -1000.0 0.0");
        std::vector<double> const pose = numbers(name, QStringLiteral("relocate_pose"), poseText);
        std::vector<double> cov =
            numbers(name, QStringLiteral("cov"), valueText(s.value(QStringLiteral("cov"))));
        // Both lists are made of triples, x, y, theta and their variances. Seven pose numbers fail
        // the test, since 7 % 3 is 1; an empty cov passes with 0 and is filled in below.
        if (pose.size() % 3 != 0 || cov.size() % 3 != 0) continue;
        if (cov.empty()) {
            // Variances read from nothing would be garbage: use those of an "initial_pose" candidate.
            log(common::warn, "DefaultTask: [" + name.toStdString() + "] has no cov, using 0.1 0.1 " +
                                  std::to_string(DefaultTask::kCandidateCovTheta));
            cov = {DefaultTask::kCandidateCovXY, DefaultTask::kCandidateCovXY,
                   DefaultTask::kCandidateCovTheta};
        }
        std::vector<algo::RobotPoseWithCov> candidates;
        // Six numbers give two candidates, from i = 0 and i = 3. They share the first three
        // variances, which exist because cov is by now a non-empty multiple of three.
        for (size_t i = 0; i + 2 < pose.size(); i += 3) {
            algo::RobotPoseWithCov c;
            c.x = pose[i];
            c.y = pose[i + 1];
            c.theta = pose[i + 2];
            std::copy(cov.begin(), cov.begin() + 3, c.cov);
            candidates.push_back(c);
        }
        tasks.push_back(relocationTask(std::move(candidates)));
    }
    if (tasks.empty()) return false;
    out = tasks;
    return true;
}

// The parsers come first because the reads below depend on them. The task list itself is fetched
// later, in initialize(). A failed read leaves the defaults of m_params or an empty robot type.
DefaultTask::DefaultTask(QString const& name) : framework::ModuleImpl(name) {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(name, &parseDefaultTask);
    reader.registerParser(QStringLiteral("DefaultTaskMore"), &parseDefaultTaskMore);
    Params params;
    if (reader.getConfigByCode(QStringLiteral("DefaultTaskMore"), params) == 0) m_params = params;
    stRobotConfig base;
    if (reader.getConfigByCode(QStringLiteral("Base"), base) == 0) {
        m_robot_type = base.robot_type;
        // RUVLaserLightTask compares model names without hyphens, so "RUV-5140-KTE" has to become
        // "RUV5140KTE" here.
        m_robot_type.erase(std::remove(m_robot_type.begin(), m_robot_type.end(), '-'), m_robot_type.end());
    }
    register_interface("initial_pose", &DefaultTask::update_initial_pose, this);
    register_interface("map_ready", &DefaultTask::update_map_ready, this);
    register_interface("loaded", &DefaultTask::initial_task, this);
}

DefaultTask::~DefaultTask() = default;

framework::ModuleImpl* DefaultTask::create_impl(QString const& name) { return new DefaultTask(name); }

// A failed read also returns 0 and leaves m_tasks as it was; a successful one replaces the whole
// list, including candidates added before.
int DefaultTask::initialize() {
    std::vector<stTask> configured;
    if (common::ConfigReader::instance().getConfigByCode(name(), configured) != 0) return 0;
    // Own copies of the extension records: candidates added later stay out of the cached record.
    for (stTask& task : configured) {
        if (auto ext = ownExtension(task)) task.extends = std::make_shared<stRelocateExtends>(*ext);
    }
    std::lock_guard<std::mutex> lock(m_tasks_mutex);
    m_tasks = std::move(configured);
    return 0;
}

void DefaultTask::uninitialize() {}

std::vector<stTask> DefaultTask::tasks() const {
    std::lock_guard<std::mutex> lock(m_tasks_mutex);
    return m_tasks;
}

// Sends the laser-light task first and then the enabled rows from top to bottom, so the table
// order is the sending order.
void DefaultTask::initial_task(int) {
    if (m_params.RUVLaserLightOpen) RUVLaserLightTask();
    struct Row {
        bool when;
        int command;
    };
    Row const rows[] = {
        {true, emDriverCommand::CMD_ConditionRotateReset},
        {!m_params.mechanismType.empty(), emDriverCommand::CMD_BeginModbusMock},
        {m_params.virtualModbus, emDriverCommand::CMD_BeginModbusVirtualize},
        {m_params.materialMonitor, emDriverCommand::CMD_StartMaterialMonitor},
        {m_params.chargeMonitor, emDriverCommand::CMD_StartSimulateAutoChargeMonitor},
        {true, emPelMarTask::CMD_PELMAR_INIT},
    };
    // One task object serves all rows: only command and task_id change, and the id is the decimal
    // text of the command.
    stTask task;
    for (Row const& row : rows) {
        if (!row.when) continue;
        if (row.command == emDriverCommand::CMD_StartSimulateAutoChargeMonitor)
            std::cout << "生成一个自动充电查状态机" << std::endl;
        task.command = row.command;
        task.task_id = std::to_string(row.command);
        framework::ModuleImpl::call(YQ_SENDER, "local_task", task);
    }
}

// Another or an empty robot type returns without sending. The listed models differ only in the
// priority passed on, 0 or 1, and in the task name.
void DefaultTask::RUVLaserLightTask() {
    int priority = 0;
    if (m_robot_type == "RUV5140KTE" || m_robot_type == "RUV6270KTC" || m_robot_type == "RUV6280KTD") {
        priority = 0;
    } else if (m_robot_type == "RUV5140PTF") {
        priority = 1;
    } else {
        return;
    }
    SendModbusTask("{\"518\":3}", priority, 1, m_robot_type + "all_laser_light_on");
}

void DefaultTask::SendModbusTask(std::string const& params, int const& priority, int const& sub_command,
                                 std::string const& name) {
    stTask task;
    task.task_id = "init_task_" + name;
    task.command = DeviceDriverCommand::CMD_WCSWTask;
    task.sub_command = sub_command;
    task.priority = priority;
    task.params = params;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

void DefaultTask::update_initial_pose(algo::RobotState const& state) {
    // Exact comparison works because -99999 is exactly representable as a double. Both coordinates
    // have to match; theta is not looked at.
    if (state.x == kNoPoseMark && state.y == kNoPoseMark) {
        log(common::debug, "initial_pose marks no pose; no relocation candidate added");
        return;
    }
    algo::RobotPoseWithCov candidate;
    candidate.x = state.x;
    candidate.y = state.y;
    candidate.theta = state.theta;
    candidate.cov[0] = kCandidateCovXY;
    candidate.cov[1] = kCandidateCovXY;
    candidate.cov[2] = kCandidateCovTheta;
    std::lock_guard<std::mutex> lock(m_tasks_mutex);
    bool pending = false;
    // The candidate goes to every pending relocation, not just to the one that will be sent.
    for (stTask& task : m_tasks) {
        if (task.command != kCmdRelocate) continue;
        pending = true;
        auto ext = ownExtension(task);
        if (!ext) {
            ext = std::make_shared<stRelocateExtends>();
            task.extends = ext;
        }
        ext->candidates.push_back(candidate);
    }
    // With an empty list the first pose creates a task with one candidate; a second pose before
    // "map_ready" then makes it two candidates in the same task.
    if (!pending) m_tasks.insert(m_tasks.begin(), relocationTask({candidate}));
}

// A non-zero state leaves the list waiting for a later call with 0.
void DefaultTask::update_map_ready(int state) {
    if (state != 0) return;
    stTask send;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_tasks_mutex);
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                               [](stTask const& t) { return t.command == kCmdRelocate; });
        if (it != m_tasks.end()) {
            // Copied before clear(), which invalidates the iterator; the copy keeps the extension
            // alive through its shared pointer.
            send = *it;
            found = true;
        }
        // Emptied even when nothing was found, so a further "map_ready" sends nothing until a new
        // pose or initialize() refills the list.
        m_tasks.clear();
    }
    if (!found) return;
    std::ostringstream text;
    if (auto ext = stRelocateExtends::of(send)) {
        // Only the log shows degrees: 1.5708 is printed as about 90, while the task keeps theta
        // unchanged.
        for (algo::RobotPoseWithCov const& c : ext->candidates)
            text << c.x << " " << c.y << " " << c.theta * algo::kRadToDeg << " ";
    }
    log(common::info, "update_map_ready, Send reloc task: " + text.str());
    framework::ModuleImpl::call(YQ_SENDER, "task", send);
}

}  // namespace application::tools
