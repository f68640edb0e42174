// In-house stand-in of the Keyspot feature-localization library: a feature map of mapped frames and
// pose-guided matching against it, on the descriptor stand-in's features.
#include "keyspot/keyspot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "neurorun/neurorun.h"
#include "yqKeyspotCheck/cloudspot/pose_log.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKeyspotMapFile[] = "keyspot_map.bin";
constexpr char kKeyspotMapMagic[8] = {'Y', 'Q', 'K', 'S', 'M', 'A', 'P', '1'};
constexpr double kKeyspotNan = std::numeric_limits<double>::quiet_NaN();

// Features of one image; points are ceiling points of the key points (camera frame while mapping in
// 3D, map frame once built), NaN where there is none.
struct KeyspotFeatures {
    std::vector<cv::Point2f> kp;
    std::vector<float> score;
    cv::Mat desc;  // N x D, unit rows
    std::vector<cv::Vec3d> points;
};

struct KeyspotPose {
    double x = 0, y = 0, z = 0, roll = 0, pitch = 0, yaw = 0;
};

struct KeyspotFrame {
    uint64_t id = 0;
    double time = 0.0;
    KeyspotPose pose;
    KeyspotFeatures f;
    std::string image;  // while mapping in 2D: the picture, read again to triangulate with partners
};

struct KeyspotState {
    std::mutex lock;
    YqKeyspotLogCallback callback = nullptr;
    void* user = nullptr;
    bool initialised = false;
    XFEAT_API::XfeatHandle model;
    std::string mapCacheDir;
    YqKeyspotConfig config{};
    bool cameraSet = false;
    YqKeyspotCamera camera{};
    bool mapping = false;
    std::vector<KeyspotFrame> mapped;
    std::vector<KeyspotFrame> map;
    bool hasQuery = false;
    bool pending = false;
    KeyspotFeatures query;
    cv::Mat queryImage;  // 2D: turned to the nearest mapped frame's heading when compared
    // The black-border mask of the pictures (the masks' files are accepted, not applied).
    int maskBlackBorder = 1;
    int maskDilatePx = 5;
    int maskBlackThreshold = 8;
    bool hasPose = false;
    KeyspotPose pose;
};

KeyspotState& keyspotState() {
    static KeyspotState state;
    return state;
}

void keyspotDefaults(YqKeyspotConfig& c) {
    std::memset(&c, 0, sizeof c);
    c.similarity_threshold = 0.75f;
    c.ratio = 1.0f;
    c.use_cosine = 1;
    c.cross_check = 1;
    c.match_topk = 2048;
    c.match_valid_threshold = 8;
    c.match_distance_threshold = 6.0f;
    c.match_distance_far_threshold = 16.0f;
    c.location_query_max_distance = 1.5f;
    c.resize_width = 640;
    c.resize_height = 512;
    c.min_keypoint_threshold = 16;
    c.work_mode = 1;
    c.pipeline_mode = 2;
    c.mapping_rotation_yaw_rate_threshold = 0.5f;
    c.mapping_triangulation_residual_threshold = 0.05f;
    c.mapping_triangulation_height_diff_threshold = 1.0f;
    c.mapping_triangulation_min_baseline_m = 0.05f;
    c.mapping_triangulation_min_ray_angle_deg = 1.0f;
    c.mapping_pair_min_baseline_m = 0.05f;
    c.mapping_pair_max_frame_gap = 10;
    c.mapping_pair_max_partners = 2;
    c.mapping_worker_threads = 1;
    c.mapping_pair_fallback_near = 1;
    c.feature_quality_patch_radius = 3;
    c.feature_quality_grid_cols = 8;
    c.feature_quality_grid_rows = 6;
}

void keyspotLog(KeyspotState& s, int level, std::string const& text) {
    if (s.callback != nullptr) {
        s.callback(level, text.c_str(), s.user);
    }
}

cv::Matx33d keyspotRotation(KeyspotPose const& p) {
    double const cr = std::cos(p.roll), sr = std::sin(p.roll);
    double const cp = std::cos(p.pitch), sp = std::sin(p.pitch);
    double const cy = std::cos(p.yaw), sy = std::sin(p.yaw);
    cv::Matx33d const Rz(cy, -sy, 0, sy, cy, 0, 0, 0, 1);
    cv::Matx33d const Ry(cp, 0, sp, 0, 1, 0, -sp, 0, cp);
    cv::Matx33d const Rx(1, 0, 0, 0, cr, -sr, 0, sr, cr);
    return Rz * Ry * Rx;
}

// Camera axes and origin in the map frame for a vehicle pose.
void keyspotCameraInMap(YqKeyspotCamera const& cam, KeyspotPose const& p, cv::Matx33d& R, cv::Vec3d& t) {
    cv::Matx33d const Rvc(cam.R);
    cv::Vec3d const tvc(cam.t[0], cam.t[1], cam.t[2]);
    cv::Matx33d const Rwv = keyspotRotation(p);
    R = Rwv * Rvc;
    t = cv::Vec3d(p.x, p.y, p.z) + Rwv * tvc;
}

// Pixel of a camera-frame point; false behind the camera.
bool keyspotProject(YqKeyspotCamera const& cam, cv::Vec3d const& pc, cv::Point2d& px) {
    if (pc[2] <= 1e-6) return false;
    px.x = cam.K[0] * pc[0] / pc[2] + cam.K[1] * pc[1] / pc[2] + cam.K[2];
    px.y = cam.K[4] * pc[1] / pc[2] + cam.K[5];
    return true;
}

cv::Vec3d keyspotRay(YqKeyspotCamera const& cam, cv::Point2f const& px) {
    double const y = (px.y - cam.K[5]) / cam.K[4];
    double const x = (px.x - cam.K[2] - cam.K[1] * y) / cam.K[0];
    return cv::normalize(cv::Vec3d(x, y, 1.0));
}

void keyspotRawFeatures(KeyspotState& s, cv::Mat const& image, KeyspotFeatures& out) {
    auto const feat = XFEAT_API::getFeat(s.model, image);
    out = KeyspotFeatures{};
    if (!feat) {
        out.desc = cv::Mat(0, XFEAT_API::kNeurorunDescriptorDim, CV_32F);
        return;
    }
    int const n = std::min(feat->keyPoints.b, std::max(0, s.config.match_topk));
    int const dim = feat->descriptors.c;
    out.desc = cv::Mat(n, dim, CV_32F);
    for (int i = 0; i < n; ++i) {
        out.kp.emplace_back(feat->keyPoints.data[2 * i], feat->keyPoints.data[2 * i + 1]);
        out.score.push_back(feat->scores.data[i]);
        std::memcpy(out.desc.ptr<float>(i), feat->descriptors.data.data() + static_cast<size_t>(i) * dim,
                    sizeof(float) * dim);
    }
    out.points.assign(n, cv::Vec3d(kKeyspotNan, kKeyspotNan, kKeyspotNan));
}

