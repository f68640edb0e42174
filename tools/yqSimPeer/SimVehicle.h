#pragma once
// SimVehicle: one simulated robot of the peer. It keeps the true pose, integrates the commanded speed
// (or follows the scripted loop), and makes the odometry (with scale and heading drift) and the scans
// of the configured lidars, ray-cast in the site.
//
// Every beam of a configured lidar gives one point, so a scan has the configured point count; a beam
// without a return is placed at the lidar's mounting position (range 0).
//
// Not thread-safe: the peer's event loop drives it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_wheels.h"
#include "kit/sim_world.h"
#include "yqCommunication/SimulatorProto3.h"

namespace simpeer {

struct VehicleOptions {
    bool loop = false;        // follow the scripted loop, whatever the robot commands
    double loop_speed = 0.5;  // m/s along the loop's legs
    double loop_turn = 1.0;   // rad/s on the spot at its corners
    // Seconds the vehicle stands at the loop's start after its configuration, so that the robot loads
    // its map and relocates at the initial pose before the vehicle moves off.
    double loop_hold = 5.0;
    // 1 % long, 0.004 rad/m heading drift, and seeded random distance and heading noise.
    testkit::OdometryErrors odometry{1.01, 0.004, 0.005, 0.01, 0.002, 7};
    uint32_t seed = 1;
    // True lidar mounts by location: the lidar casts from here while its points are still placed by
    // the configured mount, as the lidar module would publish a lidar that sits elsewhere than
    // configured (what a mounting calibration finds). Lidars not named cast from their configured mount.
    std::map<int, testkit::Pose2> true_mounts;
    // The chassis's true wheel model. When set, a commanded speed turns the wheels through the model of
    // the driver text (the controller's initialisation parameters, as the robot configures it), the
    // wheels move the vehicle through this one, and the odometry reads the wheel rates (each with
    // seeded relative noise of wheel_rate_sigma) through the driver text's model again, instead of
    // the scale and drift errors above. Unset: the vehicle moves exactly as commanded.
    std::optional<testkit::WheelModel> true_wheels;
    double wheel_rate_sigma = 0.0;
    // Range noise of every lidar (metres, standard deviation).
    double lidar_range_sigma = 0.01;
    // Seconds of chassis motion per second of wall time: a commanded speed moves the vehicle this many
    // times faster, while odometry, scans and the truth keep their wall-clock stamps and rates. For
    // tests that drive long patterns at low speeds; 1 is real time. The scripted loop is not scaled.
    double time_scale = 1.0;
};

// "diff,LEFT_RADIUS,RIGHT_RADIUS,SEPARATION" (metres) or "steer,RADIUS,DISTANCE,OFFSET_DEG" into a
// wheel model; false when malformed or a length is not positive.
bool parseWheelModel(std::string const& text, testkit::WheelModel& model);
// The configured wheel model of the driver text, of the kind of `truth`: "@5", "@6", "@7" (left and
// right radius, separation) for a differential chassis, "@10", "@1B" (radius, distance) and "@1F"
// (offset in hundredths of a degree) for a single steering wheel; lengths in millimetres. A key that is
// missing or not a positive number keeps the value of `truth`, and its name is added to `missing`.
testkit::WheelModel driverWheelModel(std::string const& text, testkit::WheelModel const& truth,
                                     std::vector<std::string>* missing = nullptr);

// "LOCATION,X,Y,THETA_DEG" (metres, degrees) into a location and a mount; false when malformed.
bool parseLidarMount(std::string const& text, int& location, testkit::Pose2& mount);

class SimVehicle {
public:
    static constexpr double kTickSeconds = 0.01;

    SimVehicle(testkit::World const& world, simulator::stSimulatorConfig const& config, VehicleOptions const& options);

    // Latest velocity command (robot frame); ignored while following the loop.
    void command(algo::RobotSpeed const& speed) { m_speed = speed; }
    // Moves the vehicle to pose; the odometry restarts there.
    void setPose(algo::orientedpoint<double, double> const& pose);
    // Advances the true pose by one 10 ms tick (time_scale times 10 ms of motion).
    void tick();

    algo::RobotState odometry(uint64_t stampMs) const;
    std::vector<std::shared_ptr<algo::LaserItem>> scans(uint64_t stampMs);
    testkit::Pose2 truth() const { return m_truth; }
    size_t lidarCount() const { return m_lidars.size(); }
    // The wheel model the odometry reads through (the driver text's), when a true one is set.
    std::optional<testkit::WheelModel> configuredWheels() const { return m_configuredWheels; }

private:
    testkit::World const& m_world;
    VehicleOptions const m_options;
    testkit::Pose2 m_truth;
    algo::RobotSpeed m_speed;
    algo::RobotSpeed m_trueSpeed;
    testkit::SimOdometry m_odometry;
    std::optional<testkit::WheelModel> m_configuredWheels;  // set with m_options.true_wheels
    testkit::Pose2 m_wheelOdometry;                         // the odometry pose of the wheel models
    std::mt19937 m_wheelNoise;
    std::vector<testkit::Pose2> m_loop;  // one pose per tick
    size_t m_loopIndex = 0;
    int m_holdTicks = 0;  // ticks left standing at the loop's start
    struct Lidar {
        int location;
        std::unique_ptr<testkit::SimLidar> sim;  // casting from the true mount
        testkit::Pose2 configured;               // placing the points
    };
    std::vector<Lidar> m_lidars;
};

}  // namespace simpeer
