// LaserCalibration: scan intake, scan matching, the lidar's pose graph and the two evaluations.

#include "yqCalibration/laser_calibration.h"

#include <ceres/ceres.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/points_filter.h"
#include "algo/foundation/simple_icp.h"
#include "algo/navigation/nav_utils.h"
#include "yqCalibration/utils_dynamic_calibrate.h"

namespace calibration {
namespace laser_external {

// Turns lidar scans and odometry into a path of the lidar and derives its mounting angle or
// position from that path. PushOdom fills a queue, and PushLaser pairs a scan with the nearest
// odometry state and stores it after enough motion. CalculateTheta and CalculateXY both build a
// chain of scan matches, smoothed by a Ceres pose graph, and then fit it as a straight drive or as
// a rotation. The stored scans are guarded by calculate_mutex_, the odometry queue by odom_mutex_;
// where both are needed, calculate_mutex_ is taken first.
struct LaserCalibration::Plot {
    algo::CvPlotCompact canvas;
};

namespace {

constexpr double kLaserCaliRadToDeg = 57.295779513082;
constexpr int kLaserCaliMaxIterations = 200;
constexpr int kLaserCaliLoopStep = 20;

// M^-1 for M = (x, y, theta).
RobotPose LaserCaliInverse(RobotPose const& m) {
    double const c = std::cos(m.theta);
    double const s = std::sin(m.theta);
    // For M = (1, 0, pi/2) this gives (0, 1, -pi/2): turning (0, 1) by 90 degrees gives (-1, 0),
    // which cancels the offset of M.
    return RobotPose(-c * m.x - s * m.y, s * m.x - c * m.y, -m.theta);
}

// The lidar's own motion from a match of two scans placed by the mounting pose m.
RobotPose LaserCaliLidarMotion(RobotPose const& m, RobotPose const& rel) {
    // Conjugation with m changes the frame of the motion from robot to lidar. A robot turning on
    // the spot gives a rel without translation, yet the lidar moves along an arc whose radius is
    // its distance from the robot's origin.
    return algo::absoluteSum(algo::absoluteSum(LaserCaliInverse(m), rel), m);
}

// Residual of one SE(2) edge: measurement^-1 (+) (a^-1 (+) b), scaled by sqrt(w).
struct LaserCaliEdgeCost {
    // The solver squares the residual, so scaling by sqrt(w) makes w the factor of the squared
    // error.
    LaserCaliEdgeCost(RobotPose const& m, double w) : mx(m.x), my(m.y), mt(m.theta), sw(std::sqrt(w)) {}

    template <typename T>
    bool operator()(T const* a, T const* b, T* r) const {
        using std::atan2;
        using std::cos;
        using std::sin;
        T const dx = b[0] - a[0];
        T const dy = b[1] - a[1];
        T const ca = cos(a[2]);
        T const sa = sin(a[2]);
        // The step from a to b is expressed in a's frame before the measurement is subtracted. For
        // a = (0, 0, pi/2), b = (0, 1, pi/2) and a measurement of (1, 0, 0), rx = 1 - 1 = 0 and ry
        // = 0, so the edge is satisfied.
        T const rx = ca * dx + sa * dy - T(mx);
        T const ry = -sa * dx + ca * dy - T(my);
        T const cm = T(std::cos(mt));
        T const sm = T(std::sin(mt));
        T const dt = b[2] - a[2] - T(mt);
        r[0] = T(sw) * (cm * rx + sm * ry);
        r[1] = T(sw) * (-sm * rx + cm * ry);
        // Wrapping keeps a full turn from counting as error: headings 3.1 and -3.1 with mt = 0
        // give dt = -6.2, which becomes about 0.083.
        r[2] = T(sw) * atan2(sin(dt), cos(dt));
        return true;
    }

