/*
 * Two planning paths share the number and text helpers below. One looks up station codes among the
 * map's goals and joins the topology planner's legs into a single route. The other turns a goal
 * text into a pose and a yaml and PGM pair into a feasibility grid, then has AutoNavHandler search
 * that grid with the scan's obstacles marked. Results are built in locals and handed to the output
 * parameters as the last step, so a false return leaves the caller's route, goal, grid or path as
 * it was.
 */
#include "kit/nav_drive_plan.h"

#include <QString>
#include <QVector>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "nav/auto_nav_handler.h"
#include "nav/map_reader/map_objects.h"
#include "nav/map_reader/map_reader.h"
#include "nav/pathplan/abstract_path_plan.h"
#include "nav/pathplan/topology_plan.h"
#include "nav/travel_map.h"

namespace testkit {

using namespace yqind_libs;

namespace {

// A finite number spanning all of `text` but its outer blanks.
bool navPlanNumber(std::string text, double& out) {
    // strtod must consume the whole trimmed text: "1.5 m" stops at the blank and is refused, while
    // "inf", "nan" and an overflowing "1e999" parse but fail isfinite. `out` may be overwritten
    // even when the answer is false.
    size_t const first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    char* stop = nullptr;
    out = std::strtod(text.c_str(), &stop);
    return stop != text.c_str() && *stop == '\0' && std::isfinite(out);
}

void navPlanAppend(RobotPath& route, RobotState const& s) {
    if (route.empty() || std::hypot(s.x - route.back().x, s.y - route.back().y) > 0.05) route.push_back(s);
}

// The value after "key:" on its own line of a yaml text, trimmed; empty when absent.
std::string navPlanYamlValue(std::string const& yaml, std::string const& key) {
    std::istringstream in(yaml);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first colon splits the line, so a value may hold further colons. The name loses
        // trailing blanks but not leading ones, so an indented key does not match. The first
        // matching line wins.
        size_t const colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        std::string value = line.substr(colon + 1);
        size_t const first = value.find_first_not_of(" \t");
        // The carriage return is trimmed as well, because getline leaves it on lines that end in
        // CR LF.
        size_t const last = value.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return {};
}

// The next header token of a PGM file, skipping blanks and comments.
bool navPlanPgmToken(std::istream& in, long& value) {
    int c = in.get();
    while (c != EOF) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = in.get();
        } else if (!std::isspace(c)) {
            break;
        }
        c = in.get();
    }
    std::string digits;
    // Nine digits at most keep the value within a 32-bit long. A tenth digit stays in `c`, is no
    // whitespace, and so makes the token fail.
    while (c != EOF && std::isdigit(c) && digits.size() < 9) {
        digits.push_back(static_cast<char>(c));
        c = in.get();
    }
    // Exactly one whitespace character after the digits is consumed. After the last header token
    // the stream therefore stands on the first pixel byte; skipping more could swallow pixels
    // whose value happens to be a whitespace code.
    if (digits.empty() || c == EOF || !std::isspace(c)) return false;
    value = std::atol(digits.c_str());
    return true;
}

}  // namespace

