#include "map_manager_yq.h"

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/angle_units.h"
#include "algo/foundation/cv_utils.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/map_reader_ros.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace sdk {

namespace {

using algo::kDegToRad;
constexpr double kMapResolution = 0.05;

bool endsWith(std::string const& text, std::string const& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The "origin" of a map description: at least two numbers. `error` says what is wrong otherwise.
// A description the persistence reader cannot parse raises cv::Exception.
bool readOriginNode(cv::FileStorage& fs, std::string const& yamlPath, algo::point<double>& origin,
                    std::string& error)
{
    cv::FileNode const node = fs["origin"];
    std::vector<double> values;
    if (node.isSeq()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (!(*it).isInt() && !(*it).isReal()) {
                error = "\"origin\" of " + yamlPath + " holds a value that is not a number";
                return false;
            }
            values.push_back(static_cast<double>(*it));
        }
    }
    if (values.size() < 2) {
        error = "\"origin\" of " + yamlPath + " needs two numbers";
        return false;
    }
    origin = algo::point<double>(values[0], values[1]);
    return true;
}

// The origin from the map description at yamlPath; false with `error` set when the file is missing,
// cannot be parsed or has no usable "origin".
bool readOrigin(std::string const& yamlPath, algo::point<double>& origin, std::string& error)
{
    try {
        cv::FileStorage fs;
        if (!algo::openYamlStorage(yamlPath, fs)) {
            error = "Cannot find yaml";
            return false;
        }
        return readOriginNode(fs, yamlPath, origin, error);
    } catch (cv::Exception const& e) {
        error = "Cannot parse " + yamlPath + ": " + e.what();
        return false;
    }
}

// The checked core of readYqMap: false with `error` set when the description is missing or unusable;
// an unreadable image throws std::runtime_error.
bool loadGridPair(std::string const& base, algo::PointList& points, algo::GridMapTrust& trust, std::string& error)
{
    algo::point<double> origin;
    if (!readOrigin(base + ".yaml", origin, error)) {
        return false;
    }

    std::string const imagePath = base + ".pgm";
    cv::Mat const image = algo::imreadSafe(imagePath, cv::IMREAD_GRAYSCALE);
    if (image.empty()) {
        throw std::runtime_error("failed to open image file \"" + imagePath + "\"");
    }
    // Points are counted before the cell copy, the point list and the trust layer are made.
    uint64_t occupied = 0;
    for (int r = 0; r < image.rows; ++r) {
        for (int c = 0; c < image.cols; ++c) {
            uint8_t const p = image.at<uint8_t>(r, c);
            occupied += p <= 5 || p == 215 || p == 87;
        }
    }
    if (!algo::mapPointsFit(occupied, imagePath)) {
        error = "map image " + imagePath + " holds more points than the limit";
        return false;
    }
    MapData data;
    data.width = static_cast<uint64_t>(image.cols);
    data.height = static_cast<uint64_t>(image.rows);
    data.cells.assign(data.width * data.height, 0);
    for (int r = 0; r < image.rows; ++r) {
        uint64_t const row = data.height - 1 - static_cast<uint64_t>(r);
        for (int c = 0; c < image.cols; ++c) {
            uint8_t const p = image.at<uint8_t>(r, c);
            uint8_t v = 0;
            if (p <= 5) {
                v = 100;
            } else if (p == 215) {
                v = 50;
            } else if (p == 87) {
                v = 250;
            }
            data.cells[static_cast<uint64_t>(c) + row * data.width] = v;
        }
    }
    convertMapData(data, kMapResolution, origin, points, trust);
    return true;
}

algo::GridMapProb probOver(algo::GridMapTrust const& trust, algo::PointList const& points)
{
    algo::GridMapProb prob;
    prob.origin = trust.origin;
    prob.resolution = trust.resolution;
    prob.resize(trust.height, trust.width, 0.0);
    prob.computeProbMap(points);
    return prob;
}

// The text-map form: name.map.yaml (origin), name.map_trust.pgm and name.map.
bool readTextMap(std::string const& path, algo::PointList& points, algo::GridMapFeasible& feasible,
                 algo::GridMapProb& prob, algo::GridMapTrust& trust)
{
    algo::point<double> origin;
    std::string error;
    if (!readOrigin(path + ".yaml", origin, error)) {
        std::cout << error << std::endl;
        return false;
    }

    std::string const trustPath = path + "_trust.pgm";
    if (!algo::exist(trustPath)) {
        std::cout << "Cannot open trust map file" << std::endl;
        return false;
    }
    std::vector<std::vector<uint8_t>> const image = algo::readImageToVectorCompact(trustPath);
    if (image.empty() || image.front().empty()) {
        std::cout << "Cannot decode trust map file " << trustPath << std::endl;
        return false;
    }
    if (image[0][0] == 255) {
        std::cout << " Trustmap[0][0] is " << 255 << ". Divide it with " << 100 << " may cause error." << std::endl;
    }
    algo::GridMapTrust newTrust;
    newTrust.origin = origin;
    newTrust.resolution = kMapResolution;
    newTrust.height = static_cast<int>(image.size());
    newTrust.width = static_cast<int>(image.front().size());
    newTrust.cells.assign(newTrust.height, std::vector<uint8_t>(newTrust.width, 0));
    for (int r = 0; r < newTrust.height; ++r) {
        for (int c = 0; c < newTrust.width && c < static_cast<int>(image[r].size()); ++c) {
            newTrust.cells[r][c] = static_cast<uint8_t>(std::lround(std::min(image[r][c] / 100.0, 2.0) * 100.0));
        }
    }

    // A text map that cannot be read would load as a map without points and silently leave the
    // localizers nothing to match against; it fails the load instead.
    algo::MapReadMapper reader;
    if (!reader.readIn(path)) {
        std::cout << "Cannot read text map " << path << std::endl;
        return false;
    }
    algo::PointList newPoints = reader.map.points;

    algo::GridMapProb newProb = probOver(newTrust, newPoints);
    algo::GridMapFeasible newFeasible = algo::conver2FeasibleMap(newPoints);
    if (newFeasible.width <= 0 || newFeasible.height <= 0) {
        return false;
    }
    points = std::move(newPoints);
    feasible = std::move(newFeasible);
    prob = std::move(newProb);
    trust = std::move(newTrust);
    return true;
}

}  // namespace