    double mx, my, mt, sw;
};

class LaserCaliCancelCallback : public ceres::IterationCallback {
public:
    explicit LaserCaliCancelCallback(std::atomic<bool> const* cancel) : cancel_(cancel) {}
    ceres::CallbackReturnType operator()(ceres::IterationSummary const&) override {
        // Ceres asks this after an iteration, so a cancel also ends a running solve. A null flag
        // means the solve cannot be cancelled.
        return cancel_ != nullptr && cancel_->load() ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
    }

private:
    std::atomic<bool> const* cancel_;
};

// The pose graph: one parameter block of three per vertex, vertex 0 fixed.
class LaserCaliGraph {
public:
    explicit LaserCaliGraph(std::atomic<bool> const* cancel) : cancel_(cancel) {
        ceres::Problem::Options options;
        // The problem deletes the cost and loss objects that AddEdge allocates with new, so
        // nothing else may delete them.
        options.loss_function_ownership = ceres::TAKE_OWNERSHIP;
        options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
        problem_ = std::make_unique<ceres::Problem>(options);
    }

    void AddVertex(RobotPose const& estimate, bool fixed) {
        vertices_.push_back(
            std::make_unique<std::array<double, 3>>(std::array<double, 3>{estimate.x, estimate.y, estimate.theta}));
        problem_->AddParameterBlock(vertices_.back()->data(), 3);
        // Edges constrain relative poses alone. Without a constant vertex the whole path could
        // shift and turn at no cost, and the solution would not be unique.
        if (fixed) problem_->SetParameterBlockConstant(vertices_.back()->data());
    }

    void AddEdge(std::size_t from, std::size_t to, RobotPose const& measurement, double w) {
        auto* cost = new ceres::AutoDiffCostFunction<LaserCaliEdgeCost, 3, 3, 3>(new LaserCaliEdgeCost(measurement, w));
        // The Huber loss is quadratic up to a weighted residual norm of 1 and grows linearly
        // beyond it, so one bad match pulls less on the path.
        problem_->AddResidualBlock(cost, new ceres::HuberLoss(1.0), vertices_[from]->data(), vertices_[to]->data());
    }

