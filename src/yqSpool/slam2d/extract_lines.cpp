// Line extraction, line normals, normal histograms, main direction and direction variety.
#include "yqSpool/slam2d/extract_lines.h"

#include <cmath>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

namespace {

float Distance(Vector2f const& a, Vector2f const& b) { return (a - b).norm(); }

// The slope's perpendicular as an angle from -pi/2 to pi/2: k = 1 gives -pi/4. A horizontal line
// divides by zero, which in IEEE arithmetic gives an infinity and so an angle of plus or minus
// pi/2.
double LineNormalAngle(LineInfo const& line) { return std::atan(-1.0 / line.k); }

// Sample variance of the indices of the bins holding more than min_count entries; the counts
// themselves carry no weight. Bins 0 and 9 give 40.5. The indices are not treated as circular, so
// the first and last bin count as far apart.
double Spread(std::vector<NormalBin> const& bins, int min_count) {
    std::vector<double> indices;
    for (size_t i = 0; i < bins.size(); ++i) {
        if (bins[i].count > min_count) {
            indices.push_back(static_cast<double>(i));
        }
    }
    if (indices.size() <= 1) {
        return 0.0;
    }
    double mean = 0.0;
    for (double v : indices) mean += v;
    mean /= static_cast<double>(indices.size());
    double sum = 0.0;
    for (double v : indices) sum += (v - mean) * (v - mean);
    return sum / static_cast<double>(indices.size() - 1);
}

}  // namespace

// Distance to the infinite line through a and b: t is not clamped, so the foot may lie beyond
// either end. Where a and b coincide there is no direction, and the distance to a is returned.
float PointToLineDist(Vector2f const& p, Vector2f const& a, Vector2f const& b) {
    Vector2f const ab = b - a;
    if (ab.norm() < 1e-6f) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "传入了不合理的线段端点!!!");
        return (p - a).norm();
    }
    float const t = (p - a).dot(ab) / ab.squaredNorm();
    return (a + ab * t - p).norm();
}

// Works on the inclusive index range first..last and appends segments in ascending order. The loop
// handles the right-hand remainder by moving s, recursion the left-hand part.
// max_point_to_line_dist must not be negative: otherwise farthest can stay at s and the loop makes
// no progress.
void Split(int first, int last, PointCloud const& cloud, ExtractLinesParams const& params,
           std::vector<std::pair<uint64_t, uint64_t>>& segments) {
    int s = first;
    int const e = last;
    while (s < e) {
        if (e - s + 1 < params.min_split_point) {
            return;
        }
        bool restarted = false;
        // The first gap ends a piece: with a gap between points 3 and 4, 0..3 is split by itself
        // and the loop goes on from 4, so no segment spans the gap.
        for (int i = s; i < e; ++i) {
            if (Distance(cloud[i].position, cloud[i + 1].position) > params.max_neighbor_dist) {
                Split(s, i, cloud, params, segments);
                s = i + 1;
                restarted = true;
                break;
            }
        }
        if (restarted) {
            continue;
        }
        float max_dist = 0.f;
        int farthest = s;
        for (int j = s; j < e; ++j) {
            float const d = PointToLineDist(cloud[j].position, cloud[s].position, cloud[e].position);
            if (d > max_dist) {
                max_dist = d;
                farthest = j;
            }
        }
        // Length is judged from end to end, not by the number of points. A straight run that is
        // too short is dropped, not merged into a neighbour.
        if (max_dist <= params.max_point_to_line_dist) {
            if (Distance(cloud[s].position, cloud[e].position) >= params.min_keep_len) {
                segments.emplace_back(static_cast<uint64_t>(s), static_cast<uint64_t>(e));
            }
            return;
        }
        // The corner point belongs to both parts, so neighbouring segments can share an index.
        // Point s has distance 0 and e is not tested, so farthest lies strictly between them and
        // both parts get shorter.
        Split(s, farthest, cloud, params, segments);
        s = farthest;
    }
}

