// The studio's path utilities: lengths, cutting, following, free-space checks, smoothing, inflation.
#include "algo/navigation/pathplan/path_utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/ray_tracing.h"
#include "algo/navigation/pathplan/travel_map.h"

YQ_ALGO_BEGIN

namespace {

constexpr double kPathTwoPi = 2.0 * M_PI;

double studioSegmentLength(RobotState const& a, RobotState const& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// A state on the segment a→b at `distance` from a, heading along it, speeds of `speedsFrom`.
RobotState studioStateAlong(RobotState const& a, RobotState const& b, double distance, RobotState const& speedsFrom) {
    double const dir = std::atan2(b.y - a.y, b.x - a.x);
    RobotState s;
    s.x = a.x + distance * std::cos(dir);
    s.y = a.y + distance * std::sin(dir);
    s.theta = dir;
    s.vx = speedsFrom.vx;
    s.vy = speedsFrom.vy;
    s.w = speedsFrom.w;
    return s;
}

RobotState studioPositionOnly(double x, double y) {
    RobotState s;
    s.x = x;
    s.y = y;
    return s;
}

// Lines spanning more cells than this are clipped to the grid before tracing: outside cells never
// hold the blocked value, and tracing a billion cells would hang the caller.
constexpr double kPathMaxTraceCells = 1e6;

// Clips the segment (in cell units) to the box [xlo, xhi] × [ylo, yhi]; false when nothing of it is
// inside. Each moved end is placed on the boundary it crosses from the slope, not from a parameter
// along the segment, so that ends 1e300 apart still land on the right cell row or column.
bool studioClipCellSegment(double& x0, double& y0, double& x1, double& y1, double xlo, double xhi, double ylo,
                           double yhi) {
    double const dx = x1 - x0, dy = y1 - y0;
    double const p[4] = {-dx, dx, -dy, dy};
    double const q[4] = {x0 - xlo, xhi - x0, y0 - ylo, yhi - y0};
    double const bound[4] = {xlo, xhi, ylo, yhi};
    double t0 = 0.0, t1 = 1.0;
    int enter = -1, leave = -1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        double const t = q[i] / p[i];
        if (p[i] < 0.0 && t > t0) {
            t0 = t;
            enter = i;
        } else if (p[i] > 0.0 && t < t1) {
            t1 = t;
            leave = i;
        }
    }
    if (t0 > t1) return false;
    auto onBoundary = [&](int i, double& x, double& y) {
        if (i < 2) {
            y = y0 + (bound[i] - x0) * (dy / dx);
            x = bound[i];
        } else {
            x = x0 + (bound[i] - y0) * (dx / dy);
            y = bound[i];
        }
    };
    double nx0 = x0, ny0 = y0, nx1 = x1, ny1 = y1;
    if (enter >= 0) onBoundary(enter, nx0, ny0);
    if (leave >= 0) onBoundary(leave, nx1, ny1);
    if (!std::isfinite(nx0) || !std::isfinite(ny0) || !std::isfinite(nx1) || !std::isfinite(ny1)) return false;
    x0 = std::clamp(nx0, xlo, xhi);
    y0 = std::clamp(ny0, ylo, yhi);
    x1 = std::clamp(nx1, xlo, xhi);
    y1 = std::clamp(ny1, ylo, yhi);
    return true;
}

}  // namespace

double normalizePathAngle(double a) {
    if (!std::isfinite(a)) {
        return std::isnan(a) ? a : std::nan("");
    }
    a = reduceWholeTurns(a, kPathTwoPi);
    while (a > M_PI) a -= kPathTwoPi;
    while (a <= -M_PI) a += kPathTwoPi;
    return a;
}

