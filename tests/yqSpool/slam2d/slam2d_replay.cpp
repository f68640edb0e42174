// Replays a recorded mapping run into a map builder with the mapping module's parameters and prints
// what came of it:
//   slam2dReplay carmen <log[.gz]> <out_folder> [map_name]
//     a CARMEN log with the test kit's odometry (1 % scale, 0.2 degrees/m drift, 1 % distance and
//     random heading noise); prints ATE and relative errors over 1 m and 10 m pairs beside the
//     odometry's, against the log's corrected poses;
//   slam2dReplay carmen-even <log[.gz]> <out_folder> [map_name]
//     the same with the even-numbered scans only (what the module's real-log test maps);
//   slam2dReplay carmen-floor <log[.gz]> <out_folder>
//     the even-numbered scans with the same odometry, matched by the front end's matchers against
//     submaps drawn from the corrected poses (no map is built); prints each stage's step errors;
//   slam2dReplay datalog <slam.2d> <out_folder> [map_name]
//     a data log written by a map builder; prints the node count and the timing.
// The map, the debug images, "pose_raw.txt" and "poses.txt" (every node's optimised pose with its stamp,
// one line each: time x y theta) go into <out_folder>. The exit code is 0 only when the map was written
// (a run with too few nodes writes none).
//
// Without the environment below the engine runs with both of the module's switches off (the old
// values); the module ships them on, which SLAM2D_REVISIT=1 SLAM2D_ODOMETRY_SCALE_CALIBRATION=1 gives.
// Environment, for experiments on the real logs (none is read by the module or the tests):
//   SLAM2D_DIAGNOSE=1   after the run: the worst front-end steps and the heading error of every step
//                       against the corrected poses, every kept loop closure against the corrected
//                       relative pose, and for every node that revisits a finished submap's area what
//                       the loop-closure search would make of it from the corrected pose (and which
//                       threshold stops it);
//   SLAM2D_STAMPS=constant|zero|rounded|backward   the log's stamps damaged that way (the engine repairs
//                       them);
//   SLAM2D_EXACT_ODOMETRY=1, SLAM2D_ODOMETRY_SCALE=<s>, SLAM2D_ODOMETRY_DRIFT_DEG=<deg a metre>,
//   SLAM2D_ODOMETRY_SEED=<n>   odometry without errors / with another scale / with another heading drift /
//                       with another draw of its random errors;
//   SLAM2D_NUM_RANGE_DATA, SLAM2D_RESOLUTION (the submaps'), SLAM2D_HIT_PROBABILITY, SLAM2D_CERES_TRANSLATION_WEIGHT,
//   SLAM2D_CERES_ROTATION_WEIGHT, SLAM2D_CSM_LINEAR_WINDOW, SLAM2D_CSM_ROTATION_COST, SLAM2D_CSM_TRANSLATION_COST,
//   SLAM2D_ONLINE_CSM, SLAM2D_MIN_NUM_POINTS, SLAM2D_ODOMETRY_TRANSLATION_WEIGHT, SLAM2D_ODOMETRY_ROTATION_WEIGHT,
//   SLAM2D_MAX_CONSTRAINT_DISTANCE (the three running and final searches), SLAM2D_MIN_SCORE_DROP and
//   SLAM2D_MIN_INLIER_DROP (subtracted from every search's threshold), SLAM2D_SAMPLING,
//   SLAM2D_OPTIMIZE_EVERY_N_NODES, SLAM2D_SCAN_PERIOD_MS   replace the module's engine parameter of that name;
//   SLAM2D_REVISIT=1   the module's settings for sparse sites (its "revisit_search": the revisit search,
//                       loop closures pulling from the submap's nearest node, the front end's turn check,
//                       the exported map's hit probability, submaps of 18 scans on 10 cm cells, a scale
//                       estimate of at least 30 steps);
//   SLAM2D_REVISIT_WINDOW (m), _ANGLE_DEG, _SCORE, _INLIER, _REACH (m), _GAP (nodes), _AGREE_M, _AGREE_DEG,
//   _TRANSLATION_WEIGHT, _ROTATION_WEIGHT, _PASSES, _REUSE_M, _REUSE_DEG   the revisit search's settings;
//   SLAM2D_ODOMETRY_SCALE_CALIBRATION=1   the module's "odometry_scale_calibration";
//   SLAM2D_MAX_TURN_DEG   the front end's turn check (0: off; 5 with SLAM2D_REVISIT=1);
//   SLAM2D_EXPORT_HIT_PROBABILITY   the exported map's (0.55; 0.65 with SLAM2D_REVISIT=1);
//   SLAM2D_DUMP=<file>  with SLAM2D_DIAGNOSE: every node's optimised and corrected pose ("id x y theta x y
//                       theta"), then every loop closure ("c node submap").

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "data_log_reader.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/mapping_feed.h"
#include "mapping_run.h"
#include "yqSpool/MappingParams.h"
#include "yqSpool/slam2d/ceres_scan_matcher.h"
#include "yqSpool/slam2d/constraint_builder.h"
#include "yqSpool/slam2d/fast_correlative_scan_matcher.h"
#include "yqSpool/slam2d/map_builder.h"
#include "yqSpool/slam2d/optimization_problem.h"
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"
#include "yqSpool/slam2d/submap.h"
#include "yqSpool/slam2d/thread_pool.h"
#include "yqSpool/slam2d/voxel_filter.h"