void convertMapData(MapData& data, double resolution, algo::point<double> const& origin, algo::PointList& points,
                    algo::GridMapTrust& trust)
{
    points.clear();
    std::vector<algo::PointTrust> trustPoints;
    for (uint64_t r = 0; r < data.height; ++r) {
        for (uint64_t c = 0; c < data.width; ++c) {
            uint64_t const idx = c + r * data.width;
            if (idx >= data.cells.size() || data.cells[idx] == 0) {
                continue;
            }
            double const x = origin.x + static_cast<double>(c) * resolution;
            double const y = origin.y + static_cast<double>(r) * resolution;
            points.emplace_back(x, y);
            trustPoints.emplace_back(x, y, data.cells[idx]);
        }
    }
    algo::GridMapTrust layer;
    layer.origin = origin;
    layer.resolution = resolution;
    layer.width = static_cast<int>(data.width);
    layer.height = static_cast<int>(data.height);
    layer.cells.assign(layer.height, std::vector<uint8_t>(layer.width, 100));
    for (auto const& p : trustPoints) {
        int const row = algo::gridIndex(p.y, origin.y, resolution);
        int const col = algo::gridIndex(p.x, origin.x, resolution);
        auto const v = static_cast<uint8_t>(std::lround(p.trust / 100.0 * 100.0));
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (layer.inMap(row + dr, col + dc)) {
                    layer.cells[row + dr][col + dc] = v;
                }
            }
        }
    }
    trust = std::move(layer);
}

void readYqMap(std::string const& base, algo::PointList& points, algo::GridMapTrust& trust)
{
    std::string error;
    if (!loadGridPair(base, points, trust, error)) {
        std::cout << error << std::endl;
    }
}

void readYqMap(std::string const& base, algo::PointList& points, algo::GridMapProb& prob, algo::GridMapTrust& trust)
{
    readYqMap(base, points, trust);
    prob = probOver(trust, points);
}

