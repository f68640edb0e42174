// The room renderer of the 3-D sensor calibration tests.

#include "kit/room_cloud_renderer.h"

#include <cmath>
#include <random>

namespace testkit {

// mount holds x, y, z and then three angles in radians; order[k] is the axis (0 x, 1 y, 2 z) of
// the k-th angle. Multiplying on the right turns each step about the axes already turned, so order
// {2, 1, 0} gives Rz * Ry * Rx. The result maps sensor points to the robot frame.
Eigen::Isometry3d MountTransform(std::array<double, 6> const& mount, std::array<int, 3> const& order) {
    Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
    for (int k = 0; k < 3; ++k)
        r = r * Eigen::AngleAxisd(mount[3 + k], Eigen::Vector3d::Unit(order[k])).toRotationMatrix();
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.linear() = r;
    t.translation() = Eigen::Vector3d(mount[0], mount[1], mount[2]);
    return t;
}

std::vector<Eigen::Vector3d> RenderSensorCloud(RoomScene const& scene, Eigen::Isometry3d const& true_mount,
                                               double sigma, std::uint32_t seed) {
    std::vector<Eigen::Vector3d> robot;
    double const s = scene.spacing;
    if (scene.floor) {
        // The 1e-9 keeps the last grid line when the summed steps land a hair above the limit.
        for (double x = scene.floor_min_x; x <= scene.floor_max_x + 1e-9; x += s) {
            for (double y = scene.floor_min_y; y <= scene.floor_max_y + 1e-9; y += s)
                robot.emplace_back(x, y, scene.floor_z);
        }
    }
    for (auto const& wall : scene.walls) {
        Eigen::Vector2d const d = wall.end - wall.start;
        // n equal intervals put points on both wall ends, at a step no smaller than the spacing:
        // 1.05 at 0.1 gives n = 10 and steps of 0.105.
        int const n = static_cast<int>(std::floor(d.norm() / s));
        for (int i = 0; i <= n; ++i) {
            Eigen::Vector2d const p = wall.start + d * (double(i) / n);
            for (double z = scene.floor_z; z <= scene.floor_z + wall.height + 1e-9; z += s)
                robot.emplace_back(p.x(), p.y(), z);
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    Eigen::Isometry3d const to_sensor = true_mount.inverse();
    std::vector<Eigen::Vector3d> out;
    out.reserve(robot.size());
    // Noise is added after the change of frame, so it lies along the sensor's axes.
    for (auto const& p : robot) out.push_back(to_sensor * p + Eigen::Vector3d(noise(rng), noise(rng), noise(rng)));
    return out;
}

// With the true mount this undoes the inverse in RenderSensorCloud and only the noise remains;
// with another mount the room comes out displaced by the difference between the two.
std::vector<Eigen::Vector3d> ExpressWithMount(std::vector<Eigen::Vector3d> const& sensor_points,
                                              Eigen::Isometry3d const& configured_mount) {
    std::vector<Eigen::Vector3d> out;
    out.reserve(sensor_points.size());
    for (auto const& p : sensor_points) out.push_back(configured_mount * p);
    return out;
}

// Points stay in the scene's own frame, with no mount applied, in order along each wall.
std::vector<algo::point<double>> RenderWallScan(RoomScene const& scene, double spacing, double sigma,
                                                std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<algo::point<double>> out;
    for (auto const& wall : scene.walls) {
        Eigen::Vector2d const d = wall.end - wall.start;
        int const n = static_cast<int>(std::floor(d.norm() / spacing));
        for (int i = 0; i <= n; ++i) {
            Eigen::Vector2d const p = wall.start + d * (double(i) / n);
            out.emplace_back(p.x() + noise(rng), p.y() + noise(rng));
        }
    }
    return out;
}

}  // namespace testkit
