// FileRequestUdpServer: the heat map of a map (map image, vision-map stars and the recorded drive path).
#include <sys/stat.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "algo/foundation/cv_utils.h"
#include "sceneforge/StarPlotter.h"
#include "yqCommon/JsonText.h"
#include "yqDriver/FileRequestUdpServer.h"
#include "yqMap/AtomicFile.h"

namespace driver {
namespace {

bool regularFile(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The whole log is parsed before the first line is drawn, so a malformed record makes this return
// false with the image still untouched. The log and the image are both checked before any work
// starts.
bool FileRequestUdpServer::Draw_Trajectory(cv::Mat& image, std::string const& poseLogPath, float resolution,
                                           float originX, float originY) const {
    std::ifstream log(poseLogPath);
    if (!log) {
        LogAt(common::error, "Draw_Trajectory: open poselog_file failed" + poseLogPath);
        return false;
    }
    if (image.empty()) {
        LogAt(common::error, "Draw_Trajectory: image is empty");
        return false;
    }
    try {
        // Pixels per map unit, the factor that turns map coordinates into pixels. With resolution
        // 0.05 and originX -10, x = 2 becomes (2 + 10) * 20 = 240.
        float const k = 1.0f / resolution;
        std::vector<cv::Point2f> path;
        std::string line;
        while (std::getline(log, line)) {
            // Text before the first brace is skipped as a line prefix. A line with no brace at
            // all, a blank one included, throws and gives up the whole path rather than just that
            // record.
            std::size_t const brace = line.find('{');
            if (brace == std::string::npos) throw std::invalid_argument("pose log line without '{'");
            nlohmann::json const record = common::parseJson(line.substr(brace));
            // Records without a pose, or with a pose that lacks x or y, are passed over. The
            // points before and after such a record become neighbours and are joined by a straight
            // segment.
            if (!record.is_object() || !record.contains("pose")) continue;
            nlohmann::json const& pose = record.at("pose");
            if (!pose.is_object() || !pose.contains("x") || !pose.contains("y")) continue;
            nlohmann::json const& x = pose.at("x");
            nlohmann::json const& y = pose.at("y");
            if (!x.is_number() || !y.is_number()) throw std::invalid_argument("pose x or y is not a number");
            path.emplace_back((x.get<float>() - originX) * k, (y.get<float>() - originY) * k);
        }
        // Map y grows upwards while image rows grow downwards, so each row is counted from the
        // bottom: with 400 rows, a path y of 100 lands on row 300.
        auto const rows = static_cast<float>(image.rows);
        // Writing the bound as i + 1 < size keeps an empty path from wrapping the unsigned size.
        // With no point or a single one nothing is drawn, and the result is still true.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            cv::Point const a(static_cast<int>(std::nearbyint(path[i].x)), static_cast<int>(std::nearbyint(rows - path[i].y)));
            cv::Point const b(static_cast<int>(std::nearbyint(path[i + 1].x)),
                              static_cast<int>(std::nearbyint(rows - path[i + 1].y)));
            cv::line(image, a, b, cv::Scalar(255, 0, 0), 3, cv::LINE_8, 0);
        }
        return true;
    } catch (std::exception const& e) {
        LogAt(common::error, std::string("Draw_Trajectory: exception (") + e.what() + ")");
        return false;
    }
}

// Works in memory until the last step, so a failure before the write leaves an earlier heat map as
// it was. The pose log is not among the files checked first; when it is missing, Draw_Trajectory
// reports that.
bool FileRequestUdpServer::generateHeatMap(std::string const& n) {
    std::string const yaml = map_folder_ + n + ".yaml";
    std::string const png = map_folder_ + n + ".png";
    std::string const vis = map_folder_ + "vismap/" + n;
    std::string const stars = vis + "/top_points.json";
    std::string const poseLog = vis + "/pose.log";
    std::string const out = map_folder_ + n + ".heatmap.png";
    try {
        if (!regularFile(yaml) || !regularFile(png) || !regularFile(stars)) {
            Log("generateHeatMap: map not exist");
            return false;
        }
        std::ifstream description(yaml);
        std::vector<std::string> lines;
        for (std::string line; std::getline(description, line);) lines.push_back(line);
        // Values are taken by position, not by key: the third line from character 12 and the
        // fourth from character 8. "resolution: 0.05" thus yields 0.05. The length checks keep
        // substr within the line; a line that ends right there passes them, and std::stof then
        // throws on the empty rest.
        if (lines.size() < 4 || lines[2].size() < 12 || lines[3].size() < 8)
            throw std::invalid_argument("map description too short: " + yaml);
        float const resolution = std::stof(lines[2].substr(12));
        // std::stof also accepts "nan" and "inf", and Draw_Trajectory divides by this value, so
        // only a finite number above zero may go on.
        if (!std::isfinite(resolution) || resolution <= 0.0f)
            throw std::invalid_argument("map resolution is not a positive number: " + yaml);
        nlohmann::json const origin = common::parseJson(lines[3].substr(8));
        if (!origin.is_array() || origin.size() < 3) throw std::invalid_argument("map origin has fewer than three values");
        float const ox = origin.at(0).get<float>();
        float const oy = origin.at(1).get<float>();
        float const otheta = origin.at(2).get<float>();
        cv::Mat const map = algo::imreadSafe(png, cv::IMREAD_COLOR);
        std::ifstream starFile(stars);
        std::stringstream starText;
        starText << starFile.rdbuf();
        nlohmann::json const starDoc = common::parseJson(starText.str());
        if (!starDoc.is_object()) throw std::invalid_argument("star file is not a JSON object");
        // The plotter takes the star list as JSON text, so the parsed member is written out again.
        // A document without "stars" passes the text null instead of failing.
        std::string const starList =
            starDoc.contains("stars") ? common::dumpJson(starDoc.at("stars")) : std::string("null");
        if (map.empty()) throw std::invalid_argument("map image cannot be read: " + png);
        // The stars sit in the same frame as the drive path: row rows - (y - oy) / resolution.
        std::shared_ptr<cv::Mat> const plot =
            StarPlotter(StarPlotter::RowRule::FromBottom).run(map, starList, cv::Vec3f(ox, oy, otheta), resolution, 0.8f, 0.1f);
        // The path is drawn onto the plotter's result, so it lies over the stars where they cross.
        if (!Draw_Trajectory(*plot, poseLog, resolution, ox, oy)) {
            LogAt(common::error, "generateHeatMap: Draw_Trajectory failed");
            return false;
        }
        std::vector<uchar> encoded;
        if (!cv::imencode(".png", *plot, encoded)) throw std::runtime_error("PNG encoding failed");
        // Written whole under a temporary name: a half-written heat map is never served.
        if (!mapfiles::writeFileAtomic(out, std::string(encoded.begin(), encoded.end()))) {
            LogAt(common::error, "generateHeatMap: cannot write " + out);
            return false;
        }
        return true;
    } catch (std::exception const& e) {
        Log(std::string("generateHeatMap: exception (") + e.what() + ")");
        return false;
    }
}

}  // namespace driver
