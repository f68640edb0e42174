/*
 * Turns FLASER text lines into scans, and the scans into a point-bearing occupancy grid. Loading
 * fills a CarmenLog in file order, and the other functions walk that order, so path length, stamp
 * repair and odometry depend on it. Stamps stay as logged until repairCarmenStamps is called on
 * the log. The map builder uses only poses and filtered points: it sizes the grid, counts hits and
 * passes for each cell, then decides each cell from the two counts.
 */
#include "kit/carmen_log.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "kit/test_paths.h"

namespace testkit {

double CarmenLog::pathLength() const {
    double len = 0.0;
    for (size_t i = 1; i < scans.size(); ++i) {
        len += std::hypot(scans[i].pose.x - scans[i - 1].pose.x, scans[i].pose.y - scans[i - 1].pose.y);
    }
    return len;
}

std::vector<Pose2> CarmenLog::poses() const {
    std::vector<Pose2> out;
    out.reserve(scans.size());
    for (auto const& s : scans) out.push_back(s.pose);
    return out;
}

// Reads the count, the ranges, the pose, three numbers needed only to reach the timestamp, and the
// timestamp; the rest of the line is ignored. On false the scan may be half filled, so the caller
// drops it.
static bool parseFlaser(std::string const& line, double max_range, CarmenScan& scan) {
    std::istringstream in(line);
    std::string tag;
    int n = 0;
    // The count is bounded before the resize, so a corrupt line cannot ask for a huge allocation.
    if (!(in >> tag >> n) || tag != "FLASER" || n <= 0 || n > 100000) return false;
    scan.ranges.resize(n);
    for (int i = 0; i < n; ++i) {
        if (!(in >> scan.ranges[i])) return false;
    }
    double ox, oy, ot;
    if (!(in >> scan.pose.x >> scan.pose.y >> scan.pose.theta >> ox >> oy >> ot >> scan.timestamp))
        return false;
    // 180 or 360 beams cover the half plane without its last direction, 181 or 361 with both ends.
    double const step = (n % 2 == 1) ? M_PI / (n - 1) : M_PI / n;
    scan.angles.resize(n);
    scan.points.clear();
    for (int i = 0; i < n; ++i) {
        // Beams run from -90 degrees upward. Both 180 and 181 beams give 1 degree steps, but the
        // last beam lies at 89 degrees for 180 and at 90 for 181.
        double const a = -M_PI / 2.0 + i * step;
        scan.angles[i] = a;
        double const r = scan.ranges[i];
        // ranges and angles keep every beam while points drops some, so an index into points is
        // not a beam index.
        if (r > 0.05 && r < max_range && std::isfinite(r)) {
            scan.points.push_back(Vec2{r * std::cos(a), r * std::sin(a)});
        }
    }
    return true;
}

bool loadCarmenLog(std::string const& path, CarmenLog& log, std::string* error, double max_range,
                   int* skipped) {
    gzFile f = gzopen(path.c_str(), "rb");  // reads plain text files too
    if (f == nullptr) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    log = CarmenLog();
    std::string name = std::filesystem::path(path).filename().string();
    // The order matters: "a.log.gz" loses ".gz" first and ".log" next. The strict size test keeps
    // a name that is nothing but an extension from becoming empty.
    for (std::string const ext : {".gz", ".log"}) {
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
            name.resize(name.size() - ext.size());
        }
    }
    log.name = name;
    int bad = 0;
    std::string line;
    char buf[65536];
    // gzgets stops at a newline or a full buffer, so pieces are gathered in line until the newline
    // arrives. A last line without a newline is still parsed, thanks to the end-of-file test.
    while (gzgets(f, buf, sizeof buf) != nullptr) {
        line += buf;
        if (line.empty() || line.back() != '\n') {
            if (!gzeof(f)) continue;  // a line longer than the buffer
        }
        // Other record types are passed over without counting as malformed.
        if (line.compare(0, 7, "FLASER ") == 0) {
            CarmenScan scan;
            if (parseFlaser(line, max_range, scan)) {
                log.scans.push_back(std::move(scan));
            } else {
                ++bad;
            }
        }
        line.clear();
    }
    gzclose(f);
    // Set even when no scan was found, but left untouched when the file cannot be opened.
    if (skipped) *skipped = bad;
    if (log.scans.empty()) {
        if (error) *error = "no FLASER record in " + path;
        return false;
    }
    return true;
}