    // Levenberg-Marquardt, at most 200 iterations; every pose takes its vertex's estimate.
    void OptimizeAndUpdataPose(std::vector<RobotPose>& poses) {
        ceres::Solver::Options options;
        options.minimizer_type = ceres::TRUST_REGION;
        options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
        options.max_num_iterations = kLaserCaliMaxIterations;
        // The sparse solver needs one of these two libraries in the Ceres build; dense QR works
        // without them.
        options.linear_solver_type = ceres::IsSparseLinearAlgebraLibraryTypeAvailable(ceres::SUITE_SPARSE) ||
                                             ceres::IsSparseLinearAlgebraLibraryTypeAvailable(ceres::EIGEN_SPARSE)
                                         ? ceres::SPARSE_NORMAL_CHOLESKY
                                         : ceres::DENSE_QR;
        options.num_threads = 1;
        options.logging_type = ceres::SILENT;
        LaserCaliCancelCallback callback(cancel_);
        options.callbacks.push_back(&callback);
        ceres::Solver::Summary summary;
        ceres::Solve(options, problem_.get(), &summary);
        // Pose k takes vertex k, so the caller must append poses and vertices in the same order.
        for (std::size_t k = 0; k < poses.size() && k < vertices_.size(); ++k) {
            auto const& v = *vertices_[k];
            // Headings are wrapped in the copy; the vertices keep the solver's values and serve as
            // the start of the next solve.
            poses[k] = RobotPose(v[0], v[1], std::atan2(std::sin(v[2]), std::cos(v[2])));
        }
    }

private:
    std::atomic<bool> const* cancel_;
    std::unique_ptr<ceres::Problem> problem_;
    std::vector<std::unique_ptr<std::array<double, 3>>> vertices_;  // stable addresses for Ceres
};

bool LaserCaliCancelled(std::atomic<bool> const* cancel) { return cancel != nullptr && cancel->load(); }

void LaserCaliWritePoses(std::string const& path, std::vector<RobotPose> const& poses) {
    std::ofstream out(path, std::ios::trunc);
    for (auto const& p : poses) out << p.x << " " << p.y << "\n";
}

}  // namespace

LaserCalibration::LaserCalibration(LogFunc log, std::string const& category)
    : log_func_(log), log_category_(category), plot_(std::make_unique<Plot>()) {}

// Defined here because destroying plot_ needs the complete type Plot.
LaserCalibration::~LaserCalibration() = default;

void LaserCalibration::Log(common::LogLevel level, std::string const& text) const {
    if (log_func_ != nullptr) log_func_(log_category_, level, text);
}

void LaserCalibration::SetLogPath(std::string const& folder) {
    // File names are appended directly to this path, so a folder must end with a separator. An
    // empty path turns the files off.
    log_path_ = folder;
    if (folder.empty()) return;
    // An existing folder is removed with its contents, so files of an earlier run do not mix with
    // the new ones.
    if (algo::existDir(folder)) algo::rmDir(folder);
    algo::createDir(folder);
}

void LaserCalibration::PushOdom(algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    odom_queue_.emplace_back(state.timestamp, state);
    if (odom_queue_.size() > kOdomQueueSize) odom_queue_.pop_front();
}

void LaserCalibration::PushLaser(algo::LaserItem const& scan) {
    // While a calculation holds the mutex the scan is dropped, so the publishing thread does not
    // wait for a solve.
    std::unique_lock<std::mutex> calc_lock(calculate_mutex_, std::try_to_lock);
    if (!calc_lock.owns_lock()) return;
    algo::RobotState chosen;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        if (odom_queue_.empty()) return;
        std::uint64_t best = 0;
        bool found = false;
        for (auto it = odom_queue_.rbegin(); it != odom_queue_.rend(); ++it) {
            // Timestamps are unsigned, so the smaller is subtracted from the larger; a negative
            // difference would wrap to a huge gap.
            std::uint64_t const gap =
                it->first > scan.timestamp ? it->first - scan.timestamp : scan.timestamp - it->first;
            // The search runs from newest to oldest and the comparison is strict, so on equal gaps
            // the newer state wins.
            if (!found || gap < best) {
                best = gap;
                chosen = it->second;
                found = true;
            }
        }
        if (best > kMaxPairingGapMs) return;
        // The first scan has no predecessor and is stored without a motion check.
        if (!laser_data_.empty()) {
            double const c = std::cos(last_odom_.theta);
            double const s = std::sin(last_odom_.theta);
            double const dx = chosen.x - last_odom_.x;
            double const dy = chosen.y - last_odom_.y;
            double const lx = c * dx + s * dy;
            double const ly = -s * dx + c * dy;
            double const dtheta =
                std::atan2(std::sin(chosen.theta - last_odom_.theta), std::cos(chosen.theta - last_odom_.theta));
            // A scan is skipped when both distance and turn are below their limits; reaching
            // either one is enough to store it.
            if (std::hypot(lx, ly) < kMinMoveDist && std::fabs(dtheta) < kThetaThres) return;
        }
    }
    // Updated for stored scans only, so slow motion adds up over skipped scans until a limit is
    // reached. calc_lock guards this member.
    last_odom_ = chosen;
    std::vector<algo::point<double>> finite;
    finite.reserve(scan.scan.size());
    for (auto const& p : scan.scan) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) finite.push_back(p);
    }
    LaserData data;
    // Points on the robot's own outline would move along with it and pull a match towards zero
    // motion, so they are removed before storing.
    data.points = algo::deleteShapePoint(algo::VoxelFilterRandomized(finite, kVoxelSize), robot_shape_);
    data.odom_pose = RobotPose(chosen.x, chosen.y, chosen.theta);
    laser_data_.push_back(std::move(data));
}

void LaserCalibration::AddLaserData(LaserData data) {
    std::lock_guard<std::mutex> lock(calculate_mutex_);
    laser_data_.push_back(std::move(data));
}

std::size_t LaserCalibration::StoredScans() {
    std::lock_guard<std::mutex> lock(calculate_mutex_);
    return laser_data_.size();
}

