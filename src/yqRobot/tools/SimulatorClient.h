#pragma once
// simulator::SimulatorClient: the built-in module "SimulatorClient" that joins the robot to an outside
// simulator.
//
// Its constructor registers three configuration parsers: "Driver" (simulated vehicle-controller links),
// its own name (the vehicle configuration and the connection to the simulator) and "Laser" (simulated
// lidars). The first registration of a code wins, so the simulation parsers serve only when the driver
// and lidar modules were not loaded before it; when initialize() finds another parser of "Laser" or
// "Driver" in force it logs one warning naming the code. initialize() asks the communication module for the
// connection ("create_nodes"), hands the vehicle configuration to the simulator link
// ("simulator_configs") and publishes the initial pose ("initial_pose"). It owns no thread.
//
// Threading: constructor, initialize() and uninitialize() run on the thread that switches modules; the
// parsers run on the thread that first reads their code.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "yqCommon/config/tagRobotDriverParams.h"
#include "yqCommunication/CommConfig.h"
#include "yqCommunication/SimulatorProto3.h"
#include "yqFramework/ModuleImpl.h"

class VosVariant;

namespace simulator {

// The record of the module's own configuration code.
struct stSimulatorClientConf {
    stSimulatorConfig config;
    comm::stCommConfig comm;
};

class SimulatorClient : public framework::ModuleImpl {
public:
    explicit SimulatorClient(QString const& name);
    ~SimulatorClient() override;

    // Broadcasts "create_nodes", "simulator_configs" and "initial_pose"; 0 in every case.
    int initialize() override;
    void uninitialize() override {}

    static framework::ModuleImpl* create_impl(QString const& name);

private:
    // Logs once per code when "Laser" or "Driver" was parsed by another module's parser.
    void warnForeignParsers();

    stSimulatorClientConf m_conf;
};

// The section "Simulator" into the connection fields and, when "initial_pose" has exactly three
// values, the initial pose (speeds, stamp, location type and blind flag then 0).
void to_simulator_conf(QMap<QString, QVariant> const& section, stSimulatorClientConf& conf);
// One "Driver" section into a link record (see the simulation defaults in the .cpp).
void toDriverConfig(QMap<QString, QVariant> const& section, driver::tagRobotDriverParams& params);

// The vehicle configuration of the whole configuration tree and the given program arguments
// ("-initial_pose=x,y,heading" and "-camera_r=value"; a later one overrides an earlier one). Prints
// "camera_r <value>" on standard output. Always true.
bool parseSimulateWith(QMap<QString, QVariant> const& groups, QStringList const& arguments, VosVariant& out);
// The registry's parser of the module's code: parseSimulateWith on the running program's arguments.
bool parseSimulate(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);
// "Laser": the simulated lidars (std::vector<laser::tagRobotLasersParams>), sections beginning with
// "Laser" in name order; a lidar without a port ("None") or with a location of 0 or less is left out.
bool parse_sim_laser(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);
// "Driver": the simulated links (std::vector<driver::tagRobotDriverParams>), sections beginning with
// "Driver" in name order.
bool ParseDriverConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

}  // namespace simulator