point<double> projectOnPathLine(point<double> const& a, point<double> const& b, point<double> const& q) {
    bool const sameX = std::fabs(a.x - b.x) < 1e-8;
    bool const sameY = std::fabs(a.y - b.y) < 1e-8;
    if (sameX && sameY) return q;
    if (sameX) return point<double>(b.x, q.y);
    if (sameY) return point<double>(q.x, a.y);
    double const dx = b.x - a.x, dy = b.y - a.y;
    double const t = ((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy);
    return point<double>(a.x + t * dx, a.y + t * dy);
}

double pathLength(StudioPath const& path) {
    double sum = 0.0;
    for (size_t i = 1; i < path.size(); ++i) sum += studioSegmentLength(path[i - 1], path[i]);
    return sum;
}

double pathAngle(StudioPath const& path, int& index, double lookahead) {
    if (path.size() < 2) return 0.0;
    double sum = 0.0;
    size_t k = 1;
    for (; k < path.size(); ++k) {
        sum += studioSegmentLength(path[k - 1], path[k]);
        if (sum >= lookahead) break;
    }
    k = std::min(k, path.size() - 1);
    index = static_cast<int>(k);
    return std::atan2(path[k].y - path[0].y, path[k].x - path[0].x);
}

double pathAngleDiff(StudioPath const& a, StudioPath const& b, double lookahead) {
    if (a.size() < 2 || b.size() < 2) return 0.0;
    int ia = 0, ib = 0;
    return normalizePathAngle(pathAngle(b, ib, lookahead) - pathAngle(a, ia, lookahead));
}

StudioPath subvec(StudioPath const& path, int first, int count) {
    long const size = static_cast<long>(path.size());
    long const from = std::clamp<long>(first, 0, size);
    long const to = count < 0 ? size : std::clamp<long>(from + static_cast<long>(count), from, size);
    return StudioPath(path.begin() + from, path.begin() + to);
}

StudioPath subPath(StudioPath const& path, double length, bool interpolate) {
    if (path.empty()) return {};
    StudioPath out{path[0]};
    double sum = 0.0;
    for (size_t k = 1; k < path.size(); ++k) {
        double const before = sum;
        sum += studioSegmentLength(path[k - 1], path[k]);
        if (sum < length) {
            out.push_back(path[k]);
            continue;
        }
        out.push_back(interpolate ? studioStateAlong(path[k - 1], path[k], length - before, path[k]) : path[k]);
        return out;
    }
    return path;
}

void cutPath(StudioPath const& pathIn, double length, StudioPath& front, StudioPath& back) {
    StudioPath const path = pathIn;  // front or back may be the path itself
    front.clear();
    back.clear();
    if (path.size() < 2) return;
    double sum = 0.0;
    for (size_t b = 0; b + 1 < path.size(); ++b) {
        double const before = sum;
        sum += studioSegmentLength(path[b], path[b + 1]);
        if (!(sum > length)) continue;
        double const r = length - before;
        front.assign(path.begin(), path.begin() + static_cast<long>(b) + 1);
        back.assign(path.begin() + static_cast<long>(b) + 1, path.end());
        if (r <= 0.0) {
            back.insert(back.begin(), path[b]);
        } else {
            RobotState const cut = studioStateAlong(path[b], path[b + 1], r, path[b + 1]);
            front.push_back(cut);
            back.insert(back.begin(), cut);
        }
        return;
    }
    front = path;
}

orientedpoint<double, double> lookaheadPose(StudioPath const& path, double distance) {
    if (path.size() < 2) return orientedpoint<double, double>(0.0, 0.0, 0.0);
    if (pathLength(path) <= distance) {
        return orientedpoint<double, double>(path.back().x, path.back().y,
                                             std::atan2(path[1].y - path[0].y, path[1].x - path[0].x));
    }
    double sum = 0.0;
    for (size_t k = 1; k < path.size(); ++k) {
        double const before = sum;
        sum += studioSegmentLength(path[k - 1], path[k]);
        if (sum >= distance) {
            RobotState const s = studioStateAlong(path[k - 1], path[k], distance - before, path[k]);
            return orientedpoint<double, double>(s.x, s.y, s.theta);
        }
    }
    return orientedpoint<double, double>(path.back().x, path.back().y, path.back().theta);
}

bool navPathUpdate(StudioPath& path, RobotState const& robot) {
    if (path.size() < 2) return false;
    point<double> const p0(path[0].x, path[0].y), p1(path[1].x, path[1].y), r(robot.x, robot.y);
    point<double> const q = projectOnPathLine(p0, p1, r);
    double const off = std::hypot(r.x - q.x, r.y - q.y);
    if (off > 2.0) {
        path.insert(path.begin(), robot);
        return false;
    }
    double const dot = (q.x - p0.x) * (p1.x - p0.x) + (q.y - p0.y) * (p1.y - p0.y);
    if (dot < 0.0 && off > 0.1) {
        path[0] = studioPositionOnly(p0.x, p0.y);
        return false;
    }
    path[0] = studioPositionOnly(q.x, q.y);
    return true;
}

bool eatPathNode(StudioPath& path, double lookahead, RobotState const& robot, RobotSpeed const& speed) {
    if (path.size() < 3) return false;
    RobotState const& P0 = path[0];
    RobotState const& P1 = path[1];
    RobotState const& P2 = path[2];
    double const base = 0.65 + (speed.vx - 0.3) * 0.9999999999999998;
    double const turn = normalizePathAngle(std::atan2(P2.y - P1.y, P2.x - P1.x) - robot.theta);
    double const factor = std::clamp(std::pow(std::tan(std::fabs(turn) / 2.0), 0.4), 0.9, 1.02);

    point<double> const p0(P0.x, P0.y), p1(P1.x, P1.y), r(robot.x, robot.y);
    point<double> const q = projectOnPathLine(p0, p1, r);
    double const e = std::hypot(r.x - q.x, r.y - q.y);
    bool const sameX = std::fabs(P0.x - P1.x) < 1e-8;
    bool const sameY = std::fabs(P0.y - P1.y) < 1e-8;
    point<double> side;
    if (sameX && !sameY) {
        side = point<double>(P2.x - P1.x, 0.0);
    } else if (sameY && !sameX) {
        side = point<double>(0.0, P2.y - P0.y);
    } else {
        point<double> const q2 = projectOnPathLine(p0, p1, point<double>(P2.x, P2.y));
        side = point<double>(P2.x - q2.x, P2.y - q2.y);
    }
    double const sideDot = side.x * (r.x - q.x) + side.y * (r.y - q.y);
    double const c = std::clamp(sideDot >= 0.0 ? -0.8 * e : 0.8 * e, -0.1, 0.0);
    double const reach = factor * base + c;
    double const threshold = lookahead < 1e-8 ? std::clamp(reach, 0.5, 1.0) : std::min(lookahead, reach);
    if (!(studioSegmentLength(P0, P1) < threshold)) return false;
    if (std::hypot(robot.x - P0.x, robot.y - P0.y) < 0.3) {
        path.erase(path.begin());
        return true;
    }
    path[0] = robot;
    return false;
}

bool lineFreeCheck(Line const& line, GridMapFeasible const* grid, double blocked, std::vector<point<double>>& report) {
    report.assign(3, point<double>(0.0, 0.0));
    if (grid == nullptr || !(grid->resolution > 0.0)) {
        std::cout << "lineFreeCheck: no feasibility grid." << std::endl;
        return false;
    }
    double x0 = (line.x1 - grid->origin.x) / grid->resolution, y0 = (line.y1 - grid->origin.y) / grid->resolution;
    double x1 = (line.x2 - grid->origin.x) / grid->resolution, y1 = (line.y2 - grid->origin.y) / grid->resolution;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        std::cout << "lineFreeCheck: line (" << line.x1 << ", " << line.y1 << ") - (" << line.x2 << ", " << line.y2
                  << ") is not finite." << std::endl;
        return false;
    }
    if (std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) > kPathMaxTraceCells ||
        std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) > 1e9) {
        if (!studioClipCellSegment(x0, y0, x1, y1, -1.0, grid->width, -1.0, grid->height)) return true;
    }
    point<int> const a(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)));
    point<int> const b(static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)));
    bool const consistent = grid->cells.size() == static_cast<size_t>(grid->width) * static_cast<size_t>(grid->height);
    for (point<int> const& cell : rayTrace(a, b)) {
        double value = -1.0;
        if (consistent && grid->inMap(cell.y, cell.x)) {
            value = grid->cells[static_cast<size_t>(cell.y) * static_cast<size_t>(grid->width) +
                                static_cast<size_t>(cell.x)];
        }
        if (value == blocked) {
            report[0] = point<double>(line.x1, line.y1);
            report[1] = point<double>(line.x2, line.y2);
            report[2] =
                point<double>(grid->origin.x + cell.x * grid->resolution, grid->origin.y + cell.y * grid->resolution);
            return false;
        }
    }
    return true;
}