std::vector<LaserData> LaserCalibration::StoredData() {
    std::lock_guard<std::mutex> lock(calculate_mutex_);
    return laser_data_;
}

bool LaserCalibration::GetRelativePose(unsigned long first, unsigned long second, RobotPose& pose) {
    // No lock is taken here: BuildChainLocked calls this with calculate_mutex_ held, and a
    // std::mutex must not be locked twice by one thread.
    if (first >= laser_data_.size() || second >= laser_data_.size()) return false;
    LaserData const& a = laser_data_[first];
    LaserData const& b = laser_data_[second];
    double const c = std::cos(a.odom_pose.theta);
    double const s = std::sin(a.odom_pose.theta);
    double const dx = b.odom_pose.x - a.odom_pose.x;
    double const dy = b.odom_pose.y - a.odom_pose.y;
    // The odometry step, seen from the first pose, starts the matching. From (1, 1, pi/2) to (1,
    // 2, pi/2) it is (1, 0, 0).
    pose = RobotPose(
        c * dx + s * dy, -s * dx + c * dy,
        std::atan2(std::sin(b.odom_pose.theta - a.odom_pose.theta), std::cos(b.odom_pose.theta - a.odom_pose.theta)));
    double residual = 0.0;
    int inliers = 0;
    // With fewer than two reference points the match is skipped; inliers stays 0 and the pair is
    // rejected below.
    if (a.points.size() >= 2) {
        algo::simpleIcp(a.points, b.points, pose, residual, inliers, 0.1, 1, false);
    }
    // The picture is saved before the verdict, so rejected matches can be inspected too.
    if (params_.is_save_image && !log_path_.empty()) {
        plot_->canvas.plotIcpResults(a.points, b.points, pose);
        plot_->canvas.flipud();
        plot_->canvas.saveImage(log_path_ + std::to_string(first) + "-" + std::to_string(second) + ".png");
    }
    bool const accepted = LaserMatchAccepted(inliers, b.points.size(), residual);
    if (!accepted) {
        std::ostringstream line;
        line << "icp failed, first_index: " << first << ", second_index: " << second << ", inlier_cnt: " << inliers
             << ", residual: " << residual;
        Log(common::warn, line.str());
    }
    return accepted;
}

bool LaserMatchAccepted(int inliers, std::size_t scan_points, double residual) {
    // All three limits are strict. For 300 points 0.4 * 300 = 120, so 121 inliers are needed; for
    // 200 points the share is 80 and the fixed limit asks for 101. A NaN residual fails the
    // comparison.
    return inliers > 100 && inliers > 0.4 * static_cast<double>(scan_points) && residual < 0.08;
}

bool LaserCalibration::BuildChain(ChainWeights const& weights, LidarChain& chain, std::atomic<bool> const* cancel) {
    std::lock_guard<std::mutex> lock(calculate_mutex_);
    return BuildChainLocked(weights, chain, cancel);
}

