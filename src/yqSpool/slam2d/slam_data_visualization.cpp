// Map export: main direction, grid pair, final pose file lines and the debug images of a run.

#include "yqSpool/slam2d/slam_data_visualization.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <system_error>

#include "yqMap/AtomicFile.h"
#include "yqMap/SafeArchive.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"
#include "yqSpool/slam2d/probability_value.h"

namespace slam2d {

namespace {

constexpr double kMainNormalBin = 0.05235987755982988;  // 3 degrees

cv::Scalar const kPalette[18] = {
    {128, 0, 0, 0},    {0, 128, 0, 0},     {0, 0, 128, 0},    {255, 255, 0, 0},   {128, 128, 0, 0},  {0, 255, 255, 0},
    {0, 128, 128, 0},  {255, 0, 255, 0},   {128, 0, 128, 0},  {255, 69, 0, 0},    {244, 164, 96, 0}, {139, 69, 19, 0},
    {255, 20, 147, 0}, {255, 192, 203, 0}, {106, 90, 205, 0}, {127, 255, 212, 0}, {255, 165, 0, 0},  {184, 134, 11, 0},
};

void EnsureFolder(std::string const& folder) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !ec) return;
    std::filesystem::create_directories(folder, ec);
    if (ec) SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot create folder " << folder << ": " << ec.message());
}

// Writes a debug image; a failure is logged and the other files are still written.
void WriteDebugImage(std::string const& path, cv::Mat const& image) {
    bool ok = false;
    try {
        ok = cv::imwrite(path, image);
    } catch (cv::Exception const& e) {
        SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot write " << path << ": " << e.what());
        return;
    }
    if (!ok) SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot write " << path);
}

cv::Point ToPixel(MapLimits const& limits, Vector2f const& point) {
    CellIndex const c = limits.GetCellIndex(point);
    return cv::Point(c.x, c.y);
}

// Black-on-white image of a point cloud; false (with the limit checks logged) when it holds no point.
bool PointCloudToMat(PointCloud const& points, double resolution, MapLimits* limits, cv::Mat* image) {
    float min_x = std::numeric_limits<float>::max();
    float min_y = std::numeric_limits<float>::max();
    float max_x = -std::numeric_limits<float>::max();
    float max_y = -std::numeric_limits<float>::max();
    for (RangefinderPoint const& p : points) {
        min_x = std::min(min_x, p.position.x);
        min_y = std::min(min_y, p.position.y);
        max_x = std::max(max_x, p.position.x);
        max_y = std::max(max_y, p.position.y);
    }
    double const w = static_cast<double>(max_y - min_y) / resolution + 1;
    double const h = static_cast<double>(max_x - min_x) / resolution + 1;
    int32_t const width = w >= 1 && w < 1e6 ? static_cast<int32_t>(w) : 0;
    int32_t const height = h >= 1 && h < 1e6 ? static_cast<int32_t>(h) : 0;
    *limits = MapLimits(resolution, Vector2d(max_x, max_y), CellLimits(width, height));
    if (width <= 0 || height <= 0) return false;
    *image = cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
    for (RangefinderPoint const& p : points) {
        cv::Point const px = ToPixel(*limits, p.position);
        if (px.x >= 0 && px.y >= 0 && px.x < width && px.y < height) image->at<uint8_t>(px.y, px.x) = 0;
    }
    return true;
}

bool PointsImage(std::map<int32_t, TrajectoryNode> const& nodes, bool global, double resolution,
                 std::string const& path, MapLimits* limits, cv::Mat* image) {
    PointCloud all;
    for (auto const& entry : nodes) {
        if (!entry.second.constant_data) continue;
        TrajectoryNode::Data const& data = *entry.second.constant_data;
        PointCloud const moved =
            TransformPointCloud(data.range_data.returns, global ? entry.second.global_pose : data.local_pose);
        all.insert(all.end(), moved.begin(), moved.end());
    }
    if (!PointCloudToMat(all, resolution, limits, image)) return false;
    WriteDebugImage(path, *image);
    return true;
}