// The features of `all` at positions `kept` (key points moved to `at`).
void keyspotKeep(KeyspotFeatures const& all, std::vector<int> const& kept, std::vector<cv::Point2f> const& at,
                 KeyspotFeatures& out) {
    out = KeyspotFeatures{};
    out.desc = cv::Mat(static_cast<int>(kept.size()),
                       all.desc.cols > 0 ? all.desc.cols : XFEAT_API::kNeurorunDescriptorDim, CV_32F);
    for (size_t k = 0; k < kept.size(); ++k) {
        out.kp.push_back(at[k]);
        out.score.push_back(all.score[kept[k]]);
        all.desc.row(kept[k]).copyTo(out.desc.row(static_cast<int>(k)));
    }
    out.points.assign(kept.size(), cv::Vec3d(kKeyspotNan, kKeyspotNan, kKeyspotNan));
}

// The black border of a recorded picture (the recorder puts the camera frame at the top of a larger
// black picture): with the black-border mask on, pixels at or below the black threshold, widened by
// the dilation, are filled with the mean grey of the rest so that the border's edge makes no corners;
// `keep` is where key points may lie (their patch clear of the filled area). Returns the fill grey.
double keyspotMaskBlack(KeyspotState const& s, cv::Mat const& image, cv::Mat& prepared, cv::Mat& keep) {
    prepared = image;
    keep = cv::Mat();
    if (s.maskBlackBorder == 0) return cv::mean(image)[0];
    cv::Mat black = image <= s.maskBlackThreshold;
    if (cv::countNonZero(black) == 0) return cv::mean(image)[0];
    int const widen = std::max(0, s.maskDilatePx);
    cv::Mat filled;
    if (widen > 0) {
        cv::dilate(black, filled, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * widen + 1, 2 * widen + 1)));
    } else {
        filled = black;
    }
    cv::Mat const clear = filled == 0;
    double const grey = cv::countNonZero(clear) > 0 ? cv::mean(image, clear)[0] : 0.0;
    prepared = image.clone();
    prepared.setTo(cv::Scalar(grey), filled);
    int const half = XFEAT_API::kNeurorunPatchSize / 2;
    cv::Mat reach;
    cv::dilate(filled, reach, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * half + 1, 2 * half + 1)));
    keep = reach == 0;
    return grey;
}

bool keyspotKeepAt(cv::Mat const& keep, cv::Point2f const& px) {
    if (keep.empty()) return true;
    int const u = static_cast<int>(std::lround(px.x)), v = static_cast<int>(std::lround(px.y));
    return u >= 0 && v >= 0 && u < keep.cols && v < keep.rows && keep.at<uchar>(v, u) != 0;
}

void keyspotImageFeatures(KeyspotState& s, cv::Mat const& image, KeyspotFeatures& out) {
    cv::Mat prepared, keep;
    keyspotMaskBlack(s, image, prepared, keep);
    KeyspotFeatures all;
    keyspotRawFeatures(s, prepared, all);
    if (keep.empty()) {
        out = std::move(all);
        return;
    }
    std::vector<int> kept;
    std::vector<cv::Point2f> at;
    for (size_t i = 0; i < all.kp.size(); ++i) {
        if (!keyspotKeepAt(keep, all.kp[i])) continue;
        kept.push_back(static_cast<int>(i));
        at.push_back(all.kp[i]);
    }
    keyspotKeep(all, kept, at, out);
}

double keyspotWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

bool keyspotFeatures(KeyspotState& s, std::string const& path, KeyspotFeatures& out) {
    cv::Mat const image = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (image.empty()) return false;
    keyspotImageFeatures(s, image, out);
    return true;
}

// The turn about the optical axis that makes a picture taken at vehicle heading `from` look as if
// taken at heading `to` from the same place: the heading difference for a camera looking straight up,
// its negative looking straight down, and none for a camera that looks sideways (a turn of the
// vehicle is then no turn of the picture).
double keyspotTurnAngle(YqKeyspotCamera const& cam, double from, double to) {
    double const up = cam.R[8];  // the camera's optical axis, its vertical part in the vehicle frame
    if (std::abs(up) < std::cos(10.0 * CV_PI / 180.0)) return 0.0;
    double const turn = keyspotWrap(from - to);
    return up > 0.0 ? turn : -turn;
}