namespace {

void PrintLog(slam2d::LogLevel level, std::string const& text) {
    if (level >= slam2d::LOG_LEVEL_WARN) std::fprintf(stderr, "[%d] %s\n", static_cast<int>(level), text.c_str());
}

void PrintStats(char const* what, testkit::ErrorStats const& s, double scale, char const* unit) {
    std::printf("  %-34s median %8.4f  p95 %8.4f  max %8.4f %s (%zu)\n", what, s.median * scale, s.p95 * scale,
                s.max * scale, unit, s.count);
}

// For every finished submap and every node not inserted into it whose corrected position lies within
// 2 m of a node that was: the match from the corrected relative pose (as far as the submap's own frame
// agrees with the corrected one), with the running search's window and no thresholds; prints what
// would stop it.
void Diagnose(testkit::MappingFeed const& feed, slam2d::PoseGraph& graph, uint64_t scan_period_ms) {
    using namespace slam2d;
    std::map<uint64_t, size_t> scan_by_time;
    std::vector<uint64_t> const stamps = slam2dtest::RepairedScanStamps(feed, scan_period_ms);
    for (size_t i = 0; i < stamps.size(); ++i) scan_by_time.emplace(stamps[i], i);
    auto const nodes = graph.GetTrajectoryNodes();
    auto const submaps = graph.GetSubmapData();
    std::map<int, Rigid2d> truth;
    for (auto const& n : nodes) {
        auto const& t = feed.scans[scan_by_time.at(n.second.constant_data->time)].truth;
        truth[n.first] = Rigid2d(Vector2d(t.x, t.y), t.theta);
    }
    if (char const* dump = std::getenv("SLAM2D_DUMP")) {
        std::FILE* f = std::fopen(dump, "w");
        for (auto const& n : nodes) {
            Rigid2d const& g = n.second.global_pose;
            std::fprintf(f, "%d %f %f %f %f %f %f\n", n.first, g.translation.x, g.translation.y, g.angle,
                         truth[n.first].translation.x, truth[n.first].translation.y, truth[n.first].angle);
        }
        for (auto const& c : graph.GetConstraints()) {
            if (c.kind == Constraint::kInterSubmap) std::fprintf(f, "c %d %d\n", c.node_id, c.submap_id);
        }
        std::fclose(f);
    }
    {
        // The worst steps between consecutive nodes: local (front end) and global (optimised) against the truth.
        struct Step {
            double error;
            int node;
            double global_error;
            double odo;
        };
        std::vector<Step> steps;
        for (auto it = nodes.begin(); std::next(it) != nodes.end(); ++it) {
            auto const next = std::next(it);
            Rigid2d const t = truth[it->first].inverse() * truth[next->first];
            Rigid2d const l = it->second.constant_data->local_pose.inverse() * next->second.constant_data->local_pose;
            Rigid2d const g = it->second.global_pose.inverse() * next->second.global_pose;
            auto const& s0 = scan_by_time.at(it->second.constant_data->time);
            auto const& s1 = scan_by_time.at(next->second.constant_data->time);
            testkit::Pose2 const o0 = feed.odometry[s0].pose, o1 = feed.odometry[s1].pose;
            Rigid2d const o =
                Rigid2d(Vector2d(o0.x, o0.y), o0.theta).inverse() * Rigid2d(Vector2d(o1.x, o1.y), o1.theta);
            auto err = [&](Rigid2d const& e) {
                Rigid2d const d = t.inverse() * e;
                return d.translation.norm() + 0.5 * std::fabs(NormalizeAngle(d.angle));
            };
            steps.push_back({err(l), next->first, err(g), err(o)});
        }
        {
            // Each front-end step against the true one: steps whose heading is over 1 degree off are listed
            // with the heading error summed so far.
            double sum = 0, sum_abs = 0, along = 0;
            int n = 0;
            for (auto it = nodes.begin(); std::next(it) != nodes.end(); ++it) {
                auto const next = std::next(it);
                Rigid2d const t = truth[it->first].inverse() * truth[next->first];
                Rigid2d const l =
                    it->second.constant_data->local_pose.inverse() * next->second.constant_data->local_pose;
                double const e = NormalizeAngle(l.angle - t.angle);
                sum += e;
                sum_abs += std::fabs(e);
                if (t.translation.norm() > 0.5)
                    along += (l.translation.norm() - t.translation.norm()) / t.translation.norm();
                ++n;
                if (std::fabs(e) > 1.0 * M_PI / 180) {
                    std::printf("  step to %d: heading error %.2f deg (cumulative %.2f), truth step %.2f m %.1f deg\n",
                                next->first, e * 180 / M_PI, sum * 180 / M_PI, t.translation.norm(),
                                t.angle * 180 / M_PI);
                }
            }
            std::printf(
                "front-end steps: heading error sum %.2f deg, mean |error| %.3f deg, mean length error %.3f %%\n",
                sum * 180 / M_PI, sum_abs / n * 180 / M_PI, 100 * along / n);
        }
        std::sort(steps.begin(), steps.end(), [](Step const& a, Step const& b) { return a.error > b.error; });
        for (size_t i = 0; i < std::min<size_t>(steps.size(), 12); ++i) {
            int const n = steps[i].node;
            Rigid2d const t = truth[n - 1].inverse() * truth[n];
            Rigid2d const l =
                nodes.at(n - 1).constant_data->local_pose.inverse() * nodes.at(n).constant_data->local_pose;
            std::printf(
                "worst step to node %d: local %.3f global %.3f odometry %.3f (m + 0.5 m/rad); truth step "
                "(%.3f %.3f %.2f deg), local step (%.3f %.3f %.2f deg), %zu points\n",
                n, steps[i].error, steps[i].global_error, steps[i].odo, t.translation.x, t.translation.y,
                t.angle * 180 / M_PI, l.translation.x, l.translation.y, NormalizeAngle(l.angle) * 180 / M_PI,
                nodes.at(n).constant_data->filtered_point_cloud.size());
        }
    }
    if (nodes.size() > 1) {
        // The module's real-log test carries the corrected start into the new map through the final pose,
        // so the map's error of the first node seen from the last one is where the localization starts.
        int const first = nodes.begin()->first;
        int const last = nodes.rbegin()->first;
        Rigid2d const t = truth[last].inverse() * truth[first];
        Rigid2d const g = nodes.at(last).global_pose.inverse() * nodes.at(first).global_pose;
        Rigid2d const d = t.inverse() * g;
        std::printf("first node seen from the last one: off %.3f m %.2f deg\n", d.translation.norm(),
                    NormalizeAngle(d.angle) * 180 / M_PI);
    }
    std::set<std::pair<int, int>> made;
    for (auto const& c : graph.GetConstraints()) {
        if (c.kind == Constraint::kInterSubmap) made.insert({c.node_id, c.submap_id});
    }
    {
        // Every loop closure of the final graph against the corrected relative pose (as far as the
        // submap's own frame agrees with the corrected one near its first node).
        std::vector<double> errors;
        std::vector<Constraint> const constraints = graph.GetConstraints();
        SubmapNodePoses const submap_nodes = IntraSubmapPoses(constraints);
        for (auto const& c : constraints) {
            if (c.kind != Constraint::kInterSubmap) continue;
            auto const& s = submaps.at(c.submap_id);
            int const first = *s.node_ids.begin();
            Rigid2d const sub_truth =
                truth[first] * nodes.at(first).constant_data->local_pose.inverse() * s.submap->local_pose();
            Rigid2d const rel = sub_truth.inverse() * truth[c.node_id];
            Rigid2d const d = rel.inverse() * c.pose.relative_pose;
            errors.push_back(d.translation.norm());
            // The same closure seen from the submap's node nearest the match (as the sparse-site
            // optimisation takes it).
            auto const anchored = NodeAnchoredClosure(c, submap_nodes);
            if (!anchored) continue;  // never for a closure: its node is not one of the submap's
            int const anchor = anchored->first;
            Rigid2d const at = truth[anchor].inverse() * truth[c.node_id];
            Rigid2d const ad = at.inverse() * anchored->second;
            std::printf(
                "constraint node %d submap %d: off %.3f m %.2f deg (from node %d %.3f m %.2f deg, %.1f m away), score "
                "%.3f inliers %.3f valid %d\n",
                c.node_id, c.submap_id, d.translation.norm(), NormalizeAngle(d.angle) * 180 / M_PI, anchor,
                ad.translation.norm(), NormalizeAngle(ad.angle) * 180 / M_PI, at.translation.norm(), c.score,
                c.inlier_ratio, static_cast<int>(c.valid));
        }
        testkit::ErrorStats const e = testkit::errorStats(errors);
        std::printf("loop closures kept %zu: off median %.3f p95 %.3f max %.3f m\n", e.count, e.median, e.p95, e.max);
    }
    ThreadPool pool(1);
    ConstraintBuilderParams cparams;
    ConstraintBuilder builder(cparams, &pool);
    FastCorrelativeScanMatcherParams probe;
    probe.min_score = 0.01;
    probe.min_inlier_ratio = 0.0;
    int pairs = 0, far = 0, low_score = 0, low_inlier = 0, no_variety = 0, off = 0, good = 0;
    for (auto const& s : submaps) {
        if (!s.second.submap || !s.second.submap->insertion_finished() || s.second.node_ids.empty()) continue;
        int const first = *s.second.node_ids.begin();
        Rigid2d const sub_truth =
            truth[first] * nodes.at(first).constant_data->local_pose.inverse() * s.second.submap->local_pose();
        ConstraintBuilder::SubmapScanMatcher matcher;
        matcher.grid = s.second.submap->grid();
        matcher.fast_correlative_scan_matcher = std::make_unique<FastCorrelativeScanMatcher>(*matcher.grid, 7);
        for (auto const& n : nodes) {
            if (s.second.node_ids.count(n.first)) continue;
            bool near = false;
            for (int m : s.second.node_ids) {
                if ((truth[m].translation - truth[n.first].translation).norm() < 2.0) near = true;
            }
            if (!near) continue;
            ++pairs;
            Rigid2d const rel = sub_truth.inverse() * truth[n.first];
            std::unique_ptr<Constraint> c;
            builder.ComputeConstraint(s.first, s.second.submap.get(), n.first, false, n.second.constant_data.get(), rel,
                                      matcher, probe, &c);
            double const dist = rel.translation.norm();
            char const* verdict = "ok";
            double err = -1;
            if (dist > 12.0) {
                ++far;
                verdict = "far";
            } else if (!c || c->score <= 0.6) {
                ++low_score;
                verdict = "score";
            } else if (c->inlier_ratio < 0.65) {
                ++low_inlier;
                verdict = "inliers";
            } else if (!c->valid) {
                ++no_variety;
                verdict = "variety";
            } else {
                err = (c->pose.relative_pose.translation - rel.translation).norm();
                if (err > 0.2) {
                    ++off;
                    verdict = "off";
                } else {
                    ++good;
                }
            }
            if (c && err < 0) err = (c->pose.relative_pose.translation - rel.translation).norm();
            std::printf(
                "pair node %d submap %d (first node %d): dist %.1f score %.3f inliers %.3f variety %.1f "
                "err %.3f made %d -> %s\n",
                n.first, s.first, first, dist, c ? c->score : 0.f, c ? c->inlier_ratio : 0.f, c ? c->variety : 0.0, err,
                static_cast<int>(made.count({n.first, s.first})), verdict);
        }
    }
    std::printf(
        "overlapping pairs %d: beyond 12 m %d, score <= 0.6 %d, inliers < 0.65 %d, no variety %d, "
        "off > 0.2 m %d, good %d; constraints made %zu\n",
        pairs, far, low_score, low_inlier, no_variety, off, good, made.size());
}

// The front end's matchers against submaps drawn from the corrected poses: every scan is inserted at its
// corrected pose, and each one after the first is matched first from the prediction a front end would
// make were the previous pose exact (that pose and the odometry step since it). Prints the error of the
// step against the corrected one after each stage (the prediction, the real-time correlative search,
// the Ceres refinement from its result), and of the Ceres refinement from the prediction alone. So it
// shows what a map without errors lets the matchers find at the log's spacing, apart from the drift
// of a real run.
void MatcherFloor(testkit::MappingFeed const& feed, slam2d::LocalTrajectoryBuilderParams const& p) {
    using namespace slam2d;
    if (!slam2dtest::PairedFeed(feed)) {
        std::fprintf(stderr, "the matcher floor needs one odometry sample per scan\n");
        return;
    }
    ActiveSubmaps submaps(p.submap_params);
    RealTimeCorrelativeScanMatcher const csm(p.real_time_correlative_scan_matcher_params);
    CeresScanMatcher const ceres(p.ceres_scan_matcher_params);
    auto pose_of = [](testkit::Pose2 const& q) { return Rigid2d(Vector2d(q.x, q.y), q.theta); };
    enum { kPrediction, kCorrelative, kCeres, kCeresAlone, kStages };
    char const* const names[kStages] = {"prediction (odometry step)", "correlative search",
                                        "Ceres after the search (front end)", "Ceres from the prediction"};
    std::vector<double> heading[kStages], translation[kStages];
    for (size_t i = 0; i < feed.scans.size(); ++i) {
        testkit::MappingScan const& scan = feed.scans[i];
        RangeData rd;
        rd.origin = Vector2d(scan.origin.x, scan.origin.y);
        Vector2f const origin = rd.origin.cast<float>();
        for (auto const& q : scan.points) {
            Vector2f const point(static_cast<float>(q.x), static_cast<float>(q.y));
            double const range = static_cast<double>((point - origin).norm());
            if (range < p.min_range) continue;
            if (range <= p.max_range) {
                rd.returns.push_back(RangefinderPoint{point});
            } else {
                Vector2f const delta = point - origin;
                rd.misses.push_back(
                    RangefinderPoint{origin + delta * static_cast<float>(p.missing_data_ray_length / range)});
            }
        }
        rd.returns = VoxelFilter(rd.returns, p.voxel_filter_size);
        rd.misses = VoxelFilter(rd.misses, p.voxel_filter_size);
        if (rd.returns.empty()) continue;
        Rigid2d const truth = pose_of(feed.scans.front().truth).inverse() * pose_of(scan.truth);
        auto const active = submaps.submaps();
        if (!active.empty() && i > 0) {
            PointCloud const filtered = AdaptiveVoxelFilter(rd.returns, p.adaptive_voxel_filter_params);
            Rigid2d const previous = pose_of(feed.scans.front().truth).inverse() * pose_of(feed.scans[i - 1].truth);
            Rigid2d const prediction =
                previous * (pose_of(feed.odometry[i - 1].pose).inverse() * pose_of(feed.odometry[i].pose));
            Grid const& grid = *active.front()->grid();
            Rigid2d searched = prediction;
            csm.Match(prediction, filtered, grid, &searched);
            Rigid2d refined, alone;
            ScanMatchSummary summary;
            ceres.Match(prediction.translation, searched, filtered, grid, &refined, &summary);
            ceres.Match(prediction.translation, prediction, filtered, grid, &alone, &summary);
            Rigid2d const stages[kStages] = {prediction, searched, refined, alone};
            for (int k = 0; k < kStages; ++k) {
                Rigid2d const e = truth.inverse() * stages[k];
                heading[k].push_back(std::fabs(NormalizeAngle(e.angle)));
                translation[k].push_back(e.translation.norm());
            }
            if (heading[kCeres].back() > 2.0 * M_PI / 180) {
                // The steps the front end gets over 2 degrees wrong, with what each stage made of them.
                Rigid2d const step = previous.inverse() * truth;
                std::printf(
                    "  scan %zu (%zu points, step %.2f m, turn %.1f deg): heading off by %.2f (prediction), "
                    "%.2f (search, %.3f m from the prediction), %.2f (Ceres after it), %.2f deg (Ceres "
                    "from the prediction)\n",
                    i, filtered.size(), step.translation.norm(), NormalizeAngle(step.angle) * 180 / M_PI,
                    heading[kPrediction].back() * 180 / M_PI, heading[kCorrelative].back() * 180 / M_PI,
                    (searched.translation - prediction.translation).norm(), heading[kCeres].back() * 180 / M_PI,
                    heading[kCeresAlone].back() * 180 / M_PI);
            }
        }
        submaps.InsertRangeData(TransformRangeData(rd, truth), {}, truth);
    }
    std::printf("matchers against submaps drawn from the corrected poses, %zu steps:\n", heading[0].size());
    for (int k = 0; k < kStages; ++k) {
        std::printf(" %s:\n", names[k]);
        PrintStats("heading", testkit::errorStats(heading[k]), 180 / M_PI, "deg");
        PrintStats("translation", testkit::errorStats(translation[k]), 1, "m");
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: slam2dReplay carmen|carmen-even|carmen-floor|datalog <input> <out_folder> [map_name]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    std::string const mode = argv[1];
    std::string const input = argv[2];
    std::string out = argv[3];
    if (!out.empty() && out.back() != '/') out += '/';
    std::string const map_name = argc > 4 ? argv[4] : "replay";
    slam2d::ExportPaths const paths{out + "log/", out + "data/", out + "pose_raw.txt"};

    testkit::MappingFeed feed;
    slam2dtest::DataLog data_log;
    bool const matcher_floor = mode == "carmen-floor";
    bool const carmen = mode == "carmen" || mode == "carmen-even" || matcher_floor;
    if (carmen) {
        testkit::CarmenLog log;
        std::string error;
        if (!testkit::loadCarmenLog(input, log, &error)) {
            std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), error.c_str());
            return 1;
        }
        testkit::OdometryErrors errors = testkit::mappingOdometryErrors();
        if (std::getenv("SLAM2D_EXACT_ODOMETRY")) errors = testkit::OdometryErrors();
        if (std::getenv("SLAM2D_ODOMETRY_SCALE")) errors.scale = std::atof(std::getenv("SLAM2D_ODOMETRY_SCALE"));
        if (std::getenv("SLAM2D_ODOMETRY_DRIFT_DEG"))
            errors.heading_drift_per_m = std::atof(std::getenv("SLAM2D_ODOMETRY_DRIFT_DEG")) * M_PI / 180.0;
        if (std::getenv("SLAM2D_ODOMETRY_SEED"))
            errors.seed = static_cast<uint32_t>(std::strtoul(std::getenv("SLAM2D_ODOMETRY_SEED"), nullptr, 10));
        feed = testkit::carmenFeed(mode == "carmen" ? log : testkit::makeSparseRun(log).map_log, errors);
        if (char const* how = std::getenv("SLAM2D_STAMPS")) slam2dtest::DamageStamps(feed, how);
    } else if (mode == "datalog") {
        if (!slam2dtest::ReadDataLog(input, &data_log)) {
            std::fprintf(stderr, "cannot open %s\n", input.c_str());
            return 1;
        }
        if (data_log.bad_lines > 0) std::fprintf(stderr, "%zu lines skipped (unreadable)\n", data_log.bad_lines);
    } else {
        return Usage();
    }

