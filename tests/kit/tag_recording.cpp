/*
 * Simulates an upward-looking camera under a ceiling and stores what it sees as a recording. For
 * tags, a vehicle pose is chained with the camera mounting, inverted, and applied to each tag's
 * map pose; the tags that fit the view go to the renderer. For a panelled ceiling no tags are
 * involved: each pixel is projected back onto the ceiling plane and shaded from its map position,
 * so frames from different poses show the same ceiling. The writer's constructor must run first
 * because it lays down the folders and the log's first line; later calls append to that log and
 * advance one image counter.
 */
#include "kit/tag_recording.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace testkit {

namespace {

// Turns by yaw about the vertical axis, then translates. In a product the left factor is the
// parent frame, so planar(vehicle) * planar(mount) takes camera points into the map.
cv::Matx44d planar(double x, double y, double z, double yaw) {
    double const c = std::cos(yaw);
    double const s = std::sin(yaw);
    return cv::Matx44d(c, -s, 0, x, s, c, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
}

// Cuts toward zero, so the later %.3f cannot round up: 1.2349 becomes 1.234 and -1.2349 becomes
// -1.234, where plain %.3f would give 1.235 and -1.235.
double cut3(double v) { return std::trunc(v * 1000.0) / 1000.0; }

}  // namespace

TagCeiling::TagCeiling(std::vector<CeilingTag> tags, CameraMount mount, TagCamera camera)
    : tags_(std::move(tags)), mount_(mount), renderer_(std::move(camera)) {}

cv::Matx44d TagCeiling::tagInMap(CeilingTag const& tag) {
    // Facing down: the tag's z axis points to the floor, toward the camera below it.
    cv::Matx44d const flip(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
    // The flip acts first, in the tag's own frame, and the heading second. It is a half turn about
    // x, not a mirroring: at yaw 0 the tag's x stays along map x while its y and z point along
    // negative map y and z.
    return planar(tag.x, tag.y, tag.z, tag.yaw) * flip;
}

// The camera has no tilt or yaw of its own, so its x and y axes are the vehicle's and its optical
// axis is map z. Only the tag centre is projected, by the plain pinhole model without lens
// distortion.
std::vector<TagPlacement> TagCeiling::visible(double x, double y, double theta) const {
    cv::Matx44d const cameraInMap = planar(x, y, 0.0, theta) * planar(mount_.x, mount_.y, mount_.z, 0.0);
    cv::Matx44d const mapInCamera = cameraInMap.inv();
    TagCamera const& c = renderer_.camera();
    std::vector<TagPlacement> out;
    for (CeilingTag const& tag : tags_) {
        cv::Matx44d const P = mapInCamera * tagInMap(tag);
        // P(2, 3) is the tag's depth along the optical axis in metres. Dropping small and negative
        // depths here also keeps the divisions below positive and bounded.
        if (P(2, 3) < 0.3) continue;
        double const u = c.fx * P(0, 3) / P(2, 3) + c.cx;
        double const v = c.fy * P(1, 3) / P(2, 3) + c.cy;
        // One whole projected side is kept free around the centre. A corner lies only 0.71 sides
        // away, so the tag fits at any heading: with fx = fy = 1000, side 0.3 and depth 2 the
        // margin is 150 pixels and a corner reaches about 106.
        double const margin = c.fx * tag.side / P(2, 3);
        if (u < margin || v < margin || u > c.width - margin || v > c.height - margin) continue;
        TagPlacement p;
        p.id = tag.id;
        p.side = tag.side;
        // The columns of R are the tag's axes seen from the camera, and t is its centre in metres.
        p.R = cv::Matx33d(P(0, 0), P(0, 1), P(0, 2), P(1, 0), P(1, 1), P(1, 2), P(2, 0), P(2, 1), P(2, 2));
        p.t = cv::Vec3d(P(0, 3), P(1, 3), P(2, 3));
        out.push_back(p);
    }
    return out;
}

// The options not set here keep their defaults; the seed feeds the renderer's noise, not the
// placement of the tags.
cv::Mat TagCeiling::frame(double x, double y, double theta, bool bgr, uint32_t seed) {
    TagRenderOptions options;
    options.bgr = bgr;
    options.seed = seed;
    return renderer_.render(visible(x, y, theta), options);
}

namespace {

// A repeatable grey offset in [-range, range] for a texture cell.
int ceilingCellShade(int64_t a, int64_t b, uint32_t seed, int range) {
    // Unsigned arithmetic wraps, so negative cell indices are well defined. The two indices get
    // different multipliers, which keeps (a, b) and (b, a) from sharing a shade by symmetry.
    uint64_t h = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full ^
                 (static_cast<uint64_t>(seed) << 17);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // The remainder takes 2 * range + 1 values: for range 10 it is 0 to 20, shifted to -10 to 10.
    return static_cast<int>(h % static_cast<uint64_t>(2 * range + 1)) - range;
}

// std::floor of a value well within the 64-bit range, as an integer, without the library call (the
// per-pixel floors were a fifth of a picture's cost).
int64_t ceilingFloor(double v) {
    // The cast cuts toward zero, which is too high for negative fractions: -0.25 gives 0,
    // corrected to -1, while -2.0 stays -2.
    auto const i = static_cast<int64_t>(v);
    return static_cast<double>(i) > v ? i - 1 : i;
}

}  // namespace

cv::Mat TagCeiling::ceilingFrame(double x, double y, double theta, CeilingLook const& look, uint32_t seed) const {
    return renderCeiling(renderer_.camera(), x, y, theta, look, seed, 1.0);
}

cv::Mat TagCeiling::ceilingPicture(double x, double y, double theta, CeilingLook const& look, uint32_t seed,
                                   int divisor) const {
    // Focal lengths and centre shrink along with the size, so the smaller picture covers the same
    // stretch of ceiling. The member camera is left untouched because this is a copy.
    TagCamera part = renderer_.camera();
    part.width /= divisor;
    part.height /= divisor;
    part.fx /= divisor;
    part.fy /= divisor;
    part.cx /= divisor;
    part.cy /= divisor;
    cv::Mat const small = renderCeiling(part, x, y, theta, look, seed, 1.0 / divisor);
    // The picture size comes from the fixed 1920 x 1536 layout, not from the camera. With divisor
    // 3 and a 1920 x 1080 camera, 360 of the 512 rows are filled and the lower 152 stay black. The
    // copy is clipped if the camera is larger than the layout.
    int const cols = 1920 / divisor, rows = 1536 / divisor;
    cv::Mat picture(rows, cols, CV_8UC1, cv::Scalar(0));
    small.copyTo(picture(cv::Rect(0, 0, std::min(cols, small.cols), std::min(rows, small.rows))));
    return picture;
}

// Works backwards from pixel to map, so there are no holes to fill. The ceiling must lie above the
// camera, and look.panel must be positive since it is a divisor. look.seed fixes the ceiling's
// pattern, while seed changes only the sensor noise.
cv::Mat TagCeiling::renderCeiling(TagCamera const& c, double x, double y, double theta, CeilingLook const& look,
                                  uint32_t seed, double scale) const {
    double const depth = look.height - mount_.z;  // the ceiling above the camera
    double const ct = std::cos(theta), st = std::sin(theta);
    // (ca, sa) and (nsa, ca) are the unit directions of the panel grid in the map.
    double const ca = std::cos(look.edge_angle), sa = std::sin(look.edge_angle), nsa = -sa;
    double const r2 = look.light_radius * look.light_radius;
    // The seam as a fraction of a panel, to compare with the fractional grid position: 0.025 / 0.6
    // is about 0.042.
    double const seam = look.seam / look.panel;
    // Per column, the parts of the ceiling point that do not depend on the row: the map point is
    // (x + ct xc) - st yc, (y + st xc) + ct yc, summed in the same order as written out per pixel.
    std::vector<double> column_x(static_cast<size_t>(std::max(0, c.width)));
    std::vector<double> column_y(column_x.size());
    for (int u = 0; u < c.width; ++u) {
        // The pinhole model inverted at a known depth: 100 pixels off centre with fx = 1000 and
        // depth 2 is 0.2 m, to which the mounting offset is added.
        double const xc = (u - c.cx) / c.fx * depth + mount_.x;
        column_x[static_cast<size_t>(u)] = x + ct * xc;
        column_y[static_cast<size_t>(u)] = y + st * xc;
    }
    std::vector<cv::Point2d> near;  // the lights a row can reach
    cv::Mat frame(c.height, c.width, CV_8UC1);
    // The width check protects front() and back() below, which need at least one column.
    for (int v = 0; v < c.height && c.width > 0; ++v) {
        uchar* row = frame.ptr<uchar>(v);
        double const yc = (v - c.cy) / c.fy * depth + mount_.y;
        double const sy = st * yc, cy = ct * yc;
        // The row's map points lie on a segment: lights farther than their radius (with a margin far
        // above rounding) from its bounding box cannot light a pixel of it.
        double const x0 = column_x.front() - sy, x1 = column_x.back() - sy;
        double const y0 = column_y.front() + cy, y1 = column_y.back() + cy;
        double const reach = look.light_radius + 1e-6;
        near.clear();
        // This is only a coarse filter per row; the exact distance test still runs per pixel on
        // the lights that remain.
        for (cv::Point2d const& l : look.lights) {
            if (l.x < std::min(x0, x1) - reach || l.x > std::max(x0, x1) + reach) continue;
            if (l.y < std::min(y0, y1) - reach || l.y > std::max(y0, y1) + reach) continue;
            near.push_back(l);
        }
        int64_t panel_a = 0, panel_b = 0, cell_a = 0, cell_b = 0;
        int panel_shade = 0, cell_shade = 0;
        // The flags are needed because (0, 0) is a real panel and a real cell, so the zero indices
        // alone cannot mean "nothing cached yet".
        bool panel_known = false, cell_known = false;
        // The shade of a pixel on panel (pa, pb) and texture cell (qa, qb). Neighbouring pixels mostly
        // share the panel and the texture cell: their shades are kept.
        auto const shadeOf = [&](int64_t pa, int64_t pb, int64_t qa, int64_t qb) {
            if (!panel_known || pa != panel_a || pb != panel_b) {
                panel_a = pa;
                panel_b = pb;
                // Panels vary by up to 10 and cells by up to 4, so the sum stays within 151 to
                // 179, clear of the seam's 60 and the light's 250. The cells use another seed so
                // that their pattern is not tied to that of panels with the same indices.
                panel_shade = ceilingCellShade(pa, pb, look.seed, 10);
                panel_known = true;
            }
            if (!cell_known || qa != cell_a || qb != cell_b) {
                cell_a = qa;
                cell_b = qb;
                cell_shade = ceilingCellShade(qa, qb, look.seed + 1, 4);
                cell_known = true;
            }
            return static_cast<uchar>(165 + panel_shade + cell_shade);
        };
        int u = 0;
#if defined(__SSE2__)
        // Two pixels at a time, the same operations in the same order as one pixel below (SSE2 rounds
        // each as the scalar instructions do), while every floor fits a 32-bit integer.
        double const extent = std::max(std::fabs(x0), std::fabs(x1)) + std::max(std::fabs(y0), std::fabs(y1)) + 1.0;
        // extent bounds the distance along either grid axis in metres, and the larger of panels or
        // 5 cm cells per metre (20) turns it into the largest index. Staying below 1e9 leaves room
        // under the 32-bit limit of about 2.1e9; beyond it the scalar loop with 64-bit floors does
        // the whole row.
        if (extent * std::max(1.0 / look.panel, 20.0) < 1e9) {
            __m128d const v_sy = _mm_set1_pd(sy), v_cy = _mm_set1_pd(cy);
            __m128d const v_ca = _mm_set1_pd(ca), v_sa = _mm_set1_pd(sa), v_nsa = _mm_set1_pd(nsa);
            __m128d const v_panel = _mm_set1_pd(look.panel), v_cell = _mm_set1_pd(0.05);
            __m128d const v_seam = _mm_set1_pd(seam), v_r2 = _mm_set1_pd(r2), v_one = _mm_set1_pd(1.0);
            // floor as a 32-bit integer: truncated, one less where the truncation lies above.
            auto const floor2 = [v_one](__m128d value, __m128d& as_double) {
                __m128d const cut = _mm_cvtepi32_pd(_mm_cvttpd_epi32(value));
                // The comparison yields an all-ones mask, and masking 1.0 with it gives 1.0 or 0.0
                // per lane, so -0.25 is cut to 0 and then lowered to -1.
                as_double = _mm_sub_pd(cut, _mm_and_pd(_mm_cmpgt_pd(cut, value), v_one));
                return _mm_cvttpd_epi32(as_double);
            };
            // An odd width leaves one pixel over; u carries on into the scalar loop, which
            // finishes it.
            for (; u + 2 <= c.width; u += 2) {
                __m128d const mx = _mm_sub_pd(_mm_loadu_pd(&column_x[static_cast<size_t>(u)]), v_sy);
                __m128d const my = _mm_add_pd(_mm_loadu_pd(&column_y[static_cast<size_t>(u)]), v_cy);
                __m128d lit = _mm_setzero_pd();
                for (cv::Point2d const& l : near) {
                    __m128d const dx = _mm_sub_pd(mx, _mm_set1_pd(l.x)), dy = _mm_sub_pd(my, _mm_set1_pd(l.y));
                    lit = _mm_or_pd(lit, _mm_cmplt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), v_r2));
                }
                __m128d const a = _mm_div_pd(_mm_add_pd(_mm_mul_pd(v_ca, mx), _mm_mul_pd(v_sa, my)), v_panel);
                __m128d const b = _mm_div_pd(_mm_add_pd(_mm_mul_pd(v_nsa, mx), _mm_mul_pd(v_ca, my)), v_panel);
                __m128d fa_floor, fb_floor, ta_floor, tb_floor;
                __m128i const ia = floor2(a, fa_floor), ib = floor2(b, fb_floor);
                __m128d const on_seam = _mm_or_pd(_mm_cmplt_pd(_mm_sub_pd(a, fa_floor), v_seam),
                                                  _mm_cmplt_pd(_mm_sub_pd(b, fb_floor), v_seam));
                // Multiplying by the panel and then dividing by the cell size must stay two steps,
                // as in the scalar loop. Folding them into one factor could round differently and
                // move a pixel to another cell.
                __m128i const ta = floor2(_mm_div_pd(_mm_mul_pd(a, v_panel), v_cell), ta_floor);
                __m128i const tb = floor2(_mm_div_pd(_mm_mul_pd(b, v_panel), v_cell), tb_floor);
                alignas(16) int32_t cells[4][4];
                _mm_store_si128(reinterpret_cast<__m128i*>(cells[0]), ia);
                _mm_store_si128(reinterpret_cast<__m128i*>(cells[1]), ib);
                _mm_store_si128(reinterpret_cast<__m128i*>(cells[2]), ta);
                _mm_store_si128(reinterpret_cast<__m128i*>(cells[3]), tb);
                // Bit k of each mask belongs to pixel u + k. Lights are tested before seams, so a
                // lamp covers a seam that runs beneath it.
                int const lit_mask = _mm_movemask_pd(lit), seam_mask = _mm_movemask_pd(on_seam);
                for (int k = 0; k < 2; ++k) {
                    if (lit_mask & (1 << k)) {
                        row[u + k] = 250;
                        continue;
                    }
                    if (seam_mask & (1 << k)) {
                        row[u + k] = 60;
                        continue;
                    }
                    row[u + k] = shadeOf(cells[0][k], cells[1][k], cells[2][k], cells[3][k]);
                }
            }
        }
#endif
        for (; u < c.width; ++u) {
            double const mx = column_x[static_cast<size_t>(u)] - sy;  // the ceiling point in the map
            double const my = column_y[static_cast<size_t>(u)] + cy;
            bool lit = false;
            for (cv::Point2d const& l : near) {
                double const dx = mx - l.x, dy = my - l.y;
                lit = lit || dx * dx + dy * dy < r2;
            }
            if (lit) {
                row[u] = 250;
                continue;
            }
            double const a = (ca * mx + sa * my) / look.panel;  // along the panel grid's two axes
            double const b = (nsa * mx + ca * my) / look.panel;
            int64_t const ia = ceilingFloor(a), ib = ceilingFloor(b);
            // Measured from the floor, the fraction lies in [0, 1) on both sides of the origin, so
            // the seam sits on the low edge of each panel: a = -0.02 gives panel -1 and fraction
            // 0.98, which is not seam.
            double const fa = a - static_cast<double>(ia), fb = b - static_cast<double>(ib);
            if (fa < seam || fb < seam) {
                row[u] = 60;
                continue;
            }
            // Back to metres along the grid axis, then to 5 cm cells: a = 1.3 with 0.6 m panels is
            // 0.78 m, cell 15.
            int64_t const ta = ceilingFloor(a * look.panel / 0.05);
            int64_t const tb = ceilingFloor(b * look.panel / 0.05);
            row[u] = shadeOf(ia, ib, ta, tb);
        }
    }
    // The zero size lets OpenCV derive the kernel from sigma. Sigma follows the picture's scale
    // but not below 0.5: 1.0 for the full frame, 0.5 at a third.
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), std::max(0.5, scale));
    // Signed 16-bit holds the negative half of the noise. It is added after the blur, so the grain
    // stays sharp, and the sum saturates to 0 to 255 instead of wrapping.
    cv::Mat noise(frame.size(), CV_16SC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    cv::Mat out;
    cv::add(frame, noise, out, cv::noArray(), CV_8UC1);
    return out;
}