// Features of the picture turned by `angle` about the optical axis, the key points given back in the
// picture's own pixels. Patch descriptors do not follow a turn of the picture; turned to another
// frame's heading, a picture matches that frame's features whatever heading it was taken at. The
// turned picture lies on a canvas holding all of it, the rest filled with the picture's mean grey;
// key points whose patch would reach past the picture itself are dropped.
void keyspotTurnedFeatures(KeyspotState& s, cv::Mat const& image, double angle, KeyspotFeatures& out) {
    if (std::abs(keyspotWrap(angle)) < 1e-6) {
        keyspotImageFeatures(s, image, out);
        return;
    }
    YqKeyspotCamera const& cam = s.camera;
    cv::Matx33d const K(cam.K[0], cam.K[1], cam.K[2], 0.0, cam.K[4], cam.K[5], 0.0, 0.0, 1.0);
    double const c = std::cos(angle), sn = std::sin(angle);
    cv::Matx33d const turn(c, -sn, 0.0, sn, c, 0.0, 0.0, 0.0, 1.0);
    cv::Matx33d H = K * turn * K.inv();
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    for (cv::Point2d const corner : {cv::Point2d(0, 0), cv::Point2d(image.cols, 0), cv::Point2d(0, image.rows),
                                     cv::Point2d(image.cols, image.rows)}) {
        cv::Vec3d const q = H * cv::Vec3d(corner.x, corner.y, 1.0);
        minX = std::min(minX, q[0] / q[2]);
        maxX = std::max(maxX, q[0] / q[2]);
        minY = std::min(minY, q[1] / q[2]);
        maxY = std::max(maxY, q[1] / q[2]);
    }
    H = cv::Matx33d(1.0, 0.0, -std::floor(minX), 0.0, 1.0, -std::floor(minY), 0.0, 0.0, 1.0) * H;
    cv::Size const canvas(static_cast<int>(std::ceil(maxX) - std::floor(minX)) + 1,
                          static_cast<int>(std::ceil(maxY) - std::floor(minY)) + 1);
    cv::Mat prepared, keep;
    double const grey = keyspotMaskBlack(s, image, prepared, keep);
    cv::Mat turned;
    cv::warpPerspective(prepared, turned, cv::Mat(H), canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(grey));
    KeyspotFeatures all;
    keyspotRawFeatures(s, turned, all);
    cv::Matx33d const back = H.inv();
    double const margin = XFEAT_API::kNeurorunPatchSize / 2;
    std::vector<int> kept;
    std::vector<cv::Point2f> at;
    for (size_t i = 0; i < all.kp.size(); ++i) {
        cv::Vec3d const q = back * cv::Vec3d(all.kp[i].x, all.kp[i].y, 1.0);
        cv::Point2f const px(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
        if (px.x < margin || px.y < margin || px.x > image.cols - margin || px.y > image.rows - margin) continue;
        if (!keyspotKeepAt(keep, px)) continue;
        kept.push_back(static_cast<int>(i));
        at.push_back(px);
    }
    keyspotKeep(all, kept, at, out);
}

// An ASCII PCD cloud (x, y, z among its fields, camera frame); false when unreadable or not ASCII.
bool keyspotReadPcd(std::string const& path, std::vector<cv::Vec3d>& points) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> fields;
    long declared = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "FIELDS") {
            std::string f;
            while (words >> f) fields.push_back(f);
        } else if (key == "POINTS") {
            words >> declared;
        } else if (key == "DATA") {
            std::string kind;
            words >> kind;
            if (kind != "ascii") return false;
            break;
        }
    }
    auto const at = [&fields](char const* name) {
        auto const it = std::find(fields.begin(), fields.end(), name);
        return it == fields.end() ? -1 : static_cast<int>(it - fields.begin());
    };
    int const ix = at("x"), iy = at("y"), iz = at("z");
    if (ix < 0 || iy < 0 || iz < 0 || !in) return false;
    points.clear();
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<double> v;
        double d = 0;
        while (words >> d) v.push_back(d);
        if (v.empty()) continue;
        if (static_cast<int>(v.size()) != static_cast<int>(fields.size())) return false;
        points.emplace_back(v[ix], v[iy], v[iz]);
    }
    return declared < 0 || declared == static_cast<long>(points.size());
}

// Camera-frame ceiling points of the key points: the key point's ray at the depth of the cloud point
// that projects nearest to it (within 3 px).
void keyspotAttachCloud(YqKeyspotCamera const& cam, std::vector<cv::Vec3d> const& cloud, KeyspotFeatures& f) {
    std::vector<double> best(f.kp.size(), 9.0);
    for (cv::Vec3d const& p : cloud) {
        cv::Point2d px;
        if (!keyspotProject(cam, p, px)) continue;
        for (size_t i = 0; i < f.kp.size(); ++i) {
            double const dx = px.x - f.kp[i].x, dy = px.y - f.kp[i].y;
            double const d2 = dx * dx + dy * dy;
            if (d2 < best[i]) {
                best[i] = d2;
                f.points[i] = p;
            }
        }
    }
    for (size_t i = 0; i < f.kp.size(); ++i) {
        if (std::isnan(f.points[i][0])) continue;
        cv::Vec3d const ray = keyspotRay(cam, f.kp[i]);
        f.points[i] = ray * (f.points[i][2] / ray[2]);
    }
}

// Metres a radian of heading counts for when choosing between mapped frames: patch descriptors do not
// follow a rotation, so a frame seen at the same heading a little farther away matches better than
// one at the same place turned.
constexpr double kKeyspotMetresPerRadian = 0.5;

double keyspotPoseGap(KeyspotPose const& a, KeyspotPose const& b) {
    return std::hypot(a.x - b.x, a.y - b.y) + kKeyspotMetresPerRadian * std::abs(keyspotWrap(a.yaw - b.yaw));
}

struct KeyspotMatch {
    int q;
    int m;
    float similarity;
};

// Every row of the similarity matrix in one pass: the best row of each column so far (the first of
// equal ones, as rows come in order), and the row's own best column (the first of equal ones), its
// similarity and the runner-up's. Values at or below -2 (below any cosine) never count. Four lanes
// at a time where SSE2 is there; the lanes' summaries combine into the same figures as one scan.
struct KeyspotRowBest {
    int best;
    float first;
    float second;
};

KeyspotRowBest keyspotScanRow(int i, float const* row, int cols, float* columnSim, int* columnRow) {
    int j = 0;
#if defined(__SSE2__)
    __m128i const rowIndex = _mm_set1_epi32(i);
    for (; j + 4 <= cols; j += 4) {
        __m128 const v = _mm_loadu_ps(row + j);
        __m128 const held = _mm_loadu_ps(columnSim + j);
        __m128 const higher = _mm_cmpgt_ps(v, held);
        _mm_storeu_ps(columnSim + j, _mm_or_ps(_mm_and_ps(higher, v), _mm_andnot_ps(higher, held)));
        __m128i const mask = _mm_castps_si128(higher);
        __m128i const heldRow = _mm_loadu_si128(reinterpret_cast<__m128i const*>(columnRow + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columnRow + j),
                         _mm_or_si128(_mm_and_si128(mask, rowIndex), _mm_andnot_si128(mask, heldRow)));
    }
#endif
    for (; j < cols; ++j) {
        if (row[j] > columnSim[j]) {
            columnSim[j] = row[j];
            columnRow[j] = i;
        }
    }
    KeyspotRowBest r{-1, -2.0f, -2.0f};
    int k = 0;
#if defined(__SSE2__)
    if (cols >= 8) {
        // Lane l takes the columns l, l + 4, ...: its best, the best's column and its runner-up.
        __m128 laneFirst = _mm_set1_ps(-2.0f);
        __m128 laneSecond = laneFirst;
        __m128i laneBest = _mm_set1_epi32(-1);
        __m128i column = _mm_setr_epi32(0, 1, 2, 3);
        __m128i const four = _mm_set1_epi32(4);
        for (; k + 4 <= cols; k += 4, column = _mm_add_epi32(column, four)) {
            __m128 const v = _mm_loadu_ps(row + k);
            __m128 const aboveFirst = _mm_cmpgt_ps(v, laneFirst);
            __m128 const aboveSecond = _mm_cmpgt_ps(v, laneSecond);
            __m128 const secondElse = _mm_or_ps(_mm_and_ps(aboveSecond, v), _mm_andnot_ps(aboveSecond, laneSecond));
            laneSecond = _mm_or_ps(_mm_and_ps(aboveFirst, laneFirst), _mm_andnot_ps(aboveFirst, secondElse));
            laneFirst = _mm_or_ps(_mm_and_ps(aboveFirst, v), _mm_andnot_ps(aboveFirst, laneFirst));
            __m128i const mask = _mm_castps_si128(aboveFirst);
            laneBest = _mm_or_si128(_mm_and_si128(mask, column), _mm_andnot_si128(mask, laneBest));
        }
        alignas(16) float first[4];
        alignas(16) float second[4];
        alignas(16) int best[4];
        _mm_store_ps(first, laneFirst);
        _mm_store_ps(second, laneSecond);
        _mm_store_si128(reinterpret_cast<__m128i*>(best), laneBest);
        for (int l = 0; l < 4; ++l) {
            if (first[l] > r.first || (first[l] == r.first && first[l] > -2.0f && best[l] < r.best)) {
                r.first = first[l];
                r.best = best[l];
            }
        }
        // The runner-up: the second of the lanes' two best values taken together.
        float top = -2.0f;
        for (int l = 0; l < 4; ++l) {
            for (float const v : {first[l], second[l]}) {
                if (v > top) {
                    r.second = top;
                    top = v;
                } else if (v > r.second) {
                    r.second = v;
                }
            }
        }
    }
#endif
    for (; k < cols; ++k) {
        if (row[k] > r.first) {
            r.second = r.first;
            r.first = row[k];
            r.best = k;
        } else if (row[k] > r.second) {
            r.second = row[k];
        }
    }
    return r;
}

