#pragma once
// application::tools::DefaultTask: the built-in module "DefaultTask" of the robot host.
//
// After every module switch ("loaded") it sends the start-up tasks: the laser-light register write of
// four robot models (when configured), then the local start-up tasks. It keeps the configured
// relocation tasks ([TaskSequence<N>] sections, code "DefaultTask") and sends the first of them through
// "task" when a map change completes ("map_ready" 0), then forgets the list. The initial pose of every
// map change ("initial_pose") is added as a further candidate to the pending relocation tasks, or
// becomes a new relocation task at the front when none is pending; the pose (-99999, -99999) of the
// start-up map load marks "no pose" and is never a candidate.
//
// initialize() copies the configured tasks with extension records of their own, so candidates added
// later never reach the record the configuration reader keeps (they would come back at every module
// switch). A Relocate section without variances gets those of an "initial_pose" candidate.
//
// Threading: construction, initialize() and "loaded" run on the main thread; "initial_pose" and
// "map_ready" on the callers' threads (the resident module's worker). The task list is guarded by a
// mutex that is never held during a bus call.

#include <QMap>
#include <QString>
#include <QVariant>

#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace application::tools {

class DefaultTask : public framework::ModuleImpl {
public:
    // The value of the configuration code "DefaultTaskMore" (section [DefaultTask]).
    struct Params {
        std::string mechanismType;
        bool virtualModbus{false};
        bool materialMonitor{false};
        bool RUVLaserLightOpen{false};
        bool chargeMonitor{false};
    };

    // Variances of a candidate that has none of its own: 0.1 m², 0.1 m², 10 degrees in radians.
    static constexpr double kCandidateCovXY = 0.1;
    static constexpr double kCandidateCovTheta = 0.17453292519943;

    explicit DefaultTask(QString const& name);
    ~DefaultTask() override;

    // Creator of the built-in module factory.
    static framework::ModuleImpl* create_impl(QString const& name);

    int initialize() override;
    void uninitialize() override;

    // Bus handlers.
    void initial_task(int);
    void update_map_ready(int state);
    void update_initial_pose(algo::RobotState const& state);

    void SendModbusTask(std::string const& params, int const& priority, int const& sub_command,
                        std::string const& name);
    void RUVLaserLightTask();

    // A copy of the pending relocation tasks (tests).
    std::vector<stTask> tasks() const;
    Params const& params() const { return m_params; }
    std::string const& robotType() const { return m_robot_type; }

private:
    std::vector<stTask> m_tasks;
    Params m_params;
    std::string m_robot_type;
    mutable std::mutex m_tasks_mutex;
};

// Parsers of the codes "DefaultTask" (the [TaskSequence<N>] sections) and "DefaultTaskMore".
bool parseDefaultTask(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);
bool parseDefaultTaskMore(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

}  // namespace application::tools