void TrajectoryImage(std::map<int32_t, TrajectoryNode> const& nodes, std::map<int32_t, SubmapData> const& submaps,
                     cv::Mat const& grey_points, MapLimits const& limits, std::string const& path) {
    cv::Mat image;
    cv::cvtColor(grey_points, image, cv::COLOR_GRAY2BGR);
    int const n = static_cast<int>(nodes.size());
    int const g = n / 155 == 0 ? 1 : n / 155;
    for (auto const& entry : nodes) {
        int const i = entry.first;
        Rigid2d const& pose = entry.second.global_pose;
        Vector2f const position = pose.translation.cast<float>();
        cv::Point const px = ToPixel(limits, position);
        if (px.x >= 0 && px.y >= 0 && px.x < image.cols && px.y < image.rows) {
            int const blue = ((255 - i / g) % 256 + 256) % 256;
            image.at<cv::Vec3b>(px.y, px.x) = cv::Vec3b(static_cast<uint8_t>(blue), 0, 0);
        }
        if (i == 0 || i == n - 1) {
            Vector2f const ahead(position.x + 0.5f * static_cast<float>(std::cos(pose.angle)),
                                 position.y + 0.5f * static_cast<float>(std::sin(pose.angle)));
            cv::line(image, px, ToPixel(limits, ahead), cv::Scalar(255, 255, 0), 1, cv::LINE_8);
        }
    }
    for (auto const& entry : submaps) {
        cv::Point const px = ToPixel(limits, entry.second.pose.translation.cast<float>());
        cv::circle(image, px, 2, cv::Scalar(0, 0, 255), 1, cv::LINE_8);
        cv::putText(image, std::to_string(entry.first), cv::Point(px.x + 2, px.y), cv::FONT_HERSHEY_PLAIN, 1.0,
                    cv::Scalar(0, 0, 255), 1, cv::LINE_8);
    }
    WriteDebugImage(path, image);
}

// The grey and binary images of `width` x `height` cells, row by row, the raw value of cell (x, y)
// given by value_of(x, y).
template <typename ValueOf>
GridImages ImagesOfValues(Grid const& grid, int width, int height, ValueOf const& value_of) {
    GridImages images;
    images.width = width;
    images.height = height;
    if (images.width <= 0 || images.height <= 0) return images;
    size_t const count = static_cast<size_t>(images.width) * static_cast<size_t>(images.height);
    images.grey.assign(count, 0);
    images.binary.assign(count, 0);
    // A cell's grey level depends on its raw value only: worked out once per value met (a map holds
    // tens of millions of cells and a few thousand values).
    std::vector<int16_t> grey_of_value(65536, -1);
    auto const grey_of = [&grid](uint16_t raw) {
        float const cost = raw != kUnknownCorrespondenceValue ? grid.CorrespondenceCostOfValue(raw) : 0.9f;
        float const p = 1.f - cost;
        float const l = std::log(p / (1.f - p));
        int const value = static_cast<int>(std::round((l - kMinLogOdds) * 254.f / (kMaxLogOdds - kMinLogOdds))) + 1;
        if (!(1 <= value)) LogUtils::Log(LOG_LEVEL_FATAL, "1 <= value");
        if (!(255 >= value)) LogUtils::Log(LOG_LEVEL_FATAL, "255 >= value");
        return static_cast<int16_t>(static_cast<uint8_t>(255 - value));
    };
    size_t index = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++index) {
            uint16_t const raw = value_of(x, y);
            int16_t& grey = grey_of_value[raw];
            if (grey < 0) grey = grey_of(raw);
            images.grey[index] = static_cast<uint8_t>(grey);
            images.binary[index] = grey > 99 ? 255 : 0;
        }
    }
    return images;
}

}  // namespace