// The matrices of at most this many rows on both sides (the region pass's strongest key points) have
// their similarities summed here rather than by cv::gemm.
constexpr int kKeyspotSmallProductRows = 64;

// a * b^T of float rows of one length, as cv::gemm sums it for matrices this small: four running sums
// in double over the columns 0, 1, 2, 3 modulo 4 (the columns past the last multiple of four into the
// first sum), added first to last and rounded to float. Compared with cv::gemm to the last bit on
// random rows and on rows of powers of two that cancel (where any other order of the sums differs).
// cv::gemm spent most of the region pass's time on these 64 x 64 products, each sum waiting on its
// last addition: here both matrices are widened to double once, four rows of b go at once (independent
// sums) and two columns of a row pair share one SSE2 register, each lane in the order of its own sum.
double keyspotRowSum(double s0, double s1, double s2, double s3) { return s0 + s1 + s2 + s3; }

void keyspotSmallProduct(cv::Mat const& a, cv::Mat const& b, cv::Mat& sim) {
    sim.create(a.rows, b.rows, CV_32F);
    int const n = a.cols;
    size_t const width = static_cast<size_t>(n);
    thread_local std::vector<double> wideA, wideB;
    wideA.resize(static_cast<size_t>(a.rows) * width);
    wideB.resize(static_cast<size_t>(b.rows) * width);
    for (int i = 0; i < a.rows; ++i) std::copy_n(a.ptr<float>(i), n, wideA.data() + i * width);
    for (int j = 0; j < b.rows; ++j) std::copy_n(b.ptr<float>(j), n, wideB.data() + j * width);
    int const whole = n - n % 4;  // the columns summed four at a time
    for (int i = 0; i < a.rows; ++i) {
        double const* x = wideA.data() + i * width;
        float* out = sim.ptr<float>(i);
        int j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= b.rows; j += 4) {
            double const* y0 = wideB.data() + j * width;
            double const* y1 = y0 + width;
            double const* y2 = y1 + width;
            double const* y3 = y2 + width;
            __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;  // columns 0, 1 mod 4, per row of b
            __m128d c0 = a0, c1 = a0, c2 = a0, c3 = a0;                // columns 2, 3 mod 4
            for (int k = 0; k < whole; k += 4) {
                __m128d const xl = _mm_loadu_pd(x + k), xh = _mm_loadu_pd(x + k + 2);
                a0 = _mm_add_pd(a0, _mm_mul_pd(xl, _mm_loadu_pd(y0 + k)));
                a1 = _mm_add_pd(a1, _mm_mul_pd(xl, _mm_loadu_pd(y1 + k)));
                a2 = _mm_add_pd(a2, _mm_mul_pd(xl, _mm_loadu_pd(y2 + k)));
                a3 = _mm_add_pd(a3, _mm_mul_pd(xl, _mm_loadu_pd(y3 + k)));
                c0 = _mm_add_pd(c0, _mm_mul_pd(xh, _mm_loadu_pd(y0 + k + 2)));
                c1 = _mm_add_pd(c1, _mm_mul_pd(xh, _mm_loadu_pd(y1 + k + 2)));
                c2 = _mm_add_pd(c2, _mm_mul_pd(xh, _mm_loadu_pd(y2 + k + 2)));
                c3 = _mm_add_pd(c3, _mm_mul_pd(xh, _mm_loadu_pd(y3 + k + 2)));
            }
            __m128d const low[4] = {a0, a1, a2, a3};
            __m128d const high[4] = {c0, c1, c2, c3};
            double const* const y[4] = {y0, y1, y2, y3};
            for (int r = 0; r < 4; ++r) {
                alignas(16) double lanes[4];
                _mm_store_pd(lanes, low[r]);
                _mm_store_pd(lanes + 2, high[r]);
                for (int t = whole; t < n; ++t) lanes[0] += x[t] * y[r][t];
                out[j + r] = static_cast<float>(keyspotRowSum(lanes[0], lanes[1], lanes[2], lanes[3]));
            }
        }
#endif
        for (; j < b.rows; ++j) {
            double const* y = wideB.data() + j * width;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (int k = 0; k < whole; k += 4) {
                s0 += x[k] * y[k];
                s1 += x[k + 1] * y[k + 1];
                s2 += x[k + 2] * y[k + 2];
                s3 += x[k + 3] * y[k + 3];
            }
            for (int k = whole; k < n; ++k) s0 += x[k] * y[k];
            out[j] = static_cast<float>(keyspotRowSum(s0, s1, s2, s3));
        }
    }
}

