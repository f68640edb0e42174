// The replay program (slam2dReplay) run as its own process on a piece of a real log written as a CARMEN
// text file: it writes every node's optimised pose with its stamp (time x y theta) and exits 0 only when
// the map was written; stamps that do not increase take the engine's repair path, and a run with too
// few nodes exits non-zero without a map.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "kit/test_paths.h"

extern char** environ;

namespace {

struct ReplayToolRun {
    int status{-1};
    std::string out;
    std::string err;
};

// Runs the replay program with `args`, its standard output and error into files of `dir`.
ReplayToolRun RunReplayTool(std::vector<std::string> const& args, testkit::TempDir const& dir) {
    std::string const program(SLAM2D_REPLAY_PROGRAM);
    std::string const out_path = dir.file("replay.stdout");
    std::string const err_path = dir.file("replay.stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ReplayToolRun run;
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "cannot start " + program;
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testkit::readFile(out_path);
    run.err = testkit::readFile(err_path);
    return run;
}

// The scans as FLASER lines (ranges, corrected pose twice, stamp), the format the reader takes.
std::string ReplayLogText(testkit::CarmenLog const& log, std::vector<double> const& stamps) {
    std::ostringstream text;
    text.precision(10);
    for (size_t i = 0; i < log.scans.size(); ++i) {
        testkit::CarmenScan const& s = log.scans[i];
        text << "FLASER " << s.ranges.size();
        for (double r : s.ranges) text << ' ' << r;
        for (int k = 0; k < 2; ++k) text << ' ' << s.pose.x << ' ' << s.pose.y << ' ' << s.pose.theta;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f", stamps[i]);
        text << ' ' << stamp << " replaytest " << stamp << '\n';
    }
    return text.str();
}

struct ReplayPoseLine {
    uint64_t time{0};
    testkit::Pose2 pose;
};

// poses.txt: false when a line is not four numbers.
bool ReadReplayPoses(std::string const& path, std::vector<ReplayPoseLine>* lines) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReplayPoseLine p;
        std::string rest;
        if (!(fields >> p.time >> p.pose.x >> p.pose.y >> p.pose.theta) || (fields >> rest)) return false;
        lines->push_back(p);
    }
    return true;
}

}  // namespace