bool pathFreeCheck(StudioPath const& path, GridMapFeasible const* grid, double blocked,
                   std::vector<point<double>>& report) {
    report.assign(3, point<double>(0.0, 0.0));
    for (size_t i = 1; i < path.size(); ++i) {
        if (!lineFreeCheck(Line(path[i - 1].x, path[i - 1].y, path[i].x, path[i].y), grid, blocked, report)) {
            return false;
        }
    }
    return true;
}

bool pathSafeCheck(StudioPath const& path, GridMapFeasible const* grid, double length,
                   std::vector<point<double>>& report) {
    if (length == -1.0) return pathFreeCheck(path, grid, 0.0, report);
    return pathFreeCheck(subPath(path, length, false), grid, 0.0, report);
}

bool pathSafeCheck(StudioPath const& path, TravelMap* travel, double length, std::vector<point<double>>& report) {
    return pathSafeCheck(path, travel != nullptr ? travel->getFeasibleMapPtr() : nullptr, length, report);
}

bool collisionCheck(point<double> const& a, point<double> const& b, GridMapFeasible const* grid) {
    std::vector<point<double>> report;
    return pathSafeCheck(StudioPath{studioPositionOnly(a.x, a.y), studioPositionOnly(b.x, b.y)}, grid, -1.0, report);
}