// Mutual best matches of at least the similarity threshold (and the ratio test when below 1).
std::vector<KeyspotMatch> keyspotMatchRows(YqKeyspotConfig const& c, cv::Mat const& a, cv::Mat const& b) {
    std::vector<KeyspotMatch> out;
    if (a.rows == 0 || b.rows == 0 || a.cols != b.cols) return out;
    cv::Mat sim;
    if (a.type() == CV_32F && b.type() == CV_32F && a.rows <= kKeyspotSmallProductRows &&
        b.rows <= kKeyspotSmallProductRows) {
        keyspotSmallProduct(a, b, sim);
    } else {
        cv::gemm(a, b, 1.0, cv::noArray(), 0.0, sim, cv::GEMM_2_T);
    }
    std::vector<int> bestOfB(sim.cols, -1);
    std::vector<float> bestSimOfB(sim.cols, -2.0f);
    std::vector<KeyspotRowBest> rows(static_cast<size_t>(sim.rows));
    for (int i = 0; i < sim.rows; ++i) {
        rows[static_cast<size_t>(i)] =
            keyspotScanRow(i, sim.ptr<float>(i), sim.cols, bestSimOfB.data(), bestOfB.data());
    }
    for (int i = 0; i < sim.rows; ++i) {
        KeyspotRowBest const& r = rows[static_cast<size_t>(i)];
        if (r.best < 0 || r.first < c.similarity_threshold) continue;
        if (c.cross_check != 0 && bestOfB[r.best] != i) continue;
        if (c.ratio < 1.0f && r.second > c.ratio * r.first) continue;
        out.push_back({i, r.best, r.first});
    }
    return out;
}

std::vector<KeyspotMatch> keyspotMatch(YqKeyspotConfig const& c, KeyspotFeatures const& a, KeyspotFeatures const& b) {
    return keyspotMatchRows(c, a.desc, b.desc);
}

// Region matching first ranks every mapped frame by the mutual matches between the input's strongest
// key points and the frame's (features come strongest first), and matches only the best of them in
// full: a map of a thousand frames then costs some 20 full matches per input instead of a thousand.
constexpr int kKeyspotRegionCoarseRows = 64;
constexpr size_t kKeyspotRegionShortlist = 20;

// The 2D rule for the key points no partner confirmed: a top camera sees a ceiling, so when a frame
// has at least `minCount` triangulated points, those farther than the height limit from their median
// height are dropped and every other key point takes the point where its ray meets the plane at that
// median height. A frame with fewer keeps only its triangulated points.
void keyspotFillCeilingPlane(YqKeyspotCamera const& cam, KeyspotPose const& pose, int minCount, double heightLimit,
                             KeyspotFeatures& f) {
    std::vector<double> heights;
    for (cv::Vec3d const& p : f.points) {
        if (!std::isnan(p[0])) heights.push_back(p[2]);
    }
    if (heights.empty() || static_cast<int>(heights.size()) < std::max(1, minCount)) return;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    double const h = heights[heights.size() / 2];
    cv::Matx33d R;
    cv::Vec3d t;
    keyspotCameraInMap(cam, pose, R, t);
    for (size_t i = 0; i < f.kp.size(); ++i) {
        cv::Vec3d& p = f.points[i];
        if (!std::isnan(p[0]) && std::abs(p[2] - h) <= heightLimit) continue;
        p = cv::Vec3d(kKeyspotNan, kKeyspotNan, kKeyspotNan);
        cv::Vec3d const ray = R * keyspotRay(cam, f.kp[i]);
        if (std::abs(ray[2]) < 1e-6) continue;
        double const along = (h - t[2]) / ray[2];
        if (along > 0.1) p = t + along * ray;
    }
}

// Map points of the mapped frames: 3D from their clouds, 2D triangulated with their nearest partners
// by position (a partner's picture turned to the frame's heading, so headings do not matter), then the
// ceiling plane for the rest.
void keyspotBuildPoints(KeyspotState& s, std::vector<KeyspotFrame>& frames) {
    YqKeyspotConfig const& c = s.config;
    for (KeyspotFrame& fr : frames) {
        if (c.work_mode != 1) break;
        cv::Matx33d R;
        cv::Vec3d t;
        keyspotCameraInMap(s.camera, fr.pose, R, t);
        for (cv::Vec3d& p : fr.f.points) {
            if (!std::isnan(p[0])) p = R * p + t;
        }
    }
    if (c.work_mode == 1) return;
    double const minAngle = c.mapping_triangulation_min_ray_angle_deg * CV_PI / 180.0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::pair<double, size_t>> partners;
        for (size_t j = 0; j < frames.size(); ++j) {
            double const d = std::hypot(frames[j].pose.x - frames[i].pose.x, frames[j].pose.y - frames[i].pose.y);
            if (j != i && d >= c.mapping_triangulation_min_baseline_m) partners.emplace_back(d, j);
        }
        std::sort(partners.begin(), partners.end());
        partners.resize(std::min(partners.size(), static_cast<size_t>(std::max(1, c.mapping_pair_max_partners))));
        cv::Matx33d Ri;
        cv::Vec3d ti;
        keyspotCameraInMap(s.camera, frames[i].pose, Ri, ti);
        for (auto const& [distance, j] : partners) {
            cv::Matx33d Rj;
            cv::Vec3d tj;
            keyspotCameraInMap(s.camera, frames[j].pose, Rj, tj);
            KeyspotFeatures turnedPartner;
            KeyspotFeatures const* partner = &frames[j].f;
            double const turn = keyspotTurnAngle(s.camera, frames[j].pose.yaw, frames[i].pose.yaw);
            if (!frames[j].image.empty() && std::abs(turn) > 1e-6) {
                cv::Mat const picture = cv::imread(frames[j].image, cv::IMREAD_GRAYSCALE);
                if (!picture.empty()) {
                    keyspotTurnedFeatures(s, picture, turn, turnedPartner);
                    partner = &turnedPartner;
                }
            }
            for (KeyspotMatch const& m : keyspotMatch(c, frames[i].f, *partner)) {
                cv::Vec3d& point = frames[i].f.points[m.q];
                if (!std::isnan(point[0])) continue;
                cv::Vec3d const a = Ri * keyspotRay(s.camera, frames[i].f.kp[m.q]);
                cv::Vec3d const b = Rj * keyspotRay(s.camera, partner->kp[m.m]);
                double const cosAngle = a.dot(b);
                if (std::acos(std::clamp(cosAngle, -1.0, 1.0)) < minAngle) continue;
                // Closest points of the two rays ti + u a and tj + v b.
                cv::Vec3d const w = ti - tj;
                double const d = a.dot(w), e = b.dot(w), den = 1.0 - cosAngle * cosAngle;
                double const u = (cosAngle * e - d) / den, v = (e - cosAngle * d) / den;
                if (u <= 0.1 || v <= 0.1) continue;
                cv::Vec3d const pa = ti + u * a, pb = tj + v * b;
                if (cv::norm(pa - pb) > c.mapping_triangulation_residual_threshold) continue;
                point = 0.5 * (pa + pb);
            }
        }
    }
    for (KeyspotFrame& fr : frames) {
        keyspotFillCeilingPlane(s.camera, fr.pose, c.mapping_min_valid_feature_z_count,
                                c.mapping_triangulation_height_diff_threshold, fr.f);
        fr.image.clear();
    }
}