TEST(Slam2dReplay, WritesEveryNodesPoseWithItsStampAndExitsNonZeroWithoutAMap) {
    std::string freiburg;
    for (auto const& f : testkit::carmenLogFiles()) {
        if (f.find("freiburg") != std::string::npos) freiburg = f;
    }
    if (freiburg.empty()) GTEST_SKIP() << "CARMEN logs not found (../shared/data/carmen); replay program test skipped";
    testkit::CarmenLog whole;
    std::string error;
    ASSERT_TRUE(testkit::loadCarmenLog(freiburg, whole, &error)) << error;
    struct Case {
        char const* label;
        size_t scans;
        bool constant_stamps;
        size_t negative_stamps;  // the first scans stamped before zero (the log shifted back in time)
        bool map_written;
    };
    std::vector<Case> const cases = {
        {"clean stamps", 80, false, 0, true},
        {"constant stamps", 80, true, 0, true},
        {"first stamps negative", 80, false, 4, true},
        {"two scans", 2, false, 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::CarmenLog log = whole;
        log.scans.resize(c.scans);
        if (c.negative_stamps > 0) {
            double const zero = log.scans[c.negative_stamps].timestamp;
            for (auto& s : log.scans) s.timestamp -= zero;
        }
        std::vector<double> stamps;
        for (auto const& s : log.scans) stamps.push_back(c.constant_stamps ? log.scans.front().timestamp : s.timestamp);
        testkit::TempDir dir;
        ASSERT_TRUE(testkit::writeFile(dir.file("piece.log"), ReplayLogText(log, stamps)));
        ReplayToolRun const run = RunReplayTool({"carmen", dir.file("piece.log"), dir.file("out"), "piece"}, dir);
        size_t const summary = run.out.find(" nodes, map ");
        size_t const summary_start = summary == std::string::npos ? 0 : run.out.rfind('\n', summary) + 1;
        std::printf("%s: exit %d; %s\n", c.label, run.status,
                    summary == std::string::npos
                        ? "no summary line"
                        : run.out.substr(summary_start, run.out.find('\n', summary) - summary_start).c_str());
        bool const map_exists = std::ifstream(dir.file("out/data/piece.pgm")).good();
        std::vector<ReplayPoseLine> poses;
        ASSERT_TRUE(ReadReplayPoses(dir.file("out/poses.txt"), &poses)) << run.out << run.err;
        if (!c.map_written) {
            EXPECT_NE(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("map NOT written"), std::string::npos) << run.out;
            EXPECT_FALSE(map_exists);
            EXPECT_LT(poses.size(), 3u);
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(std::to_string(poses.size()) + " nodes, map written"), std::string::npos) << run.out;
        EXPECT_TRUE(map_exists);
        EXPECT_EQ(run.err.find("时间戳不递增") != std::string::npos, c.constant_stamps) << run.err;
        // Scans stamped before zero are refused by the feed, one line for all, and never reach the
        // engine; none of the rest is dropped there.
        EXPECT_EQ(run.err.find("before zero") != std::string::npos, c.negative_stamps > 0) << run.err;
        EXPECT_EQ(run.err.find("丢弃"), std::string::npos) << run.err;
        ASSERT_GT(poses.size(), (c.scans - c.negative_stamps) / 2);
        // Stamps increase from line to line; clean ones are the scans' own (ms), repaired ones the first
        // stamp plus whole scan periods.
        std::map<uint64_t, size_t> scan_by_stamp;
        uint64_t const first = static_cast<uint64_t>(std::llround(log.scans.front().timestamp * 1000.0));
        for (size_t i = c.negative_stamps; i < log.scans.size(); ++i) {
            uint64_t const ms = static_cast<uint64_t>(std::llround(log.scans[i].timestamp * 1000.0));
            scan_by_stamp[c.constant_stamps ? first + 100 * i : ms] = i;
        }
        std::vector<testkit::Pose2> truth, estimate;
        for (size_t k = 0; k < poses.size(); ++k) {
            if (k > 0) {
                EXPECT_GT(poses[k].time, poses[k - 1].time);
            }
            auto const it = scan_by_stamp.find(poses[k].time);
            ASSERT_NE(it, scan_by_stamp.end()) << "line " << k << ": no scan stamped " << poses[k].time;
            truth.push_back(log.scans[it->second].pose);
            estimate.push_back(poses[k].pose);
        }
        // The optimised poses, aligned to the corrected ones, lie where the scans were taken.
        testkit::AlignedErrors const ate = testkit::absoluteTrajectoryError(truth, estimate);
        std::printf("  %zu pose lines, ATE median %.4f max %.4f m against the corrected poses\n", poses.size(),
                    ate.translation.median, ate.translation.max);
        EXPECT_LE(ate.translation.median, 0.10);
        EXPECT_LE(ate.translation.max, 0.30);
    }
}

namespace {

// The heading median (degrees) printed under a stage's title by the matcher-floor mode; -1 if absent.
double StageHeadingMedian(std::string const& out, std::string const& stage) {
    size_t const title = out.find(" " + stage + ":\n");
    if (title == std::string::npos) return -1;
    size_t const median = out.find("median", out.find("heading", title));
    if (median == std::string::npos) return -1;
    return std::atof(out.c_str() + median + 6);
}

}  // namespace

// The matchers of the front end against submaps drawn from the corrected poses (each map scan matched
// from the previous corrected pose and its odometry step): the step's heading after each stage beside
// the odometry's. At 1.5-2 m between scans the matched heading beats the odometry's on both beam counts,
// by far with 360 beams (freiburg), by a third with 180 (aces): the floor a real run adds its drift to.
TEST(Slam2dReplay, MatcherFloorPrintsTheHeadingErrorOfEachStage) {
    std::map<std::string, std::string> files;
    for (auto const& f : testkit::carmenLogFiles()) {
        for (char const* name : {"freiburg", "aces"}) {
            if (f.find(name) != std::string::npos) files[name] = f;
        }
    }
    if (files.size() < 2) GTEST_SKIP() << "CARMEN logs not found (../shared/data/carmen); replay program test skipped";
    struct Case {
        char const* log;
        double max_ratio;  // front end's heading median over the odometry's
    };
    for (Case const c : {Case{"freiburg", 0.4}, Case{"aces", 0.75}}) {
        SCOPED_TRACE(c.log);
        testkit::TempDir dir;
        ReplayToolRun const run = RunReplayTool({"carmen-floor", files[c.log], dir.file("out")}, dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::printf("%s:\n%s", c.log, run.out.substr(run.out.find("matchers against")).c_str());
        double const odometry = StageHeadingMedian(run.out, "prediction (odometry step)");
        double const search = StageHeadingMedian(run.out, "correlative search");
        double const front_end = StageHeadingMedian(run.out, "Ceres after the search (front end)");
        double const alone = StageHeadingMedian(run.out, "Ceres from the prediction");
        ASSERT_GT(odometry, 0.1) << run.out;
        ASSERT_GT(search, 0) << run.out;
        ASSERT_GT(alone, 0) << run.out;
        EXPECT_GT(front_end, 0);
        EXPECT_LE(front_end, c.max_ratio * odometry);
    }
}