MapLimits ExportGridLimits(MapLimits const& start, std::vector<RangeData> const& scans) {
    bool any = false;
    Vector2f lo, hi;
    for (RangeData const& scan : scans) {
        Vector2f scan_lo, scan_hi;
        if (!RangeDataBox(scan, &scan_lo, &scan_hi)) continue;
        lo = any ? Vector2f(std::min(lo.x, scan_lo.x), std::min(lo.y, scan_lo.y)) : scan_lo;
        hi = any ? Vector2f(std::max(hi.x, scan_hi.x), std::max(hi.y, scan_hi.y)) : scan_hi;
        any = true;
    }
    if (!any) return start;
    // The inserter's own margins. A growth refused here is refused (and said) again by the scan that
    // needs it, so the grid starts as far as the growth could go.
    float const margin = ProbabilityGridRangeDataInserter::kGrowthMargin;
    Vector2f const low(lo.x - margin, lo.y - margin);
    MapLimits low_grown;
    if (!Grid::PlanGrowth(start, low, &low_grown, nullptr)) return start;
    MapLimits grown;
    if (!Grid::PlanGrowth(low_grown, Vector2f(hi.x + margin, hi.y + margin), &grown, nullptr)) return low_grown;
    // Cell indices grow from the max corner towards lower coordinates, and every point of every scan
    // lies at or above `low`: the cells past low's cell (on the cell and on the inserter's subpixel
    // lattice, one spare cell for both) are never written, so the grid ends there. The max corner and
    // the resolution, which alone give a point's cell, stay as the doubling left them.
    int const scale = ProbabilityGridRangeDataInserter::kSubpixelScale;
    CellLimits const& cells = grown.cell_limits();
    MapLimits const superscaled(grown.resolution() / scale, grown.max(),
                                CellLimits(cells.num_x_cells * scale, cells.num_y_cells * scale));
    CellIndex const far = grown.GetCellIndex(low);
    CellIndex const far_scaled = superscaled.GetCellIndex(low);
    int64_t const last_x = std::max<int64_t>(far.x, far_scaled.x / scale) + 1;
    int64_t const last_y = std::max<int64_t>(far.y, far_scaled.y / scale) + 1;
    // `low` lies inside the grown limits, so neither count falls below one cell.
    CellLimits const kept(static_cast<int32_t>(std::min<int64_t>(cells.num_x_cells, last_x + 1)),
                          static_cast<int32_t>(std::min<int64_t>(cells.num_y_cells, last_y + 1)));
    return MapLimits(grown.resolution(), grown.max(), kept);
}

GridImages GridToImages(Grid const& grid) {
    CellLimits const& cells = grid.limits().cell_limits();
    std::vector<uint16_t> const& values = grid.correspondence_cost_cells();
    size_t const row = cells.num_x_cells > 0 ? static_cast<size_t>(cells.num_x_cells) : 1;
    // Rows the cells do not hold (none in a grid built by its constructor) stay 0.
    int const rows =
        static_cast<int>(std::min<size_t>(cells.num_y_cells > 0 ? cells.num_y_cells : 0, values.size() / row));
    GridImages images = ImagesOfValues(grid, cells.num_x_cells, rows, [&](int x, int y) {
        return values[static_cast<size_t>(x) + static_cast<size_t>(y) * row];
    });
    if (images.width > 0 && rows < cells.num_y_cells) {
        images.height = cells.num_y_cells;
        size_t const count = static_cast<size_t>(images.width) * static_cast<size_t>(images.height);
        images.grey.resize(count, 0);
        images.binary.resize(count, 0);
    }
    return images;
}

GridImages CroppedGridImages(ProbabilityGrid const& grid, MapLimits* limits) {
    CellIndex offset;
    *limits = grid.ComputeCroppedMapLimits(&offset);
    std::vector<uint16_t> const& cropped_value = ProbabilityGrid::CroppedValueTable();
    std::vector<uint16_t> const& values = grid.correspondence_cost_cells();
    size_t const row = static_cast<size_t>(grid.limits().cell_limits().num_x_cells);
    // The known-cells box lies inside the limits, and the one cell of an empty box is (0, 0).
    return ImagesOfValues(
        grid, limits->cell_limits().num_x_cells, limits->cell_limits().num_y_cells, [&](int x, int y) {
            return cropped_value[values[static_cast<size_t>(x + offset.x) + static_cast<size_t>(y + offset.y) * row]];
        });
}

std::string BinaryPgm(std::vector<uint8_t> const& pixels, int width, int height) {
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    pgm.append(reinterpret_cast<char const*>(pixels.data()), pixels.size());
    return pgm;
}