std::vector<std::string> navDriveSplit(std::string const& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    // Yields one part more than there are commas: "a,,b" gives three parts, "a," gives "a" and an
    // empty one, and an empty text gives one empty part.
    while (true) {
        size_t const comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return parts;
}

bool planStationRoute(MapReader& reader, std::vector<std::string> const& codes, RobotPath& route, RobotState& goal,
                      std::string& error) {
    if (codes.size() < 2) {
        error = "a route needs two stations at least";
        return false;
    }
    QVector<GoalObject> const goals = goalsOf(reader.map);
    std::vector<RobotState> stations;
    for (std::string const& code : codes) {
        GoalObject const* found = nullptr;
        for (GoalObject const& g : goals) {
            // The search runs on after a hit, so of several goals with the same code the last one
            // counts.
            if (g.code == QString::fromStdString(code)) found = &g;
        }
        if (found == nullptr) {
            error = "no station \"" + code + "\"";
            return false;
        }
        stations.emplace_back(found->x, found->y, found->dir);
    }
    PathPlanTopology planner;
    if (!planner.loadTravelMap(&reader, nullptr)) {
        error = "no topology";
        return false;
    }
    // Seeding with the station itself puts the first state there, wherever the planner's first leg
    // begins.
    RobotPath out{stations.front()};
    for (size_t leg = 1; leg < stations.size(); ++leg) {
        planner.doPathPlanning(stations[leg - 1], stations[leg]);
        if (!planner.planSucceed()) {
            error = "no way from \"" + codes[leg - 1] + "\" to \"" + codes[leg] + "\" (" +
                    std::to_string(planner.getPlanResult()) + ")";
            return false;
        }
        for (RobotState const& s : planner.getPath()) navPlanAppend(out, s);
        // Closes the leg at the station unless the route already ends within 5 cm of it. The route
        // can thus stop slightly short, while `goal` carries the exact pose.
        navPlanAppend(out, stations[leg]);
    }
    // A single state is left when everything offered lay within 5 cm of the first station, as with
    // the same code given twice.
    if (out.size() < 2) {
        error = "the stations coincide";
        return false;
    }
    route = out;
    goal = stations.back();
    return true;
}

bool parseFreeGoal(std::string const& text, RobotState& goal) {
    std::vector<std::string> const parts = navDriveSplit(text);
    double v[3];
    // The count is checked before `v` is filled, so its three slots are never overrun. A trailing
    // comma makes a fourth part and is refused.
    if (parts.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (!navPlanNumber(parts[i], v[i])) return false;
    }
    goal = RobotState(v[0], v[1], v[2]);
    return true;
}

bool feasibleFromGridPair(std::string const& yamlPath, double clearance, GridMapFeasible& grid, std::string& error) {
    std::ifstream yamlFile(yamlPath);
    if (!yamlFile) {
        error = "cannot read " + yamlPath;
        return false;
    }
    std::string const yaml((std::istreambuf_iterator<char>(yamlFile)), std::istreambuf_iterator<char>());
    std::string const image = navPlanYamlValue(yaml, "image");
    std::string const resolutionText = navPlanYamlValue(yaml, "resolution");
    std::string const originText = navPlanYamlValue(yaml, "origin");
    double resolution = 0.0, ox = 0.0, oy = 0.0;
    std::vector<std::string> origin;
    // "[-5.0, -3.2, 0.0]" becomes three parts, of which the first two are read; the third may be
    // missing or hold anything.
    if (originText.size() > 2 && originText.front() == '[' && originText.back() == ']')
        origin = navDriveSplit(originText.substr(1, originText.size() - 2));
    if (image.empty() || image.find('/') != std::string::npos || !navPlanNumber(resolutionText, resolution) ||
        !(resolution > 0.0) || origin.size() < 2 || !navPlanNumber(origin[0], ox) || !navPlanNumber(origin[1], oy)) {
        error = yamlPath + " names no image, resolution and origin";
        return false;
    }
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the folder is empty and
    // the image is looked up in the working directory.
    std::string const folder = yamlPath.substr(0, yamlPath.find_last_of('/') + 1);
    std::ifstream pgm(folder + image, std::ios::binary);
    long width = 0, height = 0, maxValue = 0;
    char magic[2] = {0, 0};
    pgm.read(magic, 2);
    // The checks run left to right, so an image that did not open fails on the stream state first.
    // A maximum of 255 means one byte per pixel, which the block read below relies on.
    if (!pgm || magic[0] != 'P' || magic[1] != '5' || !navPlanPgmToken(pgm, width) || !navPlanPgmToken(pgm, height) ||
        !navPlanPgmToken(pgm, maxValue) || maxValue != 255 || width <= 0 || height <= 0 || width * height > 25000000) {
        error = folder + image + " is no binary 8-bit PGM of a usable size";
        return false;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
    pgm.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (!pgm) {
        error = folder + image + " ends early";
        return false;
    }
    GridMapFeasible out;
    out.originX = ox;
    out.originY = oy;
    out.resolution = resolution;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.cells.assign(pixels.size(), 255);
    // Rounded up to whole cells, so the margin is not cut short: 0.32 m at 0.05 m per cell is 6.4
    // and becomes 7.
    int const reach = static_cast<int>(std::ceil(clearance / resolution));
    for (int row = 0; row < out.height; ++row) {
        // Image row 0 is the highest y.
        uint8_t const* line = pixels.data() + static_cast<size_t>(out.height - 1 - row) * static_cast<size_t>(width);
        for (int col = 0; col < out.width; ++col) {
            // Only the value 0 counts as occupied; grey pixels stay free.
            if (line[col] != 0) continue;
            for (int dr = -reach; dr <= reach; ++dr) {
                for (int dc = -reach; dc <= reach; ++dc) {
                    int const r = row + dr, c = col + dc;
                    // Clips at the grid's border and turns the square into a disc: with reach 7
                    // the offset (5, 5) is skipped, as 50 > 49, and (4, 5) is blocked, as 41 is
                    // not.
                    if (r < 0 || c < 0 || r >= out.height || c >= out.width || dr * dr + dc * dc > reach * reach)
                        continue;
                    out.cells[static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(width)] = 0;
                }
            }
        }
    }
    grid = std::move(out);
    return true;
}

bool planFreePath(GridMapFeasible const& grid, RobotState const& start, RobotState const& goal, PointList const& scan,
                  RobotPath& path, std::string& error) {
    // Declared before the handler, which is given its address, so it is destroyed after the
    // handler.
    TravelMap travel;
    travel.loadFeasibleMap(grid);
    if (!scan.empty()) travel.updateObsPoints(scan, start, false);
    AutoNavHandler handler;
    handler.setSafeDist(0.3);
    if (!handler.loadMap(nullptr, &travel, 0.3)) {
        error = "the handler takes no map";
        return false;
    }
    // The planning call takes no goal, so the target has to be set before it.
    handler.m_target = goal;
    handler.doPathPlan(start, scan);
    if (!handler.m_planOk || handler.m_path.size() < 2) {
        error = "no free path (planning result " + std::to_string(handler.m_planner->getPlanResult()) + ")";
        return false;
    }
    // What the owner of the handler drives: the accepted path, its leading stretch optimised and a short
    // path's tail pruned.
    RobotPath out = handler.m_path;
    handler.doPathOptimize(start, scan, out);
    handler.prunThePathTail(out);
    path = out;
    return true;
}

}  // namespace testkit