// The inverse of the pixel-to-ceiling mapping in renderCeiling, so the two must change together.
// The result may lie outside the frame, and height must differ from the camera's own height.
cv::Point2d TagCeiling::ceilingPixel(double x, double y, double theta, double mx, double my, double height) const {
    TagCamera const& c = renderer_.camera();
    double const depth = height - mount_.z;
    double const dx = mx - x, dy = my - y;
    // Into the vehicle frame (the camera's axes), then relative to the camera's mounting.
    double const xc = std::cos(theta) * dx + std::sin(theta) * dy - mount_.x;
    double const yc = -std::sin(theta) * dx + std::cos(theta) * dy - mount_.y;
    return cv::Point2d(c.fx * xc / depth + c.cx, c.fy * yc / depth + c.cy);
}

double TagCeiling::edgeImageAngle(double theta, double edge_angle, double height) const {
    // Two map points of a line at edge_angle, into pixels.
    cv::Point2d const p0 = ceilingPixel(0.0, 0.0, theta, 0.0, 0.0, height);
    cv::Point2d const p1 =
        ceilingPixel(0.0, 0.0, theta, 0.5 * std::cos(edge_angle), 0.5 * std::sin(edge_angle), height);
    // Position and mounting cancel in the difference, as does the 0.5 m length. With fx = fy and
    // the ceiling above the camera the result is edge_angle - theta, wrapped: 0.1 at heading 0.3
    // gives -0.2.
    return std::atan2(p1.y - p0.y, p1.x - p0.x);
}