bool LaserCalibration::BuildChainLocked(ChainWeights const& weights, LidarChain& chain,
                                        std::atomic<bool> const* cancel) {
    RobotPose const& m = laser_pose_;
    std::size_t const n = laser_data_.size();
    chain = LidarChain();
    // This starting pose has no vertex yet; vertex 0 follows with the first accepted match, and
    // from then on poses, scans and vertices share their index.
    chain.poses.push_back(RobotPose(0.0, 0.0, 0.0));
    RobotPose accum(0.0, 0.0, 0.0);
    LaserCaliGraph graph(cancel);
    std::map<std::size_t, std::size_t> vertex_of_scan;
    std::size_t prev = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (LaserCaliCancelled(cancel)) return false;
        // The first and last 2 % of the scans are passed over (start and stop of the motion).
        if (static_cast<double>(i) < 0.02 * static_cast<double>(n) ||
            static_cast<double>(i) > 0.98 * static_cast<double>(n)) {
            // prev follows the passed-over scans, so the chain starts at the last one of the
            // opening. With n = 200, scans 1 to 3 are passed over, scan 4 is matched against scan
            // 3, and scans 197 to 199 are left out at the end.
            prev = i;
            continue;
        }
        RobotPose rel;
        // prev stays on a failed match, so the next scan is matched against the last good one and
        // the chain has no gap.
        if (!GetRelativePose(prev, i, rel)) continue;
        RobotPose const motion = LaserCaliLidarMotion(m, rel);
        accum = algo::absoluteSum(accum, motion);
        if (chain.first_index < 0) {
            chain.first_index = static_cast<long>(prev);
            chain.scans.push_back(prev);
            vertex_of_scan[prev] = 0;
            graph.AddVertex(RobotPose(0.0, 0.0, 0.0), true);
        }
        chain.poses.push_back(accum);
        chain.scans.push_back(i);
        std::size_t const vertex = chain.poses.size() - 1;
        vertex_of_scan[i] = vertex;
        graph.AddVertex(accum, false);
        // After the first match prev is the last scan that got a vertex, so this lookup finds an
        // existing entry.
        graph.AddEdge(vertex_of_scan[prev], vertex, motion, weights.sequential);
        chain.last_index = static_cast<long>(i);
        // Counted in scan indices from the first matched scan: with first_index 3 the longer edges
        // are tried at scans 23, 43, 63 and so on.
        if ((i - static_cast<std::size_t>(chain.first_index)) % kLaserCaliLoopStep == 0 && i >= kLaserCaliLoopStep) {
            auto const back = vertex_of_scan.find(i - kLaserCaliLoopStep);
            RobotPose rel20;
            // A scan 20 back that never got a vertex (its match failed) gives no edge.
            if (back != vertex_of_scan.end() && GetRelativePose(i - kLaserCaliLoopStep, i, rel20)) {
                graph.AddEdge(back->second, vertex, LaserCaliLidarMotion(m, rel20), weights.every_20);
                ++chain.every_20_edges;
                if (weights.optimize) {
                    graph.OptimizeAndUpdataPose(chain.poses);
                    // Later motions must continue from the corrected pose; the old sum would bring
                    // the removed drift back into new vertices.
                    accum = chain.poses.back();
                }
            }
        }
        prev = i;
    }
    if (chain.poses.size() == 1) {
        // No match at all: there is no vertex, the single starting pose stands alone.
        chain.scans.clear();
    }
    std::ostringstream line;
    line << "first_index: " << chain.first_index << " last_index: " << chain.last_index;
    Log(common::info, line.str());
    if (LaserCaliCancelled(cancel)) return false;
    // A short chain is not an error here; CalculateTheta and CalculateXY test the size themselves
    // and fail with their own message.
    if (chain.poses.size() < kMinScans) return true;
    RobotPose rel_close;
    // A direct match of the first and last chained scans bounds the drift of the whole path. If it
    // fails, the chain stays valid and closed is not set.
    if (GetRelativePose(static_cast<unsigned long>(chain.first_index), static_cast<unsigned long>(chain.last_index),
                        rel_close)) {
        graph.AddEdge(0, chain.poses.size() - 1, LaserCaliLidarMotion(m, rel_close), weights.closing);
        chain.closed = true;
        if (weights.optimize) graph.OptimizeAndUpdataPose(chain.poses);
    }
    // A cancel during the last solve also gives false, so a half-optimized path is not evaluated.
    return !LaserCaliCancelled(cancel);
}