bool MapManager::ReadYqMap(std::string const& base, algo::PointList& points, algo::GridMapFeasible& feasible,
                           algo::GridMapProb& prob, algo::GridMapTrust& trust)
{
    if (!algo::exist(base + ".yaml")) {
        std::cout << "Can not find yaml" << std::endl;
        return false;
    }
    if (!algo::exist(base + ".pgm")) {
        std::cout << "Can not find pgm" << std::endl;
        return false;
    }
    try {
        algo::PointList newPoints;
        algo::GridMapTrust newTrust;
        std::string error;
        if (!loadGridPair(base, newPoints, newTrust, error)) {
            std::cout << error << std::endl;
            return false;
        }
        algo::GridMapProb newProb = probOver(newTrust, newPoints);
        algo::GridMapFeasible newFeasible = algo::conver2FeasibleMap(newPoints);
        if (newFeasible.width <= 0 || newFeasible.height <= 0) {
            return false;
        }
        points = std::move(newPoints);
        trust = std::move(newTrust);
        prob = std::move(newProb);
        feasible = std::move(newFeasible);
        return true;
    } catch (std::exception const& e) {
        std::cout << "Map load failed: " << base << ": " << e.what() << std::endl;
        return false;
    }
}

bool MapManager::ReadMap(std::string const& path, algo::PointList& points, algo::GridMapFeasible& feasible,
                         algo::GridMapProb& prob, algo::GridMapTrust& trust)
{
    // The form follows the file name's ending: a folder such as "site.maps/" does not make a text map.
    if (!endsWith(path, ".map")) {
        return ReadYqMap(path, points, feasible, prob, trust);
    }
    try {
        return readTextMap(path, points, feasible, prob, trust);
    } catch (std::exception const& e) {
        std::cout << "Map load failed: " << path << ": " << e.what() << std::endl;
        return false;
    }
}

bool MapManager::ReadFeature(std::string const& path, FeatureMap& feature)
{
    std::string const file = path + ".feature.json";
    if (!algo::exist(file)) {
        std::cout << "Can not find .feature.json" << std::endl;
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        std::cout << ".feature.json open failed" << std::endl;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string const json = text.str();
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    if (!doc.HasParseError() && !doc.IsNull()) {
        JsonMaker::JsonHandlerPrivate handler;
        std::vector<std::string> names;
        feature.RegisterJsonToObject(handler, doc, names);
    }
    return true;
}

bool MapManager::ReadMap(std::string const& path, std::vector<std::any>& out)
{
    algo::PointList points;
    algo::GridMapFeasible feasible;
    algo::GridMapProb prob;
    algo::GridMapTrust trust;
    if (!ReadMap(path, points, feasible, prob, trust)) {
        return false;
    }
    out.clear();
    out.reserve(5);
    out.emplace_back(points);
    out.emplace_back(feasible);
    out.emplace_back(prob);
    out.emplace_back(trust);

    FeatureMap feature;
    if (!ReadFeature(path, feature)) {
        return true;
    }
    if (!feature.ReflectorPlate.empty()) {
        std::vector<std::pair<algo::orientedpoint<double, double>, algo::PointList>> plates;
        plates.reserve(feature.ReflectorPlate.size());
        for (auto const& plate : feature.ReflectorPlate) {
            plates.emplace_back(plate.origin, plate.points);
        }
        out.emplace_back(std::move(plates));
    }
    std::unordered_map<std::string, std::vector<algo::Range2D>> regions;
    auto addRegions = [&regions](std::string const& key, std::vector<FeatureMap::RangeRegion> const& list) {
        auto& ranges = regions[key];
        for (auto const& r : list) {
            ranges.emplace_back(r.xmin, r.xmax, r.ymin, r.ymax);
        }
    };
    addRegions("qr", feature.LocRegion.qr);
    addRegions("vision", feature.LocRegion.vision);
    addRegions("rcs", feature.LocRegion.rcs);
    addRegions("laser", feature.LocRegion.laser);
    out.emplace_back(std::move(regions));

    std::unordered_map<std::string, algo::orientedpoint<double, double>> tags;
    for (auto const& [name, values] : feature.QrInfo) {
        if (values.size() == 3) {
            tags[name] = algo::orientedpoint<double, double>(values[0], values[1], values[2] * kDegToRad);
        }
    }
    out.emplace_back(std::move(tags));
    out.emplace_back(std::make_pair(feature.LocTransRatio.x, feature.LocTransRatio.y));
    return true;
}

}  // namespace sdk