std::string TagCeiling::cameraDescription() const {
    TagCamera const& c = renderer_.camera();
    // Missing coefficients count as zero. Unlike the focal lengths and centre they are not divided
    // by 1.5, since they act on normalized coordinates and do not depend on the picture's size.
    double const k1 = c.dist.empty() ? 0.0 : c.dist[0];
    double const k2 = c.dist.size() > 1 ? c.dist[1] : 0.0;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  R"({"calibrated_params":{"fx":%.9g,"fy":%.9g,"cx":%.9g,"cy":%.9g,"k1":%.9g,"k2":%.9g,"k3":0,)"
                  R"("k4":0,"k5":0,"camera_x":%.9g,"camera_y":%.9g,"camera_z":%.9g,"camera_yaw":0,"camera_pitch":0,)"
                  R"("camera_roll":0}})",
                  c.fx / 1.5, c.fy / 1.5, c.cx / 1.5, c.cy / 1.5, k1, k2, mount_.x, mount_.y, mount_.z);
    return buffer;
}

RecordingWriter::RecordingWriter(std::string folder, std::string const& cameraLine) : folder_(std::move(folder)) {
    // Creates the parents one by one, as mkdir makes a single level: "/a/b/c" makes /a and /a/b
    // here and the last level after the loop. The search starts at 1 to pass over a leading slash.
    // Folders that already exist are simply reused.
    for (std::size_t cut = folder_.find('/', 1); cut != std::string::npos; cut = folder_.find('/', cut + 1)) {
        ::mkdir(folder_.substr(0, cut).c_str(), 0755);
    }
    ::mkdir(folder_.c_str(), 0755);
    ::mkdir(imagePath().c_str(), 0755);
    // Truncation drops the log of an earlier run in the same folder. The stream closes when the
    // constructor ends, so the camera line is written before anything is appended.
    std::ofstream out(poseLogPath(), std::ios::trunc);
    out << cameraLine << "\n";
}

