#include "kit/tag_renderer.h"

#include <apriltag/apriltag.h>
#include <apriltag/common/image_u8.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h11.h>
#include <apriltag/tagCircle21h7.h>
#include <apriltag/tagCustom48h12.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

namespace testkit {

namespace {

// Magnification of the tag print before the warp.
constexpr int kPrintScale = 32;

struct Family {
    char const* name;
    apriltag_family_t* (*create)();
    void (*destroy)(apriltag_family_t*);
};

constexpr Family kFamilies[] = {
    {"tag36h11", tag36h11_create, tag36h11_destroy},
    {"tag25h9", tag25h9_create, tag25h9_destroy},
    {"tag16h5", tag16h5_create, tag16h5_destroy},
    {"tagCircle21h7", tagCircle21h7_create, tagCircle21h7_destroy},
    {"tagCustom48h12", tagCustom48h12_create, tagCustom48h12_destroy},
};

// The tag's bit image (white margin included) scaled to print levels, and the black border's extent.
struct TagPrint {
    cv::Mat image;  // CV_8U, one pixel per bit
    int border_offset{0};
    int border_width{0};
};

TagPrint tagPrint(std::string const& familyName, int id, int white, int black) {
    for (Family const& f : kFamilies) {
        if (familyName != f.name) continue;
        std::unique_ptr<apriltag_family_t, void (*)(apriltag_family_t*)> family(f.create(), f.destroy);
        if (id < 0 || static_cast<uint32_t>(id) >= family->ncodes) throw std::invalid_argument("tag id out of range");
        image_u8_t* bits = apriltag_to_image(family.get(), id);
        TagPrint print;
        print.image = cv::Mat(bits->height, bits->width, CV_8U);
        for (int y = 0; y < bits->height; ++y) {
            for (int x = 0; x < bits->width; ++x) {
                print.image.at<uint8_t>(y, x) =
                    static_cast<uint8_t>(bits->buf[y * bits->stride + x] > 127 ? white : black);
            }
        }
        image_u8_destroy(bits);
        print.border_width = family->width_at_border;
        print.border_offset = (family->total_width - family->width_at_border) / 2;
        return print;
    }
    throw std::invalid_argument("unknown tag family " + familyName);
}

}  // namespace

cv::Mat TagCamera::K() const {
    return (cv::Mat_<float>(3, 3) << static_cast<float>(fx), 0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(fy),
            static_cast<float>(cy), 0.0f, 0.0f, 1.0f);
}

cv::Mat TagCamera::D() const {
    std::size_t const n = fisheye ? 4 : 5;
    cv::Mat d = cv::Mat::zeros(static_cast<int>(n), 1, CV_32F);
    for (std::size_t i = 0; i < dist.size() && i < n; ++i)
        d.at<float>(static_cast<int>(i)) = static_cast<float>(dist[i]);
    return d;
}

cv::Matx33d tagRotation(double inPlane, double tiltX, double tiltY) {
    // Facing the camera: tag x along image x, tag y up the image (against image y), tag z away from the
    // camera along the optical axis, so the printed side faces the lens.
    cv::Matx33d const facing(1, 0, 0, 0, -1, 0, 0, 0, -1);
    cv::Matx33d const rz(std::cos(inPlane), -std::sin(inPlane), 0, std::sin(inPlane), std::cos(inPlane), 0, 0, 0, 1);
    cv::Matx33d const rx(1, 0, 0, 0, std::cos(tiltX), -std::sin(tiltX), 0, std::sin(tiltX), std::cos(tiltX));
    cv::Matx33d const ry(std::cos(tiltY), 0, std::sin(tiltY), 0, 1, 0, -std::sin(tiltY), 0, std::cos(tiltY));
    return rz * facing * rx * ry;
}

TagRenderer::TagRenderer(TagCamera camera) : camera_(std::move(camera)) {
    if (camera_.dist.empty()) return;
    // For every output (distorted) pixel, the undistorted pixel it shows.
    std::vector<cv::Point2f> pixels;
    pixels.reserve(static_cast<std::size_t>(camera_.width) * camera_.height);
    for (int y = 0; y < camera_.height; ++y) {
        for (int x = 0; x < camera_.width; ++x) pixels.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    std::vector<cv::Point2f> undistorted;
    if (camera_.fisheye) {
        cv::Mat K, D;
        camera_.K().convertTo(K, CV_64F);
        camera_.D().convertTo(D, CV_64F);
        cv::fisheye::undistortPoints(pixels, undistorted, K, D, cv::noArray(), K);
    } else {
        cv::undistortPoints(pixels, undistorted, camera_.K(), camera_.D(), cv::noArray(), camera_.K());
    }
    mapX_.create(camera_.height, camera_.width, CV_32F);
    mapY_.create(camera_.height, camera_.width, CV_32F);
    for (int y = 0; y < camera_.height; ++y) {
        for (int x = 0; x < camera_.width; ++x) {
            cv::Point2f const& p = undistorted[static_cast<std::size_t>(y) * camera_.width + x];
            mapX_.at<float>(y, x) = p.x;
            mapY_.at<float>(y, x) = p.y;
        }
    }
}

std::vector<cv::Point2d> TagRenderer::cornerPixels(TagPlacement const& tag) const {
    double const h = tag.side / 2.0;
    std::vector<cv::Point3d> const model = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    cv::Mat rvec;
    cv::Rodrigues(cv::Mat(tag.R), rvec);
    std::vector<cv::Point2d> pixels;
    cv::Mat K;
    camera_.K().convertTo(K, CV_64F);
    cv::Mat D;
    camera_.D().convertTo(D, CV_64F);
    cv::projectPoints(model, rvec, cv::Mat(tag.t), K, D, pixels);
    return pixels;
}

namespace {

// cv::warpPerspective(print, canvas, H, canvas.size(), INTER_LINEAR, BORDER_TRANSPARENT), pixel for
// pixel, but only over the part of the canvas the print can reach. A tag covers a few hundredths of the
// canvas, and the full warp visits every canvas pixel once per tag. The sampling map is the one the
// full warp uses: its inverse homography, evaluated per block (64 columns on a canvas of 16 rows or more) of the whole
// canvas as X0 = M0 xb + M1 y + M2 and then (X0 + M0 x1) W with W = 32 / (W0 + M6 x1), rounded to 1/32 pixel; the remap
// through it leaves every canvas pixel whose 2 x 2 source square is not inside the print as it was, like the full
// warp's transparent border.
void tagWarpInto(cv::Mat const& print, cv::Mat& canvas, cv::Matx33d const& H) {
    // The print's outline, a pixel beyond every side, projected onto the canvas: the box that holds
    // every pixel the warp can change. A print not wholly in front of the camera takes the whole canvas.
    cv::Rect box(0, 0, canvas.cols, canvas.rows);
    double const corners[4][2] = {
        {-1.0, -1.0}, {print.cols + 1.0, -1.0}, {print.cols + 1.0, print.rows + 1.0}, {-1.0, print.rows + 1.0}};
    bool inFront = true;
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (auto const& c : corners) {
        cv::Vec3d const p = H * cv::Vec3d(c[0], c[1], 1.0);
        if (!(p[2] > 1e-9)) {
            inFront = false;
            break;
        }
        x0 = std::min(x0, p[0] / p[2]);
        x1 = std::max(x1, p[0] / p[2]);
        y0 = std::min(y0, p[1] / p[2]);
        y1 = std::max(y1, p[1] / p[2]);
    }
    if (inFront) {
        int const left = static_cast<int>(std::max(0.0, std::floor(x0) - 2.0));
        int const top = static_cast<int>(std::max(0.0, std::floor(y0) - 2.0));
        int const right = static_cast<int>(std::min(static_cast<double>(canvas.cols), std::ceil(x1) + 3.0));
        int const bottom = static_cast<int>(std::min(static_cast<double>(canvas.rows), std::ceil(y1) + 3.0));
        if (right <= left || bottom <= top) return;
        box = cv::Rect(left, top, right - left, bottom - top);
    }
    cv::Mat inverse;
    cv::invert(cv::Mat(H), inverse);
    double const* M = inverse.ptr<double>();
    constexpr int kBits = 5;  // 1/32 pixel
    constexpr int kTab = 1 << kBits;
    // The full warp's blocks: 16 rows (fewer on a lower canvas) by as many columns as make 1024 pixels.
    int const blockRows = std::min(16, canvas.rows);
    int const kBlock = std::min(1024 / blockRows, canvas.cols);
    cv::Mat xy(box.height, box.width, CV_16SC2);
    cv::Mat alpha(box.height, box.width, CV_16UC1);
    for (int r = 0; r < box.height; ++r) {
        int const y = box.y + r;
        auto* xyRow = xy.ptr<short>(r);
        auto* alphaRow = alpha.ptr<unsigned short>(r);
        for (int c = 0; c < box.width; ++c) {
            int const x = box.x + c;
            int const xb = x / kBlock * kBlock;
            int const xi = x - xb;
            double const X0 = M[0] * xb + M[1] * y + M[2];
            double const Y0 = M[3] * xb + M[4] * y + M[5];
            double const W0 = M[6] * xb + M[7] * y + M[8];
            double W = W0 + M[6] * xi;
            W = W != 0.0 ? kTab / W : 0.0;
            double const fX =
                std::max(static_cast<double>(INT_MIN), std::min(static_cast<double>(INT_MAX), (X0 + M[0] * xi) * W));
            double const fY =
                std::max(static_cast<double>(INT_MIN), std::min(static_cast<double>(INT_MAX), (Y0 + M[3] * xi) * W));
            int const X = cv::saturate_cast<int>(fX);
            int const Y = cv::saturate_cast<int>(fY);
            xyRow[2 * c] = cv::saturate_cast<short>(X >> kBits);
            xyRow[2 * c + 1] = cv::saturate_cast<short>(Y >> kBits);
            alphaRow[c] = static_cast<unsigned short>((Y & (kTab - 1)) * kTab + (X & (kTab - 1)));
        }
    }
    cv::Mat part = canvas(box);
    cv::remap(print, part, xy, alpha, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
}

}  // namespace

cv::Mat TagRenderer::render(std::vector<TagPlacement> const& tags, TagRenderOptions const& options) {
    int const kSuper = std::max(1, options.supersample);
    int const W = camera_.width * kSuper;
    int const H = camera_.height * kSuper;
    cv::Mat canvas(H, W, CV_8U, cv::Scalar(options.background));
    cv::Matx33d const Ks(camera_.fx * kSuper, 0, camera_.cx * kSuper + (kSuper - 1) / 2.0,  //
                         0, camera_.fy * kSuper, camera_.cy * kSuper + (kSuper - 1) / 2.0,  //
                         0, 0, 1);
    for (TagPlacement const& tag : tags) {
        TagPrint const print = tagPrint(tag.family, tag.id, tag.white, tag.black);
        // The print magnified so that the linear warp keeps its edges sharp and in place.
        cv::Mat upscaled;
        cv::resize(print.image, upscaled, cv::Size(), kPrintScale, kPrintScale, cv::INTER_NEAREST);
        // Print coordinates with pixel u spanning [u, u + 1): the black border spans [offset, offset +
        // width) before magnification; tag frame x = -h + (c - offset) scale, y = h - (c - offset) scale.
        double const scale = tag.side / (print.border_width * kPrintScale);
        double const h = tag.side / 2.0;
        double const origin = print.border_offset * kPrintScale;
        cv::Matx33d const printToTag(scale, 0, -h - origin * scale, 0, -scale, h + origin * scale, 0, 0, 1);
        cv::Matx33d const tagToCamera(tag.R(0, 0), tag.R(0, 1), tag.t[0], tag.R(1, 0), tag.R(1, 1), tag.t[1],
                                      tag.R(2, 0), tag.R(2, 1), tag.t[2]);
        // The warp puts pixel centres at integer coordinates: source pixel u covers [u - 0.5, u + 0.5).
        cv::Matx33d const halfShift(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
        cv::Matx33d const H33 = Ks * tagToCamera * printToTag * halfShift;
        tagWarpInto(upscaled, canvas, H33);
    }
    return finish(canvas, options);
}

cv::Mat TagRenderer::finish(cv::Mat const& canvas, TagRenderOptions const& options) const {
    cv::Mat image;
    cv::resize(canvas, image, cv::Size(camera_.width, camera_.height), 0, 0, cv::INTER_AREA);
    if (!mapX_.empty()) {
        cv::Mat distorted;
        cv::remap(image, distorted, mapX_, mapY_, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                  cv::Scalar(options.background));
        image = distorted;
    }
    if (options.brightness != 1.0) image.convertTo(image, CV_8U, options.brightness);
    if (options.blur_sigma > 0.0) cv::GaussianBlur(image, image, cv::Size(0, 0), options.blur_sigma);
    if (options.noise_sigma > 0.0) {
        cv::Mat noise(image.size(), CV_16S);
        cv::RNG rng(options.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, options.noise_sigma);
        cv::Mat wide;
        image.convertTo(wide, CV_16S);
        wide += noise;
        wide.convertTo(image, CV_8U);
    }
    if (options.bgr) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    return image;
}

cv::Mat TagRenderer::renderRings(std::vector<RingTarget> const& rings, TagRenderOptions const& options) {
    int const ss = std::max(1, options.supersample);
    cv::Mat canvas(camera_.height * ss, camera_.width * ss, CV_8U, cv::Scalar(options.background));
    // Sub-pixel drawing: coordinates in 1/16 of a canvas pixel.
    constexpr int kShift = 4;
    auto fixed = [ss](double v) { return static_cast<int>(std::lround((v * ss + (ss - 1) / 2.0) * (1 << kShift))); };
    for (RingTarget const& ring : rings) {
        cv::Point const c(fixed(ring.centre.x), fixed(ring.centre.y));
        auto radius = [ss](double r) { return static_cast<int>(std::lround(r * ss * (1 << kShift))); };
        cv::circle(canvas, c, radius(ring.outer), cv::Scalar(ring.black), cv::FILLED, cv::LINE_AA, kShift);
        cv::circle(canvas, c, radius(ring.inner), cv::Scalar(ring.fill), cv::FILLED, cv::LINE_AA, kShift);
        if (ring.pattern <= 0.0 || ring.cell <= 0.0) continue;
        double const half = ring.pattern * ring.inner / 2.0;
        int const n = std::max(1, static_cast<int>(2.0 * half / ring.cell));
        double const x0 = ring.centre.x - n * ring.cell / 2.0;
        double const y0 = ring.centre.y - n * ring.cell / 2.0;
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                cv::Rect const cell(static_cast<int>(std::lround((x0 + b * ring.cell) * ss)),
                                    static_cast<int>(std::lround((y0 + a * ring.cell) * ss)),
                                    static_cast<int>(std::lround(ring.cell * ss)),
                                    static_cast<int>(std::lround(ring.cell * ss)));
                canvas(cell & cv::Rect(0, 0, canvas.cols, canvas.rows))
                    .setTo(cv::Scalar((a + b) % 2 == 0 ? ring.black : ring.white));
            }
        }
    }
    return finish(canvas, options);
}

cv::Mat TagRenderer::renderSpots(std::vector<SpotPlacement> const& spots, TagRenderOptions const& options) {
    int const ss = std::max(1, options.supersample);
    cv::Mat canvas(camera_.height * ss, camera_.width * ss, CV_8U, cv::Scalar(options.background));
    constexpr int kShift = 4;
    for (SpotPlacement const& spot : spots) {
        cv::Point const c(static_cast<int>(std::lround((spot.centre.x * ss + (ss - 1) / 2.0) * (1 << kShift))),
                          static_cast<int>(std::lround((spot.centre.y * ss + (ss - 1) / 2.0) * (1 << kShift))));
        cv::circle(canvas, c, static_cast<int>(std::lround(spot.radius * ss * (1 << kShift))), cv::Scalar(spot.level),
                   cv::FILLED, cv::LINE_AA, kShift);
    }
    return finish(canvas, options);
}

std::vector<cv::Point2d> TagRenderer::boardCornerPixels(BoardPlacement const& board) const {
    std::vector<cv::Point3d> model;
    for (int i = 0; i < board.rows; ++i) {
        for (int j = 0; j < board.cols; ++j) {
            model.emplace_back((j - (board.cols - 1) / 2.0) * board.square, (i - (board.rows - 1) / 2.0) * board.square,
                               0.0);
        }
    }
    cv::Mat rvec;
    cv::Rodrigues(cv::Mat(board.R), rvec);
    cv::Mat K, D;
    camera_.K().convertTo(K, CV_64F);
    camera_.D().convertTo(D, CV_64F);
    std::vector<cv::Point2d> pixels;
    if (camera_.fisheye) {
        std::vector<cv::Point3d> inCamera;
        for (auto const& p : model) {
            cv::Vec3d const q = board.R * cv::Vec3d(p.x, p.y, p.z) + board.t;
            inCamera.emplace_back(q[0], q[1], q[2]);
        }
        cv::fisheye::projectPoints(inCamera, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D);
    } else {
        cv::projectPoints(model, rvec, cv::Mat(board.t), K, D, pixels);
    }
    return pixels;
}

cv::Mat TagRenderer::renderBoard(BoardPlacement const& board, TagRenderOptions const& options) {
    int const ss = std::max(1, options.supersample);
    constexpr int kSquarePx = 128;  // print pixels per square
    int const printW = (board.cols + 1 + 2 * board.margin) * kSquarePx;
    int const printH = (board.rows + 1 + 2 * board.margin) * kSquarePx;
    cv::Mat print(printH, printW, CV_8U, cv::Scalar(board.white));
    for (int a = 0; a <= board.rows; ++a) {
        for (int b = 0; b <= board.cols; ++b) {
            if ((a + b) % 2 != 0) continue;
            cv::Rect const square((board.margin + b) * kSquarePx, (board.margin + a) * kSquarePx, kSquarePx, kSquarePx);
            print(square).setTo(cv::Scalar(board.black));
        }
    }
    cv::Mat canvas(camera_.height * ss, camera_.width * ss, CV_8U, cv::Scalar(options.background));
    cv::Matx33d const Ks(camera_.fx * ss, 0, camera_.cx * ss + (ss - 1) / 2.0,  //
                         0, camera_.fy * ss, camera_.cy * ss + (ss - 1) / 2.0,  //
                         0, 0, 1);
    // Print pixel u spans [u, u + 1): board x = (u - (margin + (cols + 1) / 2) px) square / px.
    double const scale = board.square / kSquarePx;
    double const x0 = -(board.margin + (board.cols + 1) / 2.0) * board.square;
    double const y0 = -(board.margin + (board.rows + 1) / 2.0) * board.square;
    cv::Matx33d const printToBoard(scale, 0, x0, 0, scale, y0, 0, 0, 1);
    cv::Matx33d const boardToCamera(board.R(0, 0), board.R(0, 1), board.t[0], board.R(1, 0), board.R(1, 1), board.t[1],
                                    board.R(2, 0), board.R(2, 1), board.t[2]);
    cv::Matx33d const halfShift(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
    cv::Matx33d const H33 = Ks * boardToCamera * printToBoard * halfShift;
    cv::warpPerspective(print, canvas, cv::Mat(H33), canvas.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    return finish(canvas, options);
}

}  // namespace testkit