void keyspotPutFeatures(std::ostream& out, KeyspotFeatures const& f) {
    auto put = [&out](auto const& v) { out.write(reinterpret_cast<char const*>(&v), sizeof v); };
    put(static_cast<int32_t>(f.kp.size()));
    put(static_cast<int32_t>(f.desc.cols));
    for (size_t i = 0; i < f.kp.size(); ++i) {
        put(f.kp[i]);
        put(f.score[i]);
        put(f.points[i]);
    }
    if (f.desc.rows > 0) {
        out.write(reinterpret_cast<char const*>(f.desc.data),
                  static_cast<std::streamsize>(f.desc.total() * sizeof(float)));
    }
}

bool keyspotGetFeatures(std::istream& in, KeyspotFeatures& f) {
    auto get = [&in](auto& v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v)); };
    int32_t n = 0, dim = 0;
    if (!get(n) || !get(dim) || n < 0 || n > 1000000 || dim < 1 || dim > 4096) return false;
    f.kp.resize(n);
    f.score.resize(n);
    f.points.resize(n);
    for (int i = 0; i < n; ++i) {
        if (!get(f.kp[i]) || !get(f.score[i]) || !get(f.points[i])) return false;
    }
    f.desc = cv::Mat(n, dim, CV_32F);
    return n == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(f.desc.data),
                                               static_cast<std::streamsize>(f.desc.total() * sizeof(float))));
}

bool keyspotSaveMap(std::vector<KeyspotFrame> const& frames, fs::path const& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    auto put = [&out](auto const& v) { out.write(reinterpret_cast<char const*>(&v), sizeof v); };
    out.write(kKeyspotMapMagic, sizeof kKeyspotMapMagic);
    put(static_cast<uint64_t>(frames.size()));
    for (KeyspotFrame const& fr : frames) {
        put(fr.id);
        put(fr.time);
        put(fr.pose);
        keyspotPutFeatures(out, fr.f);
    }
    return static_cast<bool>(out);
}

bool keyspotLoadMap(fs::path const& file, std::vector<KeyspotFrame>& frames) {
    std::ifstream in(file, std::ios::binary);
    char magic[8] = {};
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kKeyspotMapMagic, sizeof magic) != 0) return false;
    auto get = [&in](auto& v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v)); };
    uint64_t count = 0;
    if (!get(count) || count > 10000000) return false;
    std::vector<KeyspotFrame> loaded;
    for (uint64_t k = 0; k < count; ++k) {
        KeyspotFrame fr;
        if (!get(fr.id) || !get(fr.time) || !get(fr.pose) || !keyspotGetFeatures(in, fr.f)) return false;
        loaded.push_back(std::move(fr));
    }
    frames = std::move(loaded);
    return true;
}

bool keyspotPoseUsable(KeyspotPose const& p) {
    for (double v : {p.x, p.y, p.z, p.roll, p.pitch, p.yaw}) {
        if (!std::isfinite(v)) return false;
    }
    return std::abs(p.yaw) <= 2.0 * CV_PI + 1e-9 && std::abs(p.roll) <= CV_PI / 2 && std::abs(p.pitch) <= CV_PI / 2;
}

}  // namespace

extern "C" {

void yq_keyspot_set_log_callback(YqKeyspotLogCallback callback, void* user) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.callback = callback;
    s.user = user;
}

int yq_keyspot_init(const YqKeyspotInitParams* params) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    // Once per start, from a thread of the library's own, as the vendor library's log lines come.
    std::thread([&s] { keyspotLog(s, 1, YQ_KEYSPOT_STANDIN_NOTICE); }).join();
    if (params == nullptr || params->resource_dir == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    s.model = XFEAT_API::init(params->resource_dir, params->resource_dir);
    if (!s.model) {
        keyspotLog(s, 3, std::string("keyspot: cannot open the model resources in ") + params->resource_dir);
        return YQ_KEYSPOT_IO_ERROR;
    }
    s.mapCacheDir = params->map_cache_dir != nullptr ? params->map_cache_dir : "";
    keyspotDefaults(s.config);
    s.maskBlackBorder = 1;
    s.maskDilatePx = 5;
    s.maskBlackThreshold = 8;
    s.cameraSet = false;
    s.mapping = false;
    s.mapped.clear();
    s.map.clear();
    s.hasQuery = s.pending = s.hasPose = false;
    s.initialised = true;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_set_debug_output(const char* folder) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (folder == nullptr || *folder == '\0') return YQ_KEYSPOT_BAD_ARGUMENT;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec) ? YQ_KEYSPOT_OK : YQ_KEYSPOT_IO_ERROR;
}

void yq_keyspot_set_debug_map_dir(const char* /*image_dir*/, const char* /*pose_log*/) {}

void yq_keyspot_get_default_config(YqKeyspotConfig* config) {
    if (config != nullptr) keyspotDefaults(*config);
}

int yq_keyspot_set_config(const YqKeyspotConfig* config) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (config == nullptr || config->resize_width < 1 || config->resize_height < 1 || config->match_topk < 1 ||
        !(config->similarity_threshold >= -1.0f && config->similarity_threshold <= 1.0f) ||
        !(config->match_distance_threshold > 0.0f) || (config->work_mode != 0 && config->work_mode != 1)) {
        return YQ_KEYSPOT_BAD_ARGUMENT;
    }
    s.config = *config;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_update_camera(const YqKeyspotCamera* camera) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (camera == nullptr || !(camera->K[0] > 0.0) || !(camera->K[4] > 0.0) || camera->dist_count < 0 ||
        camera->dist_count > 16) {
        return YQ_KEYSPOT_BAD_ARGUMENT;
    }
    s.camera = *camera;
    s.cameraSet = true;
    return YQ_KEYSPOT_OK;
}

void yq_keyspot_set_feature_mask_files(const char* const* /*files*/, unsigned /*count*/, int dilate_px,
                                       int black_border, int black_threshold) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.maskBlackBorder = black_border;
    s.maskDilatePx = std::clamp(dilate_px, 0, 64);
    s.maskBlackThreshold = std::clamp(black_threshold, -1, 255);
}