// Fits x * cos(theta) + y * sin(theta) = rho by least squares on perpendicular distances, so steep
// lines fit as well as flat ones. The cloud must not be empty (the means divide by its size), and
// coordinates must stay within +-99999 for the extents to be right.
LineInfo FitLine(PointCloud const& cloud) {
    LineInfo line;
    double const n = static_cast<double>(cloud.size());
    double mx = 0.0, my = 0.0;
    for (auto const& p : cloud) {
        mx += p.position.x;
        my += p.position.y;
    }
    mx /= n;
    my /= n;
    double sxy = 0.0, d = 0.0;
    double min_x = 99999, max_x = -99999, min_y = 99999, max_y = -99999;
    for (auto const& p : cloud) {
        double const dx = mx - p.position.x;
        double const dy = my - p.position.y;
        sxy += dx * dy;
        d += dy * dy - dx * dx;
        min_x = std::min(min_x, static_cast<double>(p.position.x));
        max_x = std::max(max_x, static_cast<double>(p.position.x));
        min_y = std::min(min_y, static_cast<double>(p.position.y));
        max_y = std::max(max_y, static_cast<double>(p.position.y));
    }
    double const theta = std::atan2(-2.0 * sxy, d) / 2.0;
    double const rho = mx * std::cos(theta) + my * std::sin(theta);
    // Divides by whichever of sine and cosine is the larger, so the ends stay well defined at any
    // slope. The points (0, 1) and (2, 1) give theta = -pi/2 and rho = -1, hence ends at y = 1.
    // The ends are ordered by x or y, so start need not be near the first point of the cloud.
    if (theta >= M_PI / 4 || theta <= -M_PI / 4) {
        line.start = Vector2f(static_cast<float>(min_x),
                              static_cast<float>((rho - min_x * std::cos(theta)) / std::sin(theta)));
        line.end = Vector2f(static_cast<float>(max_x),
                            static_cast<float>((rho - max_x * std::cos(theta)) / std::sin(theta)));
    } else {
        line.start = Vector2f(static_cast<float>((rho - min_y * std::sin(theta)) / std::cos(theta)),
                              static_cast<float>(min_y));
        line.end = Vector2f(static_cast<float>((rho - max_y * std::sin(theta)) / std::cos(theta)),
                            static_cast<float>(max_y));
    }
    float const ddx = line.end.x - line.start.x;
    // A finite slope keeps b finite too, and LineNormalAngle turns it into practically 0, the
    // normal of a vertical line.
    if (ddx == 0.f) {
        line.k = 1.633123935319537e16;
    } else {
        line.k = static_cast<float>((line.end.y - line.start.y) / ddx);
    }
    line.b = static_cast<double>(line.end.y) - line.k * static_cast<double>(line.end.x);
    line.length = (line.start - line.end).norm();
    return line;
}

std::vector<LineInfo> ExtractLines(PointCloud const& cloud, ExtractLinesParams const& params) {
    std::vector<LineInfo> lines;
    if (cloud.size() < 2) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "点云数量过少,无法提取线段!!!");
        return lines;
    }
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    Split(0, static_cast<int>(cloud.size()) - 1, cloud, params, segments);
    lines.reserve(segments.size());
    for (auto const& seg : segments) {
        // seg.second is inclusive, hence the + 1. FitLine sees only this copy, so the indices into
        // the whole cloud are set afterwards; GetNormals and the line form of GetMainNormal depend
        // on them.
        PointCloud part(cloud.begin() + static_cast<long>(seg.first),
                        cloud.begin() + static_cast<long>(seg.second) + 1);
        LineInfo line = FitLine(part);
        line.start_index = seg.first;
        line.end_index = seg.second;
        lines.push_back(line);
    }
    return lines;
}

// Gives one angle per cloud point, or an empty vector when either input is empty. Points on no
// line keep kNoNormal. At a corner shared by two lines the later line's normal replaces the
// earlier one.
std::vector<float> GetNormals(PointCloud const& cloud, std::vector<LineInfo> const& lines,
                              Vector2d const& origin) {
    if (cloud.empty() || lines.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "数据为空,无法计算法向量!!!");
        return {};
    }
    std::vector<float> normals(cloud.size(), kNoNormal);
    for (auto const& line : lines) {
        double const phi = LineNormalAngle(line);
        double const c = std::cos(phi), s = std::sin(phi);
        for (uint64_t i = line.start_index; i <= line.end_index && i < cloud.size(); ++i) {
            double const d = (cloud[i].position.x - origin.x) * c + (cloud[i].position.y - origin.y) * s;
            // The line passes practically through the origin here, so neither side can be chosen
            // and the entry stays as it was.
            if (std::fabs(d) < 1e-6) {
                continue;
            }
            double n = phi;
            // A positive d means the normal points away from the origin, so it is reversed to face
            // it. With phi = 0, a point at x = 2 and the origin at 0, d is 2 and the normal
            // becomes pi. The wrap keeps the result within +-pi.
            if (d > 0) {
                n = phi + M_PI;
                if (n > M_PI) n -= 2.0 * M_PI;
                if (n < -M_PI) n += 2.0 * M_PI;
            }
            normals[i] = static_cast<float>(n);
        }
    }
    return normals;
}