std::string YamlText(std::string const& map_name, double resolution, MapLimits const& limits, double main_normal) {
    std::ostringstream s;
    s << "%YAML:1.0 \n"
      << "image: " << map_name << ".pgm\n"
      << "resolution: " << resolution << "\n"
      << "origin: [" << -limits.max().y << ", "
      << limits.max().x - limits.resolution() * limits.cell_limits().num_y_cells << ", " << 0 << "]\n"
      << "negate: 0\n"
      << "occupied_thresh : 0.65\n"
      << "free_thresh : 0.196\n"
      << "main_normal: " << main_normal << "\n"
      << "height: " << limits.cell_limits().num_y_cells << "\n"
      << "width: " << limits.cell_limits().num_x_cells << "\n";
    return s.str();
}

bool IsUsableMapName(std::string const& map_name) { return mapfiles::isPlainName(map_name); }

SlamDataVisualizaiton::SlamDataVisualizaiton(double resolution, ExportPaths paths, double hit_probability)
    : log_folder_(paths.log_root + TimeToString(GetCurTime()) + "/"),
      data_folder_(paths.data_folder),
      pose_raw_path_(paths.pose_raw),
      resolution_(resolution),
      hit_probability_(hit_probability) {
    EnsureFolder(log_folder_);
    EnsureFolder(data_folder_);
}

bool SlamDataVisualizaiton::SlamVisualization(PoseGraph& pose_graph, std::string const& map_name,
                                              bool keep_orientation) {
    if (map_name.empty()) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "未设置地图名!!!");
        return false;
    }
    if (!IsUsableMapName(map_name)) {
        // A name with a separator, ".." or a control character would write outside the map folders.
        SLAM2D_ECHO(LOG_LEVEL_ERROR, "地图名不可用作文件名, 不导出地图: " << map_name);
        return false;
    }
    trajectory_nodes_ = pose_graph.GetTrajectoryNodes();
    if (trajectory_nodes_.empty()) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "节点数据为空!!!");
        return false;
    }
    submap_data_ = pose_graph.GetSubmapData();
    if (submap_data_.empty()) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "子图数据为空!!!");
        return false;
    }
    bool const written = GenerateYqMap(map_name, keep_orientation);
    MapLimits limits;
    cv::Mat global_points;
    if (PointsImage(trajectory_nodes_, true, resolution_, log_folder_ + "all_global_points.pgm", &limits,
                    &global_points)) {
        TrajectoryImage(trajectory_nodes_, submap_data_, global_points, limits, log_folder_ + "trajectory.png");
    }
    MapLimits local_limits;
    cv::Mat local_points;
    PointsImage(trajectory_nodes_, false, resolution_, log_folder_ + "all_local_points.pgm", &local_limits,
                &local_points);
    return written;
}