cv::Mat RecordingWriter::shrink(cv::Mat const& frame1920) {
    cv::Mat small;
    // Area averaging turns each 3 x 3 block of a 1920 x 1080 frame into one pixel. The target size
    // is fixed, so a frame of another shape would be stretched.
    cv::resize(frame1920, small, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
    // Taking the type from the input lets grey and BGR frames both pass through.
    cv::Mat picture(512, 640, small.type(), cv::Scalar::all(0));
    small.copyTo(picture(cv::Rect(0, 0, 640, 360)));
    return picture;
}

int RecordingWriter::add(cv::Mat const& frame1920, double x, double y, double yaw, int64_t timeMs) {
    return addPicture(shrink(frame1920), x, y, yaw, timeMs);
}

int RecordingWriter::addPicture(cv::Mat const& picture, double x, double y, double yaw, int64_t timeMs) {
    int const idx = next_++;
    cv::imwrite(imagePath() + "/" + std::to_string(idx) + ".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95});
    // Whole seconds go to the calendar and the remainder to the milliseconds: 12345 ms is 12 s and
    // .345. The text stamp is in the machine's local time zone, while the JSON fields keep the raw
    // milliseconds.
    std::time_t const seconds = static_cast<std::time_t>(timeMs / 1000);
    std::tm calendar{};
    ::localtime_r(&seconds, &calendar);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &calendar);
    char line[512];
    // Odometry and pose receive the same values and the same time as the image, so the recording
    // describes a run without drift or delay.
    std::snprintf(line, sizeof line,
                  "%s.%03d [INFO] {\"img\":{\"idx\":%d,\"time\":%lld},\"odom\":{\"x\":%.3f,\"y\":%.3f,\"yaw\":%.3f,"
                  "\"time\":%lld},\"pose\":{\"x\":%.3f,\"y\":%.3f,\"yaw\":%.3f,\"time\":%lld}}",
                  stamp, static_cast<int>(timeMs % 1000), idx, static_cast<long long>(timeMs), cut3(x), cut3(y),
                  cut3(yaw), static_cast<long long>(timeMs), cut3(x), cut3(y), cut3(yaw),
                  static_cast<long long>(timeMs));
    addLine(line);
    return idx;
}

void RecordingWriter::addLine(std::string const& line) {
    // Opened and closed per line, so a reader can open the log between calls and find the lines so
    // far, even while the writer still exists.
    std::ofstream out(poseLogPath(), std::ios::app);
    out << line << "\n";
}

}  // namespace testkit