int yq_keyspot_mapping_start(void) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised || !s.cameraSet) return YQ_KEYSPOT_NOT_READY;
    std::error_code ec;
    if (!s.mapCacheDir.empty() && fs::exists(s.mapCacheDir, ec) && !fs::is_directory(s.mapCacheDir, ec)) {
        keyspotLog(s, 3, "keyspot: the map cache is no folder: " + s.mapCacheDir);
        return YQ_KEYSPOT_IO_ERROR;
    }
    s.mapped.clear();
    s.mapping = true;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_mapping_add_image_path(const char* image, uint64_t frame_id) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.mapping) return YQ_KEYSPOT_NOT_READY;
    if (image == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    KeyspotFrame fr;
    fr.id = frame_id;
    if (!keyspotFeatures(s, image, fr.f)) return YQ_KEYSPOT_IO_ERROR;
    if (s.config.work_mode != 1) fr.image = image;
    s.mapped.push_back(std::move(fr));
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_mapping_add_rgb_pcd_path(const char* image, const char* cloud, uint64_t frame_id, double time_ms) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.mapping) return YQ_KEYSPOT_NOT_READY;
    if (image == nullptr || cloud == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    KeyspotFrame fr;
    fr.id = frame_id;
    fr.time = time_ms;
    std::vector<cv::Vec3d> points;
    if (!keyspotFeatures(s, image, fr.f) || !keyspotReadPcd(cloud, points)) return YQ_KEYSPOT_IO_ERROR;
    keyspotAttachCloud(s.camera, points, fr.f);
    s.mapped.push_back(std::move(fr));
    return YQ_KEYSPOT_OK;
}

void yq_keyspot_mapping_stop(void) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.mapping = false;
}