std::pair<std::vector<NormalBin>, std::vector<NormalBin>> HistogramNormals(
    std::vector<NormalVector> const& normals, double bin_size) {
    // The extra bin takes the remainder up to and including pi: bins of 0.1 make 32, and pi falls
    // into bin 31.
    size_t const num_bins = static_cast<size_t>(std::floor(M_PI / bin_size + 1));
    std::vector<NormalBin> half(num_bins), positive(num_bins);
    for (auto const& v : normals) {
        if (std::hypot(v.first, v.second) < 1e-6) {
            continue;
        }
        double const a = std::atan2(v.second, v.first);
        double ap = a < 0 ? a + M_PI : a;
        long bin = static_cast<long>(std::floor(ap / bin_size));
        if (bin >= 0 && bin < static_cast<long>(num_bins)) {
            positive[bin].count += 1;
            positive[bin].sum += ap;
        }
        double ah = a;
        if (ah < -M_PI / 2 || ah >= M_PI / 2) {
            ah += M_PI;
            while (ah > M_PI) ah -= 2.0 * M_PI;
            while (ah < -M_PI) ah += 2.0 * M_PI;
        }
        bin = static_cast<long>(std::floor((ah + M_PI / 2) / bin_size));
        if (bin >= 0 && bin < static_cast<long>(num_bins)) {
            half[bin].count += 1;
            half[bin].sum += ah;
        }
    }
    return {half, positive};
}

// Takes the fullest bin of either histogram, so a direction split by one cut is still found whole
// in the other. The result is the mean of the folded angles in that bin, not its centre; ties go
// to the 0 to pi histogram and to the lower bin.
double GetMainNormal(std::vector<NormalVector> const& normals, double bin_size) {
    if (normals.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "法向量数据为空, 无法计算主向量!!!");
        return 0.0;
    }
    auto const hist = HistogramNormals(normals, bin_size);
    auto best = [](std::vector<NormalBin> const& bins) {
        size_t b = 0;
        for (size_t i = 1; i < bins.size(); ++i) {
            if (bins[i].count > bins[b].count) b = i;
        }
        return b;
    };
    size_t const bh = best(hist.first);
    size_t const bp = best(hist.second);
    if (hist.second[bp].count < hist.first[bh].count) {
        return hist.first[bh].sum / hist.first[bh].count;
    }
    // Reached with a count of 0 only when every vector was too short to be binned; the test avoids
    // dividing by zero.
    if (hist.second[bp].count == 0) {
        return 0.0;
    }
    return hist.second[bp].sum / hist.second[bp].count;
}

double GetMainNormal(std::vector<LineInfo> const& lines, double bin_size) {
    if (lines.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "线段数据为空, 无法计算主向量!!!");
        return 0.0;
    }
    std::vector<NormalVector> vectors;
    for (auto const& line : lines) {
        double const phi = LineNormalAngle(line);
        // One vote per point lets a line weigh by its number of points: indices 10 to 29 cast 20
        // equal votes.
        for (uint64_t i = line.start_index; i <= line.end_index; ++i) {
            vectors.emplace_back(std::cos(phi), std::sin(phi));
        }
    }
    return GetMainNormal(vectors, bin_size);
}

VarietyResult IsVariety(std::vector<NormalVector> const& normals, double bin_size, int min_count,
                        double threshold) {
    VarietyResult r;
    if (normals.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "法向量数据为空, 无法评估多样性!!!");
        return r;
    }
    auto const hist = HistogramNormals(normals, bin_size);
    // The smaller spread discards the false one a cut causes: directions around 0 in bins 0 and 31
    // spread by 480.5 in one histogram, but by 0 in the other where they share a bin.
    r.variety = std::min(Spread(hist.first, min_count), Spread(hist.second, min_count));
    r.is_variety = r.variety > threshold;
    return r;
}

VarietyResult VarietyLines(std::vector<LineInfo> const& lines, double bin_size, double threshold) {
    if (lines.empty()) {
        LogUtils::Echo(LOG_LEVEL_WARN, "线段数据为空, 无法评估多样性!!!");
        return VarietyResult{};
    }
    std::vector<NormalVector> vectors;
    for (auto const& line : lines) {
        double const phi = LineNormalAngle(line);
        // Each line votes once whatever its length, unlike in GetMainNormal, and with a min_count
        // of 0 a single line is enough to occupy a bin.
        vectors.emplace_back(std::cos(phi), std::sin(phi));
    }
    return IsVariety(vectors, bin_size, 0, threshold);
}

}  // namespace slam2d