bool collisionCheck(point<double> const& a, point<double> const& b, TravelMap* travel) {
    return collisionCheck(a, b, travel != nullptr ? travel->getFeasibleMapPtr() : nullptr);
}

void SmoothPath(StudioPath& path, GridMapFeasible const* grid) {
    if (path.size() <= 2) return;
    size_t w = 2;
    std::vector<point<double>> report;
    while (w < path.size()) {
        bool removed = false;
        for (size_t s = 0; s + w < path.size(); ++s) {
            RobotState a = studioPositionOnly(path[s].x, path[s].y);
            a.theta = path[s].theta;
            RobotState b = studioPositionOnly(path[s + w].x, path[s + w].y);
            b.theta = path[s + w].theta;
            StudioPath const cut{a, b};
            if (pathLength(cut) < 0.5 && pathSafeCheck(cut, grid, -1.0, report)) {
                path.erase(path.begin() + static_cast<long>(s) + 1, path.begin() + static_cast<long>(s + w));
                removed = true;
            }
        }
        if (!removed) ++w;
    }
}

void SmoothPath(StudioPath& path, TravelMap* travel) {
    SmoothPath(path, travel != nullptr ? travel->getFeasibleMapPtr() : nullptr);
}

std::vector<point<double>> inflatePointList(std::vector<point<double>> const& points, double radius, double step) {
    if (radius < 1e-4 || points.empty() || radius < step) return points;
    if (!std::isfinite(radius) || !(step > 0.0) || !std::isfinite(step)) {
        std::cout << "inflatePointList: radius " << radius << " and step " << step << " give no ring." << std::endl;
        return points;
    }
    double xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
    for (auto const& p : points) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    double const rowsD = std::trunc((ymax - ymin + 4.0 * radius) / step) + 1.0;
    double const colsD = std::trunc((xmax - xmin + 4.0 * radius) / step) + 1.0;
    if (!(rowsD * colsD <= static_cast<double>(maxGridCells()))) {
        std::cout << "inflatePointList: " << points.size() << " points at step " << step << " need " << rowsD << " x "
                  << colsD << " cells, more than " << maxGridCells() << "; points left as they are." << std::endl;
        return points;
    }
    long const rows = static_cast<long>(rowsD), cols = static_cast<long>(colsD);
    point<double> const origin(xmin - 2.0 * radius, ymin - 2.0 * radius);
    long const n = static_cast<long>(std::trunc(radius / step));
    std::vector<point<double>> ring;
    for (long i = -n; i <= n; ++i) {
        for (long j = -n; j <= n; ++j) {
            if (std::fabs(std::hypot(static_cast<double>(i), static_cast<double>(j)) - static_cast<double>(n)) < 0.5) {
                ring.emplace_back(i * step, j * step);
            }
        }
    }
    std::vector<uint8_t> marked(static_cast<size_t>(rows * cols), 0);
    for (auto const& p : points) {
        for (auto const& o : ring) {
            long const c = static_cast<long>((p.x + o.x - origin.x) / step);
            long const r = static_cast<long>((p.y + o.y - origin.y) / step);
            if (c >= 0 && c < cols && r >= 0 && r < rows) marked[static_cast<size_t>(r * cols + c)] = 1;
        }
    }
    std::vector<point<double>> out;
    for (long r = 0; r + 1 < rows; ++r) {
        for (long c = 0; c + 1 < cols; ++c) {
            if (marked[static_cast<size_t>(r * cols + c)] != 0) {
                out.emplace_back(origin.x + (c + 0.5) * step, origin.y + (r + 0.5) * step);
            }
        }
    }
    return out;
}

YQ_ALGO_END
