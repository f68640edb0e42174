#pragma once
// The honest protocol of the real-log localization tests: the reference map is built from the
// even-numbered scans of a CARMEN log and the localization runs on the odd-numbered scans only, so no
// scan it localizes was part of the map; its odometry is the corrected increments with seeded Gaussian
// noise on x, y and heading at every step. Errors are taken for every run scan against its corrected
// pose; a run is lost when any position error exceeds 30 cm. Stateless functions apart from the kept
// reference maps of protocolReferenceMap; all safe on any thread.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/sim_world.h"

namespace testkit {

// Per-step odometry noise: sigma = per_m * d + floor for a step of d metres (x and y in metres,
// heading in radians); a step's noise is drawn in the frame of the step's start.
struct SparseNoise {
    double xy_per_m{0.02};
    double xy_floor{0.005};
    double heading_per_m{1.0 * M_PI / 180.0};
    double heading_floor{0.5 * M_PI / 180.0};
    uint32_t seed{21};
};

struct SparseRun {
    CarmenLog map_log;          // the even-numbered scans (what the reference map is built from)
    std::vector<size_t> run;    // indices into the whole log of the run scans (the odd-numbered ones)
    std::vector<Pose2> odom;    // odometry pose per run scan; the first is its corrected pose
    std::vector<double> stamp;  // seconds per run scan: as logged, or all equal to the first
};

// The run of a log. With equal_stamps every run scan carries the first run scan's stamp (a log or a
// robot with an unknown or repeated time).
SparseRun makeSparseRun(CarmenLog const& log, SparseNoise const& noise = SparseNoise(),
                        bool equal_stamps = false);

// A run replayed at a robot's cycle, from run scan `first` on, at most `frames` frames: between two run
// scans the corrected pose and the odometry are interpolated in steps of at most 0.1 m and 0.05 rad (a
// 90 ms cycle at about 1.1 m/s and 0.55 rad/s), and each frame carries the nearer of the two run scans,
// its points moved into the frame's true pose (real returns, seen from up to a metre off the pose they
// were taken at: what the lidar would not see from there is missing, nothing is drawn from the map).
// Stamps 90 ms apart from the first run scan's.
struct CycleRun {
    std::vector<Pose2> truth;
    std::vector<Pose2> odom;
    std::vector<std::vector<Vec2>> points;  // lidar frame
    std::vector<double> stamp;              // seconds
};
CycleRun makeCycleRun(CarmenLog const& log, SparseRun const& run, size_t first, size_t frames);

// The reference map of a run: buildReferenceMapWithPoints of its map scans at 5 cm, two hits and a
// free margin of 10 cm (the map the localization tests use), built once per log and process and kept
// until the process ends, since every run of one log (any noise seed, stamps as logged or equal) has
// the same map scans. Keyed by the log's name, the number of map scans and the stamps and poses of the
// first and last of them.
ReferenceMap const& protocolReferenceMap(SparseRun const& run);

// Median, 95th percentile and maximum of a list of errors (all 0 for an empty list).
struct ErrorFigures {
    double median{0.0};
    double p95{0.0};
    double max{0.0};
};
ErrorFigures errorFigures(std::vector<double> values);

// Errors of reported poses against the corrected poses: position (m) and heading (rad, absolute).
struct RunErrors {
    std::vector<double> position;
    std::vector<double> heading;
    // Index into the run of the first error above the loss bound, -1 when never lost.
    long first_lost{-1};
    void add(Pose2 const& reported, Pose2 const& truth, double lost_bound = 0.30);
    // Frames whose position error exceeds `bound`, and the longest stretch of such frames in a row.
    int framesOver(double bound = 0.30) const;
    int longestStretchOver(double bound = 0.30) const;
    // "median / p95 / max" in cm and degrees, one line.
    std::string text() const;
};

// A site log of carmenSiteLogFiles(), its stamps repaired (repairCarmenStamps); has_stamps tells whether
// the log carried time of its own (then its runs also go with every stamp equal).
struct CarmenSite {
    CarmenLog log;
    bool has_stamps{false};
};
// Every site log, or an empty list when the folder is absent; a log that cannot be read is reported in
// *errors and left out.
std::vector<CarmenSite> loadCarmenSites(std::vector<std::string>* errors = nullptr);

// A Monte-Carlo localizer of the open-source kind (likelihood field, KLD-adaptive sample size, motion
// noise set to the protocol's) on a site log, fed the same grids, scans and odometry: median / p95 / max
// position error, measured once outside the suites, to print beside ours as fixed reference numbers.
char const* carmenSitePeerReference(std::string const& log_name);

// The pose an owner reports between processed frames: the last localization pose composed with the
// odometry since that pose's frame.
Pose2 reportedBetween(Pose2 const& last_loc, Pose2 const& odom_at_loc, Pose2 const& odom_now);

}  // namespace testkit