bool SlamDataVisualizaiton::GenerateYqMap(std::string const& map_name, bool keep_orientation) {
    // Main direction from the long wall segments of every third node, weighted by their point counts.
    std::vector<NormalVector> normals;
    std::vector<LineInfo> lines;
    int32_t const num_nodes = static_cast<int32_t>(trajectory_nodes_.size());
    for (int32_t i = 0; i < num_nodes; i += 3) {
        auto const node = trajectory_nodes_.find(i);
        if (node == trajectory_nodes_.end() || !node->second.constant_data) continue;
        Rigid2d const& pose = node->second.global_pose;
        Rigid2f const pose_f = pose.cast<float>();
        for (LineInfo const& line : node->second.constant_data->lines) {
            if (!(line.length > 1.0)) continue;
            double const angle = std::atan(-1.0 / line.k) + pose.angle;
            NormalVector const n(std::cos(angle), std::sin(angle));
            uint64_t const count = line.end_index >= line.start_index ? line.end_index - line.start_index + 1 : 0;
            normals.insert(normals.end(), static_cast<size_t>(std::min<uint64_t>(count, 1u << 20)), n);
            LineInfo moved = line;
            moved.start = pose_f * line.start;
            moved.end = pose_f * line.end;
            lines.push_back(moved);
        }
    }
    double main = GetMainNormal(normals, kMainNormalBin);
    if (std::isnan(main)) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "计算主方向失败!!!");
        main = 0.0;
    }
    main_normal_ = main;
    SLAM2D_ECHO(LOG_LEVEL_INFO, "地图主方向: " << main);

    // A fresh grid from every node at its optimised pose. It starts as large as inserting the scans
    // one by one would grow it (it doubles until each scan's box fits, so its end size depends only on
    // the box of them all), less the cells no scan can reach, instead of copying its cells at every
    // doubling; the images are read from it as from its cropped copy.
    ProbabilityGridRangeDataInserter const inserter({hit_probability_, 0.49, true});
    Vector2d const first = trajectory_nodes_.begin()->second.global_pose.translation;
    MapLimits const start(resolution_, Vector2d(first.x + 50 * resolution_, first.y + 50 * resolution_),
                          CellLimits(100, 100));
    Rigid2d const rotation(Vector2d(0, 0), keep_orientation ? 0.0 : -main);
    std::vector<RangeData> placed;
    placed.reserve(trajectory_nodes_.size());
    for (auto const& entry : trajectory_nodes_) {
        if (!entry.second.constant_data) continue;
        placed.push_back(
            TransformRangeData(entry.second.constant_data->range_data, rotation * entry.second.global_pose));
    }
    ProbabilityGrid grid(ExportGridLimits(start, placed), kValueToCorrespondenceCost,
                         static_cast<float>(hit_probability_), 0.49f);
    for (RangeData const& range_data : placed) inserter.Insert(range_data, &grid);
    MapLimits limits;
    GridImages const images = CroppedGridImages(grid, &limits);
    cv::Mat const grey(images.height, images.width, CV_8UC1, const_cast<uint8_t*>(images.grey.data()));
    cv::Mat line_image;
    cv::cvtColor(grey, line_image, cv::COLOR_GRAY2BGR);
    Rigid2f const rotation_f = rotation.cast<float>();
    for (size_t i = 0; i < lines.size(); ++i) {
        cv::line(line_image, ToPixel(limits, rotation_f * lines[i].start), ToPixel(limits, rotation_f * lines[i].end),
                 kPalette[i % 18], 1, cv::LINE_8, 0);
    }

    std::string const pgm = BinaryPgm(images.binary, images.width, images.height);
    std::string const yaml = YamlText(map_name, resolution_, limits, main);
    // The map image goes to both folders first, then the debug images, then the descriptions, each
    // description followed by one line of the main direction in the final pose file.
    bool const log_pgm = mapfiles::writeFileAtomic(log_folder_ + map_name + ".pgm", pgm);
    if (!log_pgm) SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot write " << log_folder_ << map_name << ".pgm");
    bool const data_pgm = mapfiles::writeFileAtomic(data_folder_ + map_name + ".pgm", pgm);
    if (!data_pgm) SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot write " << data_folder_ << map_name << ".pgm");
    WriteDebugImage(log_folder_ + "global_probability_map.png", grey);
    WriteDebugImage(log_folder_ + "line_map.png", line_image);

    // A description is only written beside its image, so a reader never finds a new description
    // naming an old or missing image.
    if (log_pgm) WriteDescription(log_folder_, map_name, yaml);
    AppendPoseRaw(main);
    bool data_yaml = false;
    if (data_pgm) data_yaml = WriteDescription(data_folder_, map_name, yaml);
    AppendPoseRaw(main);
    return data_pgm && data_yaml;
}

bool SlamDataVisualizaiton::WriteDescription(std::string const& folder, std::string const& map_name,
                                             std::string const& yaml) {
    EnsureFolder(folder);
    std::string const path = folder + map_name + ".yaml";
    if (!mapfiles::writeFileAtomic(path, yaml)) {
        SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot write " << path);
        return false;
    }
    return true;
}

bool SlamDataVisualizaiton::AppendPoseRaw(double main_normal) {
    std::string content;
    mapfiles::readWholeFile(pose_raw_path_, content);  // absent: the file starts with this line
    std::ostringstream line;
    line << main_normal << "\n";
    if (!mapfiles::writeFileAtomic(pose_raw_path_, content + line.str())) {
        SLAM2D_ECHO(LOG_LEVEL_ERROR, "cannot write " << pose_raw_path_);
        return false;
    }
    return true;
}

}  // namespace slam2d