namespace {

std::vector<std::string> LogFilesIn(std::string const& dir) {
    std::vector<std::string> out;
    if (dir.empty()) return out;
    std::error_code ec;
    // With the error_code overload a missing folder yields an empty range instead of an exception.
    // Directory order is unspecified, hence the sort below.
    for (auto const& e : std::filesystem::directory_iterator(dir, ec)) {
        if (isLogFileName(e.path().filename().string())) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

bool carmenHasStamps(CarmenLog const& log) {
    for (size_t i = 1; i < log.scans.size(); ++i)
        if (log.scans[i].timestamp > log.scans[i - 1].timestamp) return true;
    return false;
}

// Works forward, comparing each stamp with the already repaired one before it: 5, 3, 5.5, 9 with
// period 1 becomes 5, 6, 7, 9. The first stamp is kept, and the period must be positive for the
// result to increase.
void repairCarmenStamps(CarmenLog& log, double period) {
    for (size_t i = 1; i < log.scans.size(); ++i) {
        double const prev = log.scans[i - 1].timestamp;
        if (!(log.scans[i].timestamp > prev)) log.scans[i].timestamp = prev + period;
    }
}

std::vector<std::string> carmenLogFiles() { return LogFilesIn(carmenDataDir()); }

std::vector<std::string> carmenSiteLogFiles() { return LogFilesIn(carmenSitesDataDir()); }

std::vector<Pose2> carmenOdometry(CarmenLog const& log, OdometryErrors const& errors) {
    return odometryFor(log.poses(), errors);
}

OccupancyGrid buildReferenceMap(CarmenLog const& log, double resolution, int min_hits) {
    return buildReferenceMapWithPoints(log, resolution, min_hits, 0.0).grid;
}

// The first pass finds the extent, the second traces the beams, and the last picks the occupied
// cells. The first two transform the same points, so each hit lands inside the grid.
ReferenceMap buildReferenceMapWithPoints(CarmenLog const& log, double resolution, int min_hits, double free_margin) {
    ReferenceMap out;
    OccupancyGrid& g = out.grid;
    g.resolution = resolution;
    double xmin = std::numeric_limits<double>::max(), ymin = xmin, xmax = -xmin, ymax = -xmin;
    for (auto const& s : log.scans) {
        for (auto const& p : s.points) {
            Vec2 const w = transform(s.pose, p);
            xmin = std::min(xmin, w.x);
            xmax = std::max(xmax, w.x);
            ymin = std::min(ymin, w.y);
            ymax = std::max(ymax, w.y);
        }
        // The lidar positions count too, so beams also start inside the grid, even for a scan
        // without points.
        xmin = std::min(xmin, s.pose.x);
        xmax = std::max(xmax, s.pose.x);
        ymin = std::min(ymin, s.pose.y);
        ymax = std::max(ymax, s.pose.y);
    }
    // Without scans the bounds still hold their extreme start values and cannot give a grid size;
    // the result then carries only the resolution.
    if (log.scans.empty()) return out;
    // One metre of border on each side: an extent of 10 m at 0.5 m cells gives 12 / 0.5 + 1 = 25
    // cells.
    g.origin_x = xmin - 1.0;
    g.origin_y = ymin - 1.0;
    g.width = static_cast<int>(std::ceil((xmax - xmin + 2.0) / resolution)) + 1;
    g.height = static_cast<int>(std::ceil((ymax - ymin + 2.0) / resolution)) + 1;
    std::vector<uint16_t> hits(static_cast<size_t>(g.width) * g.height, 0);
    std::vector<uint16_t> passes(hits.size(), 0);
    std::vector<double> sum_x(hits.size(), 0.0), sum_y(hits.size(), 0.0);
    // Squared and in cells, to compare without a root. A 0.1 m margin at 0.05 m is about 4, which
    // spares the direct and diagonal neighbours of the hit cell.
    double const margin_cells2 = free_margin * free_margin / (resolution * resolution);
    // Stops at the top of the type, since wrapping to 0 would make a much-seen cell look unseen.
    auto bump = [](uint16_t& v) {
        if (v < 65535) ++v;
    };
    for (auto const& s : log.scans) {
        int const r0 = g.row(s.pose.y), c0 = g.col(s.pose.x);
        for (auto const& p : s.points) {
            Vec2 const w = transform(s.pose, p);
            int const r1 = g.row(w.y), c1 = g.col(w.x);
            // Bresenham from the lidar's cell to the hit cell; every cell before the hit is passed, apart
            // from those within the free margin of the hit cell.
            int dc = std::abs(c1 - c0), dr = -std::abs(r1 - r0);
            int sc = c0 < c1 ? 1 : -1, sr = r0 < r1 ? 1 : -1;
            int err = dc + dr, c = c0, r = r0;
            while (!(c == c1 && r == r1)) {
                double const dc1 = c - c1, dr1 = r - r1;
                bool const near_hit = dc1 * dc1 + dr1 * dr1 < margin_cells2;
                if (g.inside(r, c) && !near_hit) bump(passes[static_cast<size_t>(r) * g.width + c]);
                // Both tests use the value taken before err changes, so one turn can step
                // diagonally. From column 0, row 0 to column 3, row 1 the passed cells are (0,0),
                // (1,0) and (2,1).
                int const e2 = 2 * err;
                if (e2 >= dr) {
                    err += dr;
                    c += sc;
                }
                if (e2 <= dc) {
                    err += dc;
                    r += sr;
                }
            }
            if (g.inside(r1, c1)) {
                size_t const i = static_cast<size_t>(r1) * g.width + c1;
                if (hits[i] < 65535) {  // the sums hold exactly the counted hits
                    sum_x[i] += w.x;
                    sum_y[i] += w.y;
                }
                bump(hits[i]);
            }
        }
    }
    g.cells.assign(g.height, std::vector<uint8_t>(g.width, 0));
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            size_t const i = static_cast<size_t>(r) * g.width + c;
            // Three hits against two passes make a cell occupied, three against three do not. The
            // strict comparison also guarantees a nonzero divisor for the mean.
            if (hits[i] >= min_hits && hits[i] > passes[i]) {
                g.cells[r][c] = 255;
                out.points.push_back(Vec2{sum_x[i] / hits[i], sum_y[i] / hits[i]});
            }
        }
    }
    return out;
}

}  // namespace testkit