bool LaserCalibration::CalculateTheta(double& theta, std::atomic<bool> const* cancel) {
    std::lock_guard<std::mutex> lock(calculate_mutex_);
    if (laser_data_.size() < kMinScans) {
        std::printf("数据量过少,无法计算角度!!!\n");
        Log(common::error, "数据量过少,无法计算角度!!!");
        return false;
    }
    LidarChain chain;
    if (!BuildChainLocked(ChainWeights(), chain, cancel)) return false;
    Log(common::info, "pose_data.size(): " + std::to_string(chain.poses.size()));
    if (chain.poses.size() < kMinScans) {
        std::printf("图优化中的节点数过少,标定失败!!!\n");
        Log(common::error, "图优化中的节点数过少,标定失败!!!");
        return false;
    }
    std::vector<RobotPose> poses;
    poses.reserve(chain.poses.size());
    for (auto const& p : chain.poses) {
        // The chain starts along the lidar's axes; the stored mounting yaw turns it to the robot's
        // starting axes. With a yaw of 0.1, pose (1, 0, 0) becomes about (0.995, 0.0998, 0.1).
        poses.push_back(algo::absoluteSum(RobotPose(0.0, 0.0, laser_pose_.theta), p));
    }
    if (!log_path_.empty()) LaserCaliWritePoses(log_path_ + "laser_calibrate_theta.txt", poses);
    bool const ok = GetThetaByGoStraight(poses, params_.fit_line_max_residual, theta);
    std::ostringstream line;
    line << "角度标定结果: " << theta << "(rad), " << theta * kLaserCaliRadToDeg << "(deg)";
    Log(common::info, line.str());
    if (ok) {
        std::printf("角度标定成功\n");
        Log(common::info, "角度标定成功");
    } else {
        std::printf("角度标定失败!!!\n");
        Log(common::error, "角度标定失败!!!");
    }
    return ok;
}

bool LaserCalibration::CalculateXY(double theta, std::array<double, 2>& xy, std::atomic<bool> const* cancel) {
    std::lock_guard<std::mutex> lock(calculate_mutex_);
    if (laser_data_.size() < kMinScans) {
        Log(common::error, "laser_data size: " + std::to_string(laser_data_.size()) + " < 20");
        return false;
    }
    ChainWeights weights;
    // The three weights rise with the span of the edge, so the closing match counts more than a
    // single step from scan to scan.
    weights.sequential = 0.7;
    weights.every_20 = 0.9;
    weights.closing = 1.0;
    LidarChain chain;
    if (!BuildChainLocked(weights, chain, cancel)) return false;
    if (chain.poses.size() < kMinScans) {
        Log(common::error, "pose_data size: " + std::to_string(chain.poses.size()) + " < 20");
        return false;
    }
    Log(common::info, "pose_data size: " + std::to_string(chain.poses.size()));
    if (!log_path_.empty()) LaserCaliWritePoses(log_path_ + "laser_calibrate_xy.txt", chain.poses);
    double const c = std::cos(theta);
    double const s = std::sin(theta);
    // When the robot turns on the spot, the lidar circles the robot's origin. Seen from the first
    // lidar pose, that centre is the translation of the inverse mounting pose, taken here with the
    // theta passed in instead of the stored yaw.
    double const c0x = -c * laser_pose_.x - s * laser_pose_.y;
    double const c0y = s * laser_pose_.x - c * laser_pose_.y;
    std::array<double, 2> center{{c0x, c0y}};
    // center goes in holding the value expected from the stored mounting position.
    bool const ok = GetPositionByRotation(chain.poses, CircleFitStart(chain.poses, c0x, c0y),
                                          params_.optimize_circle_max_residual, center);
    // Reverses the step above: with theta = 0, a mounting at (0.3, 0.1) expects the centre at
    // (-0.3, -0.1), and that centre leads back to (0.3, 0.1). xy is written even when the fit is
    // refused, so the return value must be checked before using it.
    xy[0] = -c * center[0] + s * center[1];
    xy[1] = -s * center[0] - c * center[1];
    std::ostringstream line;
    line << "位置标定结果, x: " << xy[0] << ", y: " << xy[1];
    Log(common::info, line.str());
    if (ok) {
        std::printf("位置标定成功\n");
        Log(common::info, "位置标定成功");
    } else {
        std::printf("位置标定失败!!!\n");
        Log(common::error, "位置标定失败!!!");
    }
    return ok;
}

}  // namespace laser_external
}  // namespace calibration