int yq_keyspot_mapping_build(const char* map_cache_dir, const char* pose_log) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised || s.mapping) return YQ_KEYSPOT_NOT_READY;
    if (map_cache_dir == nullptr || *map_cache_dir == '\0' || pose_log == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    std::vector<cloudspot::PoseEntry> poses;
    cloudspot::FrameTimeIndex times;
    cloudspot::PoseLogStats stats;
    cloudspot::PoseLogCamera camera;
    cloudspot::LoadPoseLog(pose_log, poses, times, stats, camera);
    std::vector<KeyspotFrame> frames;
    for (KeyspotFrame const& fr : s.mapped) {
        double time = fr.time;
        if (!(time > 0.0)) {
            auto const it = times.find(fr.id);
            time = it != times.end() ? it->second : 0.0;
        }
        YqKeyspotPose3D p{};
        if (!cloudspot::InterpolatePose3D(poses, time, &p)) continue;
        KeyspotFrame posed = fr;
        posed.time = time;
        posed.pose = KeyspotPose{p.x, p.y, p.z, p.roll, p.pitch, p.yaw};
        frames.push_back(std::move(posed));
    }
    if (frames.empty()) {
        keyspotLog(s, 3, "keyspot: no mapped frame has a pose in " + std::string(pose_log));
        return YQ_KEYSPOT_NO_MAP;
    }
    keyspotBuildPoints(s, frames);
    std::error_code ec;
    fs::create_directories(map_cache_dir, ec);
    if (!keyspotSaveMap(frames, fs::path(map_cache_dir) / kKeyspotMapFile)) {
        keyspotLog(s, 3, "keyspot: cannot write the map into " + std::string(map_cache_dir));
        return YQ_KEYSPOT_IO_ERROR;
    }
    size_t points = 0;
    for (KeyspotFrame const& fr : frames) {
        points += static_cast<size_t>(std::count_if(fr.f.points.begin(), fr.f.points.end(),
                                                    [](cv::Vec3d const& p) { return !std::isnan(p[0]); }));
    }
    std::ostringstream line;
    line << "keyspot: map built frames=" << frames.size() << " points=" << points << " cache=" << map_cache_dir;
    keyspotLog(s, 1, line.str());
    s.map = std::move(frames);
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_switch_map_cache(const char* map_cache_dir) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (map_cache_dir == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    std::vector<KeyspotFrame> frames;
    if (!keyspotLoadMap(fs::path(map_cache_dir) / kKeyspotMapFile, frames)) {
        keyspotLog(s, 3, "keyspot: no stored map in " + std::string(map_cache_dir));
        return YQ_KEYSPOT_NO_MAP;
    }
    s.map = std::move(frames);
    return YQ_KEYSPOT_OK;
}

void yq_keyspot_set_debug_context(const char* /*stem*/) {}

int yq_keyspot_update_image_path(const char* image) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (image == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    cv::Mat picture = cv::imread(image, cv::IMREAD_GRAYSCALE);
    if (picture.empty()) return YQ_KEYSPOT_IO_ERROR;
    keyspotImageFeatures(s, picture, s.query);
    s.queryImage = s.config.work_mode == 1 ? cv::Mat() : std::move(picture);
    s.hasQuery = s.pending = true;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_update_rgb_pcd_path(const char* image, const char* cloud) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (image == nullptr || cloud == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    KeyspotFeatures f;
    std::vector<cv::Vec3d> points;
    if (!keyspotFeatures(s, image, f) || !keyspotReadPcd(cloud, points)) return YQ_KEYSPOT_IO_ERROR;
    s.query = std::move(f);
    s.queryImage = cv::Mat();
    s.hasQuery = true;
    // A cloud without a point leaves nothing to compare: the next compare answers NO_DATA.
    s.pending = !points.empty();
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_update_pose(const YqKeyspotPose2D* pose) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (pose == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    KeyspotPose const p{pose->x, pose->y, 0.0, 0.0, 0.0, pose->yaw};
    if (!keyspotPoseUsable(p)) return YQ_KEYSPOT_BAD_ARGUMENT;
    s.pose = p;
    s.hasPose = true;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_update_pose3d(const YqKeyspotPose3D* pose) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (pose == nullptr || pose->one != 1.0) return YQ_KEYSPOT_BAD_ARGUMENT;
    KeyspotPose const p{pose->x, pose->y, pose->z, pose->roll, pose->pitch, pose->yaw};
    if (!keyspotPoseUsable(p)) return YQ_KEYSPOT_BAD_ARGUMENT;
    s.pose = p;
    s.hasPose = true;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_region_match_once(YqKeyspotRegionMatch* results, int capacity, int* count, double box_min_x,
                                 double box_min_y, double box_max_x, double box_max_y) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (results == nullptr || count == nullptr || capacity < 1) return YQ_KEYSPOT_BAD_ARGUMENT;
    *count = 0;
    if (s.map.empty()) return YQ_KEYSPOT_NO_MAP;
    if (!s.hasQuery) return YQ_KEYSPOT_NO_DATA;
    // A box counts only when it spans an area: min below max on both axes.
    bool const boxed = box_min_x < box_max_x && box_min_y < box_max_y;
    struct Candidate {
        size_t frame;
        int raw;
        int inliers;
    };
    auto const strongest = [](cv::Mat const& desc) {
        return desc.rowRange(0, std::min(desc.rows, kKeyspotRegionCoarseRows));
    };
    std::vector<std::pair<int, size_t>> coarse;  // (-coarse matches, frame)
    cv::Mat const queryStrongest = strongest(s.query.desc);
    for (size_t k = 0; k < s.map.size(); ++k) {
        KeyspotFrame const& fr = s.map[k];
        if (boxed &&
            (fr.pose.x < box_min_x || fr.pose.x > box_max_x || fr.pose.y < box_min_y || fr.pose.y > box_max_y)) {
            continue;
        }
        coarse.emplace_back(-static_cast<int>(keyspotMatchRows(s.config, queryStrongest, strongest(fr.f.desc)).size()),
                            k);
    }
    size_t const keep = std::max(kKeyspotRegionShortlist, static_cast<size_t>(capacity));
    if (coarse.size() > keep) {
        std::partial_sort(coarse.begin(), coarse.begin() + keep, coarse.end());
        coarse.resize(keep);
    }
    std::vector<Candidate> ranked;
    for (auto const& [negative, k] : coarse) {
        KeyspotFrame const& fr = s.map[k];
        KeyspotFeatures const& mapped = fr.f;
        auto const matches = keyspotMatch(s.config, s.query, mapped);
        if (matches.empty()) continue;
        std::vector<double> dx, dy;
        for (KeyspotMatch const& m : matches) {
            dx.push_back(s.query.kp[m.q].x - mapped.kp[m.m].x);
            dy.push_back(s.query.kp[m.q].y - mapped.kp[m.m].y);
        }
        std::vector<double> sx = dx, sy = dy;
        std::nth_element(sx.begin(), sx.begin() + sx.size() / 2, sx.end());
        std::nth_element(sy.begin(), sy.begin() + sy.size() / 2, sy.end());
        double const mx = sx[sx.size() / 2], my = sy[sy.size() / 2];
        int inliers = 0;
        for (size_t i = 0; i < dx.size(); ++i) {
            if (std::hypot(dx[i] - mx, dy[i] - my) <= s.config.match_distance_far_threshold) ++inliers;
        }
        ranked.push_back({k, static_cast<int>(matches.size()), inliers});
    }
    std::sort(ranked.begin(), ranked.end(), [&s](Candidate const& a, Candidate const& b) {
        if (a.raw != b.raw) return a.raw > b.raw;
        if (a.inliers != b.inliers) return a.inliers > b.inliers;
        return s.map[a.frame].id < s.map[b.frame].id;
    });
    int const n = std::min(capacity, static_cast<int>(ranked.size()));
    for (int i = 0; i < n; ++i) {
        KeyspotFrame const& fr = s.map[ranked[i].frame];
        std::memset(&results[i], 0, sizeof results[i]);
        results[i].x = fr.pose.x;
        results[i].y = fr.pose.y;
        results[i].z = fr.pose.z;
        results[i].yaw = fr.pose.yaw;
        results[i].inliers = ranked[i].inliers;
        results[i].raw_matches = ranked[i].raw;
    }
    *count = n;
    return YQ_KEYSPOT_OK;
}

int yq_keyspot_compare_once(YqKeyspotCompareResult* result) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised) return YQ_KEYSPOT_NOT_READY;
    if (result == nullptr) return YQ_KEYSPOT_BAD_ARGUMENT;
    if (s.map.empty()) return YQ_KEYSPOT_NO_MAP;
    if (!s.pending) return YQ_KEYSPOT_NO_DATA;
    if (!s.hasPose) return YQ_KEYSPOT_BAD_ARGUMENT;
    s.pending = false;
    YqKeyspotConfig const& c = s.config;
    std::memset(result, 0, sizeof *result);
    result->pixel_threshold = c.match_distance_threshold;
    // The nearest mapped frame, by position and heading in 3D and by position in 2D (where the input is
    // turned to that frame's heading); found when its position is close enough.
    bool const turned = c.work_mode != 1 && !s.queryImage.empty();
    size_t nearest = 0;
    double bestGap = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < s.map.size(); ++k) {
        double const gap = turned ? std::hypot(s.map[k].pose.x - s.pose.x, s.map[k].pose.y - s.pose.y)
                                  : keyspotPoseGap(s.map[k].pose, s.pose);
        if (gap < bestGap) {
            bestGap = gap;
            nearest = k;
        }
    }
    KeyspotFrame const& fr = s.map[nearest];
    double const best = std::hypot(fr.pose.x - s.pose.x, fr.pose.y - s.pose.y);
    result->nearest_distance = static_cast<float>(best);
    result->nearest_angle = static_cast<float>(std::abs(keyspotWrap(fr.pose.yaw - s.pose.yaw)));
    if (!(best <= c.location_query_max_distance)) return YQ_KEYSPOT_OK;
    result->nearest_found = 1;
    KeyspotFeatures turnedQuery;
    if (turned)
        keyspotTurnedFeatures(s, s.queryImage, keyspotTurnAngle(s.camera, s.pose.yaw, fr.pose.yaw), turnedQuery);
    KeyspotFeatures const& query = turned ? turnedQuery : s.query;
    auto const matches = keyspotMatch(c, query, fr.f);
    result->raw_matches = static_cast<int>(matches.size());
    cv::Matx33d R;
    cv::Vec3d t;
    keyspotCameraInMap(s.camera, s.pose, R, t);
    int const width = c.resize_width, height = c.resize_height;
    for (KeyspotMatch const& m : matches) {
        if (c.feature_quality_filter_enable != 0 && query.score[m.q] < c.feature_quality_min_abs_score) {
            ++result->keypoint_reject;
            continue;
        }
        cv::Vec3d const& point = fr.f.points[m.m];
        if (std::isnan(point[0])) {
            ++result->z_skip;
            continue;
        }
        cv::Point2d px;
        if (!keyspotProject(s.camera, R.t() * (point - t), px) || px.x < 0 || px.y < 0 || px.x >= width ||
            px.y >= height) {
            ++result->projection_reject;
            continue;
        }
        if (std::hypot(px.x - query.kp[m.q].x, px.y - query.kp[m.q].y) > c.match_distance_threshold) {
            ++result->pixel_distance_reject;
            continue;
        }
        ++result->valid_matches;
    }
    result->pixel_reject = result->projection_reject + result->pixel_distance_reject;
    result->located = result->valid_matches >= c.match_valid_threshold &&
                      static_cast<int>(query.kp.size()) >= c.min_keypoint_threshold;
    return YQ_KEYSPOT_OK;
}

void yq_keyspot_uninit(void) {
    KeyspotState& s = keyspotState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initialised = false;
    s.model.reset();
    s.mapping = false;
    s.mapped.clear();
    s.map.clear();
    s.hasQuery = s.pending = s.hasPose = false;
    s.queryImage = cv::Mat();
}

}  // extern "C"