    auto const start = std::chrono::steady_clock::now();
    slam2d::MapBuilderParams params = Spool::MappingParams();
    auto env = [](char const* name, double fallback) {
        char const* v = std::getenv(name);
        return v ? std::atof(v) : fallback;
    };
    // The two settings first, so that the overrides below apply on top of them.
    if (env("SLAM2D_REVISIT", 0.0) > 0.5) Spool::SetSparseSite(params, true);
    if (env("SLAM2D_ODOMETRY_SCALE_CALIBRATION", 0.0) > 0.5) Spool::SetOdometryScaleCalibration(params, true);
    params.local_trajectory_builder_params.submap_params.num_range_data = static_cast<int>(
        env("SLAM2D_NUM_RANGE_DATA", params.local_trajectory_builder_params.submap_params.num_range_data));
    auto& lt = params.local_trajectory_builder_params;
    lt.ceres_scan_matcher_params.translation_weight =
        env("SLAM2D_CERES_TRANSLATION_WEIGHT", lt.ceres_scan_matcher_params.translation_weight);
    lt.ceres_scan_matcher_params.rotation_weight =
        env("SLAM2D_CERES_ROTATION_WEIGHT", lt.ceres_scan_matcher_params.rotation_weight);
    lt.real_time_correlative_scan_matcher_params.linear_search_window =
        env("SLAM2D_CSM_LINEAR_WINDOW", lt.real_time_correlative_scan_matcher_params.linear_search_window);
    lt.real_time_correlative_scan_matcher_params.rotation_delta_cost_weight =
        env("SLAM2D_CSM_ROTATION_COST", lt.real_time_correlative_scan_matcher_params.rotation_delta_cost_weight);
    lt.real_time_correlative_scan_matcher_params.translation_delta_cost_weight =
        env("SLAM2D_CSM_TRANSLATION_COST", lt.real_time_correlative_scan_matcher_params.translation_delta_cost_weight);
    lt.submap_params.resolution = env("SLAM2D_RESOLUTION", lt.submap_params.resolution);
    lt.submap_params.range_data_inserter_params.hit_probability =
        env("SLAM2D_HIT_PROBABILITY", lt.submap_params.range_data_inserter_params.hit_probability);
    lt.use_online_correlative_scan_matching =
        env("SLAM2D_ONLINE_CSM", lt.use_online_correlative_scan_matching ? 1.0 : 0.0) > 0.5;
    lt.adaptive_voxel_filter_params.min_num_points =
        static_cast<int>(env("SLAM2D_MIN_NUM_POINTS", lt.adaptive_voxel_filter_params.min_num_points));
    auto& g = params.pose_graph_params;
    g.optimization_problem_params.odometry_translation_weight =
        env("SLAM2D_ODOMETRY_TRANSLATION_WEIGHT", g.optimization_problem_params.odometry_translation_weight);
    g.optimization_problem_params.odometry_rotation_weight =
        env("SLAM2D_ODOMETRY_ROTATION_WEIGHT", g.optimization_problem_params.odometry_rotation_weight);
    for (auto* m : {&g.matcher_params, &g.final_matcher_params_1, &g.final_matcher_params_2}) {
        m->max_constraint_distance = env("SLAM2D_MAX_CONSTRAINT_DISTANCE", m->max_constraint_distance);
        m->min_score -= env("SLAM2D_MIN_SCORE_DROP", 0.0);
        m->min_inlier_ratio -= env("SLAM2D_MIN_INLIER_DROP", 0.0);
    }
    g.begin_end_matcher_params.min_score -= env("SLAM2D_MIN_SCORE_DROP", 0.0);
    g.begin_end_matcher_params.min_inlier_ratio -= env("SLAM2D_MIN_INLIER_DROP", 0.0);
    g.constraint_builder_params.sampling_ratio = env("SLAM2D_SAMPLING", g.constraint_builder_params.sampling_ratio);
    g.optimize_every_n_nodes = static_cast<int>(env("SLAM2D_OPTIMIZE_EVERY_N_NODES", g.optimize_every_n_nodes));
    params.scan_period_ms =
        static_cast<uint64_t>(env("SLAM2D_SCAN_PERIOD_MS", static_cast<double>(params.scan_period_ms)));
    g.optimization_problem_params.huber_scale = env("SLAM2D_HUBER_SCALE", g.optimization_problem_params.huber_scale);
    g.optimization_problem_params.local_slam_pose_translation_weight =
        env("SLAM2D_LOCAL_SLAM_WEIGHT", g.optimization_problem_params.local_slam_pose_translation_weight);
    g.optimization_problem_params.local_slam_pose_rotation_weight =
        env("SLAM2D_LOCAL_SLAM_WEIGHT", g.optimization_problem_params.local_slam_pose_rotation_weight);
    g.constraint_builder_params.loop_closure_translation_weight =
        env("SLAM2D_LOOP_TRANSLATION_WEIGHT", g.constraint_builder_params.loop_closure_translation_weight);
    g.constraint_builder_params.loop_closure_rotation_weight =
        env("SLAM2D_LOOP_ROTATION_WEIGHT", g.constraint_builder_params.loop_closure_rotation_weight);
    auto& r = g.revisit_search;
    params.export_hit_probability = env("SLAM2D_EXPORT_HIT_PROBABILITY", params.export_hit_probability);
    params.local_trajectory_builder_params.max_turn_from_odometry =
        env("SLAM2D_MAX_TURN_DEG", params.local_trajectory_builder_params.max_turn_from_odometry * 180 / M_PI) * M_PI /
        180;
    r.matcher_params.linear_search_window = env("SLAM2D_REVISIT_WINDOW", r.matcher_params.linear_search_window);
    r.matcher_params.angular_search_window =
        env("SLAM2D_REVISIT_ANGLE_DEG", r.matcher_params.angular_search_window * 180 / M_PI) * M_PI / 180;
    r.matcher_params.min_score = env("SLAM2D_REVISIT_SCORE", r.matcher_params.min_score);
    r.matcher_params.min_inlier_ratio = env("SLAM2D_REVISIT_INLIER", r.matcher_params.min_inlier_ratio);
    r.max_node_distance = env("SLAM2D_REVISIT_REACH", r.max_node_distance);
    r.max_node_gap = static_cast<int32_t>(env("SLAM2D_REVISIT_GAP", r.max_node_gap));
    r.max_translation_disagreement = env("SLAM2D_REVISIT_AGREE_M", r.max_translation_disagreement);
    r.max_angle_disagreement = env("SLAM2D_REVISIT_AGREE_DEG", r.max_angle_disagreement * 180 / M_PI) * M_PI / 180;
    r.translation_weight = env("SLAM2D_REVISIT_TRANSLATION_WEIGHT", r.translation_weight);
    r.rotation_weight = env("SLAM2D_REVISIT_ROTATION_WEIGHT", r.rotation_weight);
    r.passes = static_cast<int32_t>(env("SLAM2D_REVISIT_PASSES", r.passes));
    r.max_reuse_translation = env("SLAM2D_REVISIT_REUSE_M", r.max_reuse_translation);
    r.max_reuse_angle = env("SLAM2D_REVISIT_REUSE_DEG", r.max_reuse_angle * 180 / M_PI) * M_PI / 180;
    if (matcher_floor) {
        MatcherFloor(feed, params.local_trajectory_builder_params);
        return 0;
    }
    slam2d::MapBuilder builder(params, &PrintLog, paths);
    if (carmen) {
        slam2dtest::FeedBuilder(feed, builder);
    } else {
        for (auto const& e : data_log.entries) {
            if (e.is_scan) {
                builder.AddSensorData(e.scan);
            } else {
                builder.AddSensorData(e.odometry);
            }
        }
    }
    // The queue worked off and the running searches done before the end, so that Finish shows the
    // cost of the end of the run alone.
    while (builder.num_processed_scans() < builder.num_received_scans()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    builder.pose_graph().WaitForAllComputations();
    auto const fed = std::chrono::steady_clock::now();
    double const fed_cpu = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    bool const exported = builder.Finish(map_name, false);
    auto const done = std::chrono::steady_clock::now();
    double const done_cpu = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    size_t const nodes = builder.pose_graph().GetTrajectoryNodes().size();
    {
        // Every node's optimised pose with its stamp, one line each: time x y theta.
        std::FILE* f = std::fopen((out + "poses.txt").c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot write %sposes.txt\n", out.c_str());
        } else {
            for (auto const& entry : builder.pose_graph().GetTrajectoryNodes()) {
                slam2d::Rigid2d const& p = entry.second.global_pose;
                std::fprintf(f, "%llu %.6f %.6f %.6f\n",
                             static_cast<unsigned long long>(entry.second.constant_data->time), p.translation.x,
                             p.translation.y, p.angle);
            }
            std::fclose(f);
        }
    }
    std::printf("%s: %zu nodes, map %s, fed and processed %.2f s, Finish %.2f s, total %.2f s\n", input.c_str(), nodes,
                exported ? "written" : "NOT written", std::chrono::duration<double>(fed - start).count(),
                std::chrono::duration<double>(done - fed).count(), std::chrono::duration<double>(done - start).count());
    std::printf("  CPU: %.2f s until the end (%.2f ms a scan), %.2f s in Finish; %.2f ms a scan in all\n", fed_cpu,
                1000.0 * fed_cpu / std::max<size_t>(1, builder.num_received_scans()), done_cpu - fed_cpu,
                1000.0 * done_cpu / std::max<size_t>(1, builder.num_received_scans()));
    if (carmen) {
        slam2dtest::RunPoses const poses = slam2dtest::CollectPoses(feed, builder.pose_graph(), params.scan_period_ms);
        PrintStats("ATE map", testkit::absoluteTrajectoryError(poses.truth, poses.estimate).translation, 1, "m");
        {
            // The front end alone: the nodes' local poses, before any loop closure.
            std::vector<testkit::Pose2> local;
            for (auto const& entry : builder.pose_graph().GetTrajectoryNodes()) {
                local.push_back(slam2dtest::ToPose(entry.second.constant_data->local_pose));
            }
            if (local.size() == poses.truth.size()) {
                PrintStats("ATE local (front end)", testkit::absoluteTrajectoryError(poses.truth, local).translation, 1,
                           "m");
            }
        }
        PrintStats("ATE odometry", testkit::absoluteTrajectoryError(poses.truth, poses.odometry).translation, 1, "m");
        for (double d : {1.0, 10.0}) {
            testkit::RelativeErrors const me = testkit::relativePoseErrors(poses.truth, poses.estimate, d);
            testkit::RelativeErrors const oe = testkit::relativePoseErrors(poses.truth, poses.odometry, d);
            std::printf(" pairs %.0f m apart:\n", d);
            PrintStats("translation map", me.translation, 1, "m");
            PrintStats("translation odometry", oe.translation, 1, "m");
            PrintStats("rotation map", me.rotation, 180 / M_PI, "deg");
            PrintStats("rotation odometry", oe.rotation, 180 / M_PI, "deg");
        }
    }
    if (carmen && std::getenv("SLAM2D_DIAGNOSE")) Diagnose(feed, builder.pose_graph(), params.scan_period_ms);
    return exported ? 0 : 1;
}
