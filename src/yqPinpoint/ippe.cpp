// The planar square pose solver: homography, rotation candidates, translations and ranking.
#include "yqPinpoint/ippe.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace QR_POSE {

namespace {

// The model square of side s as a 4 x 1 array of 3-channel floats.
cv::Mat modelSquare(float squareLength) {
    // The corners run from (-h, h) to (h, h), (h, -h) and (-h, -h) in the plane z = 0, centred on
    // the origin. Image points must come in this same order, since they are paired by index. A
    // side of 2 gives corners at +-1.
    float const h = squareLength / 2.0f;
    cv::Mat model(4, 1, CV_32FC3);
    model.at<cv::Vec3f>(0) = cv::Vec3f(-h, h, 0.0f);
    model.at<cv::Vec3f>(1) = cv::Vec3f(h, h, 0.0f);
    model.at<cv::Vec3f>(2) = cv::Vec3f(h, -h, 0.0f);
    model.at<cv::Vec3f>(3) = cv::Vec3f(-h, -h, 0.0f);
    return model;
}

// Model point i of an array of 3-channel floats, one per row or column.
cv::Vec3d modelPoint(cv::Mat const& model, int i) {
    cv::Vec3f const p = model.at<cv::Vec3f>(i);
    return cv::Vec3d(p[0], p[1], p[2]);
}

cv::Vec2d imagePoint(cv::Mat const& points, int i) {
    cv::Vec2f const p = points.at<cv::Vec2f>(i);
    return cv::Vec2d(p[0], p[1]);
}

// Converting to double first lets one loop handle any depth. An empty matrix counts as finite.
bool allFinite(cv::Mat const& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int i = 0; i < static_cast<int>(d.total()); ++i) {
        if (!std::isfinite(d.at<double>(i))) return false;
    }
    return true;
}

// True when the four points, in order, bound a strictly convex quadrilateral: the image of a square
// always does; three collinear or two coinciding corners never do.
bool strictlyConvex(cv::Mat const& points) {
    // The walk visits each corner and takes the cross product of the edges before and after it.
    // Four turns of one sign, each below half a turn, can add up to just one full turn, so the
    // outline is convex and does not cross itself. Both directions of winding are accepted.
    double sign = 0.0;
    for (int i = 0; i < 4; ++i) {
        cv::Vec2d const a = imagePoint(points, i);
        cv::Vec2d const b = imagePoint(points, (i + 1) % 4);
        cv::Vec2d const c = imagePoint(points, (i + 2) % 4);
        cv::Vec2d const e1 = b - a;
        cv::Vec2d const e2 = c - b;
        double const cross = e1[0] * e2[1] - e1[1] * e2[0];
        double const scale = cv::norm(e1) * cv::norm(e2);
        // cross / scale is the sine of the turning angle, so the limit does not depend on how
        // large the square appears. Coinciding corners make scale 0.
        if (!std::isfinite(cross) || std::fabs(cross) <= 1e-9 * scale || scale == 0.0) return false;
        // The first turn sets the sign that the other three must match.
        if (sign == 0.0) sign = cross;
        if ((cross > 0) != (sign > 0)) return false;
    }
    return true;
}

// Below this distance of the centre's normalized image from the principal point the turn of the
// optical axis is the identity (the formula's limit; the formula itself divides by the distance).
constexpr double kCentredAxis = 1e-12;

}  // namespace

// With an empty P the output is in normalized coordinates, as solvePoseOfCentredSquare needs. The
// fisheye branch hands D on as it is, so D must then hold exactly four coefficients.
void IPPE::UndistortPoints(bool fisheye, cv::Mat const& points, cv::Mat& out, cv::Mat const& K, cv::Mat const& D,
                           cv::Mat const& R, cv::Mat const& P) {
    if (fisheye) {
        cv::fisheye::undistortPoints(points, out, K, D, R, P);
    } else {
        cv::undistortPoints(points, out, K, D, R, P);
    }
}

void IPPE::homographyFromSquarePoints(cv::Mat const& targetPoints, double halfLength, cv::Mat& H) {
    // Quad from the unit square (0,0), (1,0), (1,1), (0,1), onto the images of corners 0 to 3, in
    // closed form; then the model square mapped onto the unit square in front of it.
    cv::Vec2d const p0 = imagePoint(targetPoints, 0);
    cv::Vec2d const p1 = imagePoint(targetPoints, 1);
    cv::Vec2d const p2 = imagePoint(targetPoints, 2);
    cv::Vec2d const p3 = imagePoint(targetPoints, 3);
    // These sums are 0 when the image is a parallelogram. Then g and hh are 0 too and the mapping
    // is affine; otherwise they carry the perspective.
    double const sx = p0[0] - p1[0] + p2[0] - p3[0];
    double const sy = p0[1] - p1[1] + p2[1] - p3[1];
    double const dx1 = p1[0] - p2[0];
    double const dx2 = p3[0] - p2[0];
    double const dy1 = p1[1] - p2[1];
    double const dy2 = p3[1] - p2[1];
    // This is 0 when corners 1, 2 and 3 lie on one line, and the divisions below then give no
    // finite result. The caller's convexity test covers that case.
    double const den = dx1 * dy2 - dx2 * dy1;
    double const g = (sx * dy2 - dx2 * sy) / den;
    double const hh = (dx1 * sy - sx * dy1) / den;
    // The unit corner (1, 0) shows how the entries work: the numerator is p1 * (1 + g) and the
    // denominator 1 + g, which leaves p1. The corner (0, 0) gives p0 directly.
    cv::Matx33d const quad(p1[0] - p0[0] + g * p1[0], p3[0] - p0[0] + hh * p3[0], p0[0],  //
                           p1[1] - p0[1] + g * p1[1], p3[1] - p0[1] + hh * p3[1], p0[1],  //
                           g, hh, 1.0);
    double const inv = 1.0 / (2.0 * halfLength);
    // With y pointing up in the model, the second row flips the sign: (-h, h) goes to (0, 0) and
    // (h, -h) to (1, 1). This must agree with the corner order in modelSquare.
    cv::Matx33d const square(inv, 0.0, 0.5, 0.0, -inv, 0.5, 0.0, 0.0, 1.0);
    cv::Matx33d m = quad * square;
    // Scaling the last entry to 1 is needed because the caller reads the centre's image straight
    // from H(0, 2) and H(1, 2), and its derivative formulas leave that entry out.
    m *= 1.0 / m(2, 2);
    H = cv::Mat(m, true);
}

// The inputs are the derivatives of the homography at the square's centre and the centre's
// normalized image (p, q). One view of a small plane fits two tilts, so two rotations come out.
// Both share the turn Rv and differ in the sign of the third components of their first two
// columns.
void IPPE::IPPComputeRotations(double j00, double j01, double j10, double j11, double p, double q, cv::Mat& R1,
                               cv::Mat& R2) {
    cv::Matx33d Rv = cv::Matx33d::eye();
    double const d = std::sqrt(p * p + q * q);
    if (d >= kCentredAxis) {
        // Rv turns the optical axis onto the ray through (p, q, 1). For p = 0.75 and q = 0, s is
        // 1.25, cosT 0.8 and sinT 0.6, so the third column of Rv is (0.6, 0, 0.8), the direction
        // of (0.75, 0, 1).
        double const s = std::sqrt(p * p + q * q + 1.0);
        double const cosT = 1.0 / s;
        double const sinT = std::sqrt(std::max(0.0, 1.0 - 1.0 / (s * s)));
        double const k0 = p / d;
        double const k1 = q / d;
        double const c1 = cosT - 1.0;
        Rv = cv::Matx33d(1.0 + c1 * k0 * k0, c1 * k0 * k1, k0 * sinT,  //
                         c1 * k0 * k1, 1.0 + c1 * k1 * k1, k1 * sinT,  //
                         -k0 * sinT, -k1 * sinT, 1.0 + c1 * (k0 * k0 + k1 * k1));
    }
    // B is how a small step in the plane facing the ray moves the normalized image, up to the
    // depth. Removing it from the measured derivatives leaves A, the upper left 2 x 2 block of the
    // remaining rotation times an unknown scale.
    cv::Matx22d const B(Rv(0, 0) - p * Rv(2, 0), Rv(0, 1) - p * Rv(2, 1),  //
                        Rv(1, 0) - q * Rv(2, 0), Rv(1, 1) - q * Rv(2, 1));
    double const detB = B(0, 0) * B(1, 1) - B(0, 1) * B(1, 0);
    cv::Matx22d const Binv(B(1, 1) / detB, -B(0, 1) / detB, -B(1, 0) / detB, B(0, 0) / detB);
    cv::Matx22d const A = Binv * cv::Matx22d(j00, j01, j10, j11);
    double const a = A(0, 0) * A(0, 0) + A(0, 1) * A(0, 1);
    double const b = A(0, 0) * A(1, 0) + A(0, 1) * A(1, 1);
    double const c = A(1, 0) * A(1, 0) + A(1, 1) * A(1, 1);
    // a, b and c are the entries of A times its transpose, and gamma is the largest singular value
    // of A. That block of a true rotation has a largest singular value of 1, so gamma is the scale
    // to divide out. For A = diag(2, 1), a is 4, c is 1 and gamma is 2.
    double const gamma = std::sqrt(0.5 * (a + c + std::sqrt((a - c) * (a - c) + 4.0 * b * b)));
    cv::Matx22d const r = A * (1.0 / gamma);
    // Rounding may push the squares a hair past 1; the true value is then 0.
    double const b0 = std::sqrt(std::max(0.0, 1.0 - r(0, 0) * r(0, 0) - r(1, 0) * r(1, 0)));
    double b1 = std::sqrt(std::max(0.0, 1.0 - r(0, 1) * r(0, 1) - r(1, 1) * r(1, 1)));
    // The two columns must be perpendicular, so b0 * b1 has to equal -(r00 * r01 + r10 * r11). b0
    // is taken as non-negative and b1 gets the sign of that product. For r = diag(1, 0.5), b0 is 0
    // and b1 is 0.866, a tilt of 60 degrees about x.
    if (-r(0, 0) * r(0, 1) - r(1, 0) * r(1, 1) < 0) b1 = -b1;
    // Flipping b0 and b1 together keeps the columns perpendicular, which is why both signs give
    // valid rotations. The cross product supplies the third column and makes the determinant +1.
    // When b0 and b1 are both 0, the square faces the ray and the two results coincide.
    auto build = [&](double sign) {
        cv::Vec3d const c0(r(0, 0), r(1, 0), sign * b0);
        cv::Vec3d const c1(r(0, 1), r(1, 1), sign * b1);
        cv::Vec3d const c2 = c0.cross(c1);
        cv::Matx33d const M(c0[0], c1[0], c2[0], c0[1], c1[1], c2[1], c0[2], c1[2], c2[2]);
        // The copy flag is needed because the product is a temporary and the returned matrix must
        // own its data.
        return cv::Mat(Rv * M, true);
    };
    R1 = build(1.0);
    R2 = build(-1.0);
}

// With the rotation fixed, u = (x + tx) / (z + tz) becomes the linear equation tx - u * tz = u * z
// - x, and v gives a second one. The equations of all points are gathered into a 3 x 3 system and
// solved by least squares. A rotated point (1, 0, 0) seen at u = 0.5 gives tx - 0.5 * tz = -1,
// which t = (0, 0, 2) meets.
void IPPE::IPPComputeTranslation(cv::Mat const& objectPoints, cv::Mat const& undistorted, cv::Mat const& R,
                                 cv::Mat& t) {
    // The matrix is read through a raw double pointer, so R must be a continuous 3 x 3 double
    // matrix, as IPPComputeRotations returns.
    cv::Matx33d const Rm(R.ptr<double>());
    int const n = static_cast<int>(objectPoints.total());
    cv::Matx33d ata = cv::Matx33d::zeros();
    cv::Vec3d atb(0.0, 0.0, 0.0);
    for (int i = 0; i < n; ++i) {
        cv::Vec3d const x = Rm * modelPoint(objectPoints, i);
        cv::Vec2d const uv = imagePoint(undistorted, i);
        cv::Vec3d const row1(1.0, 0.0, -uv[0]);
        cv::Vec3d const row2(0.0, 1.0, -uv[1]);
        double const rhs1 = uv[0] * x[2] - x[0];
        double const rhs2 = uv[1] * x[2] - x[1];
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) ata(a, b) += row1[a] * row1[b] + row2[a] * row2[b];
            atb[a] += row1[a] * rhs1 + row2[a] * rhs2;
        }
    }
    // The system can be inverted when at least two image points differ; if all were equal, t could
    // slide along their common ray.
    cv::Vec3d const solution = ata.inv(cv::DECOMP_LU) * atb;
    t = cv::Mat(solution, true);
}

// The result is the sum of the distances, not their mean, in normalized image units rather than
// pixels. Four corners each off by 0.001 give 0.004. The undistorted points must be 2-channel
// floats.
float IPPE::IPPEvalReprojectionError(cv::Mat const& R, cv::Mat const& t, cv::Mat const& objectPoints,
                                     cv::Mat const& undistorted) {
    cv::Matx33d const Rm(R.ptr<double>());
    cv::Vec3d const tv(t.ptr<double>());
    float error = 0.0f;
    int const n = static_cast<int>(objectPoints.total());
    for (int i = 0; i < n; ++i) {
        cv::Vec3d const x = Rm * modelPoint(objectPoints, i) + tv;
        float const px = static_cast<float>(x[0]);
        float const py = static_cast<float>(x[1]);
        float const pz = static_cast<float>(x[2]);
        cv::Vec2f const uv = undistorted.at<cv::Vec2f>(i);
        float const dx = px / pz - uv[0];
        float const dy = py / pz - uv[1];
        error += std::sqrt(dx * dx + dy * dy);
    }
    return error;
}

int IPPE::IPPEvalBestPose(cv::Mat const& R1, cv::Mat const& R2, cv::Mat const& t1, cv::Mat const& t2,
                          cv::Mat const& objectPoints, cv::Mat const& undistorted) {
    float const e1 = IPPEvalReprojectionError(R1, t1, objectPoints, undistorted);
    float const e2 = IPPEvalReprojectionError(R2, t2, objectPoints, undistorted);
    // The result counts from 1, and a tie goes to the second pose. solvePoseOfCentredSquare
    // applies the same comparison to errors it has already computed.
    return e1 < e2 ? 1 : 2;
}

// The rotation vector points along the axis and its length is the angle. out must already be a 3 x
// 1 double matrix, because it is written through a raw pointer; solvePoseOfCentredSquare creates
// it beforehand.
void IPPE::IPPERot2vec(cv::Mat const& R, cv::Mat& out) {
    cv::Matx33d const Rm(R.ptr<double>());
    double* v = out.ptr<double>();
    // Rounding may push the cosine a hair outside [-1, 1]; arccos would give NaN.
    double const c = std::min(1.0, std::max(-1.0, (Rm(0, 0) + Rm(1, 1) + Rm(2, 2) - 1.0) / 2.0));
    double const theta = std::acos(c);
    // At a zero angle there is no axis and the factor below would be 0 / 0, so the zero vector is
    // returned.
    if (!(theta >= 2.220446049250313e-16)) {
        v[0] = v[1] = v[2] = 0.0;
        return;
    }
    if (theta > M_PI - 1e-4) {
        // Near a half turn sin(theta) vanishes and the axis comes from the symmetric part instead.
        cv::Mat vec;
        cv::Rodrigues(cv::Mat(Rm), vec);
        for (int i = 0; i < 3; ++i) v[i] = vec.at<double>(i);
        return;
    }
    // The differences of mirrored entries equal 2 * sin(theta) times the axis, so this factor
    // scales them to length theta. For a quarter turn about z, theta is pi/2, f is pi/4 and the
    // difference is 2, which gives v[2] = pi/2.
    double const f = theta / (2.0 * std::sin(theta));
    v[0] = f * (Rm(2, 1) - Rm(1, 2));
    v[1] = f * (Rm(0, 2) - Rm(2, 0));
    v[2] = f * (Rm(1, 0) - Rm(0, 1));
}

// The steps depend on each other in order: normalized corners, homography, two rotations, a
// translation for each, then ranking by error. Pose 1 is the better fit. The outputs are written
// even when the result is false, so a caller must check the return value before using them.
bool IPPE::solvePoseOfCentredSquare(bool fisheye, float squareLength, cv::Mat const& imagePoints, cv::Mat const& K,
                                    cv::Mat const& D, cv::Mat& rvec1, cv::Mat& t1, float& err1, cv::Mat& rvec2,
                                    cv::Mat& t2, float& err2) {
    // IPPERot2vec writes into existing storage, so the vectors need their size and type before it
    // is called.
    rvec1.create(3, 1, CV_64FC1);
    t1.create(3, 1, CV_64FC1);
    rvec2.create(3, 1, CV_64FC1);
    t2.create(3, 1, CV_64FC1);
    float const h = squareLength / 2.0f;
    cv::Mat const model = modelSquare(squareLength);
    cv::Mat points;
    imagePoints.convertTo(points, CV_32F);
    // The reshape accepts 4 x 2 single-channel input as well as 2-channel points. Points after the
    // fourth are ignored, and fewer than four make rowRange throw.
    points = points.reshape(2, static_cast<int>(points.total() * points.channels() / 2)).rowRange(0, 4).clone();
    cv::Mat undistorted;
    UndistortPoints(fisheye, points, undistorted, K, D, cv::Mat(), cv::Mat());
    undistorted = undistorted.reshape(2, 4);
    // A degenerate quadrilateral has no pose; the closed form would hand back garbage or NaN.
    bool const solvable = strictlyConvex(undistorted);
    cv::Mat H;
    homographyFromSquarePoints(undistorted, h, H);
    cv::Matx33d const Hm(H.ptr<double>());
    // These are the derivatives of the projected point at the model origin. Since H(2, 2) is 1,
    // the quotient rule at (0, 0) shrinks to h00 - h20 * h02 and its counterparts.
    double const j00 = Hm(0, 0) - Hm(2, 0) * Hm(0, 2);
    double const j01 = Hm(0, 1) - Hm(2, 1) * Hm(0, 2);
    double const j10 = Hm(1, 0) - Hm(2, 0) * Hm(1, 2);
    double const j11 = Hm(1, 1) - Hm(2, 1) * Hm(1, 2);
    cv::Mat Ra;
    cv::Mat Rb;
    IPPComputeRotations(j00, j01, j10, j11, Hm(0, 2), Hm(1, 2), Ra, Rb);
    cv::Mat ta;
    cv::Mat tb;
    IPPComputeTranslation(model, undistorted, Ra, ta);
    IPPComputeTranslation(model, undistorted, Rb, tb);
    float const ea = IPPEvalReprojectionError(Ra, ta, model, undistorted);
    float const eb = IPPEvalReprojectionError(Rb, tb, model, undistorted);
    // Each rotation must stay with the translation and error computed from it, so this one flag
    // steers all the selections below.
    bool const aFirst = ea < eb;
    IPPERot2vec(aFirst ? Ra : Rb, rvec1);
    (aFirst ? ta : tb).copyTo(t1);
    err1 = aFirst ? ea : eb;
    IPPERot2vec(aFirst ? Rb : Ra, rvec2);
    (aFirst ? tb : ta).copyTo(t2);
    err2 = aFirst ? eb : ea;
    // The result speaks for pose 1: a convex outline and finite values. The second pose and err2
    // take no part in it.
    return solvable && allFinite(rvec1) && allFinite(t1) && std::isfinite(err1);
}

// rotation may be a 3-element rotation vector or a 3 x 3 matrix, told apart by the element count.
// Its depth decides the precision of the work, and any type other than single-channel double or
// some float type gives an empty matrix. type is the depth wanted for the result, with -1 keeping
// the working one.
cv::Mat IPPE::getRTMatrix(cv::Mat const& rotation, cv::Mat const& translation, int type) {
    cv::Mat const r = rotation.clone();
    int depth = -1;
    if (r.type() == CV_64FC1) {
        depth = CV_64F;
    } else if (r.depth() == CV_32F) {
        depth = CV_32F;
    } else {
        return cv::Mat();
    }
    cv::Mat t;
    // The translation is brought to the rotation's depth, because the loop below reads it with an
    // accessor chosen by that depth.
    translation.convertTo(t, depth);
    cv::Mat rr;
    r.convertTo(rr, depth);
    rr = rr.reshape(1, static_cast<int>(rr.total() * rr.channels()));
    cv::Mat pose = cv::Mat::eye(4, 4, depth);
    // A rotation with neither 3 nor 9 elements leaves the identity in place.
    if (rr.total() == 3) {
        cv::Mat m;
        cv::Rodrigues(rr, m);
        m.convertTo(pose(cv::Rect(0, 0, 3, 3)), depth);
    } else if (rr.total() == 9) {
        rr.reshape(1, 3).copyTo(pose(cv::Rect(0, 0, 3, 3)));
    }
    t = t.reshape(1, static_cast<int>(t.total() * t.channels()));
    // Translation elements that are not supplied stay 0 from the identity.
    for (int i = 0; i < 3 && i < static_cast<int>(t.total()); ++i) {
        if (depth == CV_64F) {
            pose.at<double>(i, 3) = t.at<double>(i);
        } else {
            pose.at<float>(i, 3) = t.at<float>(i);
        }
    }
    if (type == -1) return pose;
    cv::Mat converted;
    pose.convertTo(converted, type);
    return converted;
}

namespace {

// The side is the distance between the first two points, and the rest are not read. The pose
// therefore refers to the centred square of modelSquare, whatever origin the object points use.
// With fewer than two points the result is NaN, which solvePairs turns into an empty list.
float sideFromObjectPoints(std::vector<cv::Point3_<float>> const& objectPoints) {
    if (objectPoints.size() < 2) return std::nanf("");
    double const dx = static_cast<double>(objectPoints[1].x) - objectPoints[0].x;
    double const dy = static_cast<double>(objectPoints[1].y) - objectPoints[0].y;
    double const dz = static_cast<double>(objectPoints[1].z) - objectPoints[0].z;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// The list is either empty or holds two poses, the better one first. Too few points, a side that
// is not finite and a failed solve all end in the empty list.
std::vector<std::pair<cv::Mat, double>> solvePairs(bool fisheye, float squareLength,
                                                   std::vector<cv::Point_<float>> const& imagePoints, cv::Mat const& K,
                                                   cv::Mat const& D) {
    std::vector<std::pair<cv::Mat, double>> poses;
    if (imagePoints.size() < 4 || !std::isfinite(squareLength)) return poses;
    cv::Mat rvec1;
    cv::Mat t1;
    cv::Mat rvec2;
    cv::Mat t2;
    float err1 = 0.0f;
    float err2 = 0.0f;
    cv::Mat const points(imagePoints, true);
    if (!IPPE::solvePoseOfCentredSquare(fisheye, squareLength, points, K, D, rvec1, t1, err1, rvec2, t2, err2)) {
        return poses;
    }
    // Each pose is a 4 x 4 float matrix that maps square coordinates to camera coordinates, paired
    // with its summed error in normalized units.
    poses.emplace_back(IPPE::getRTMatrix(rvec1, t1, CV_32F), static_cast<double>(err1));
    poses.emplace_back(IPPE::getRTMatrix(rvec2, t2, CV_32F), static_cast<double>(err2));
    return poses;
}

std::vector<cv::Mat> matricesOf(std::vector<std::pair<cv::Mat, double>> const& pairs) {
    std::vector<cv::Mat> poses;
    // Copying a cv::Mat shares its data by reference count, so the matrices stay valid after the
    // temporary list of pairs is gone.
    for (auto const& p : pairs) poses.push_back(p.first);
    return poses;
}

}  // namespace

// The order of solvePairs is kept, so the first element is the better pose; test for an empty
// result before taking it.
std::vector<cv::Mat> IPPE::solvePnP(bool fisheye, float squareLength, std::vector<cv::Point_<float>> const& imagePoints,
                                    cv::Mat const& K, cv::Mat const& D) {
    return matricesOf(solvePairs(fisheye, squareLength, imagePoints, K, D));
}

std::vector<cv::Mat> IPPE::solvePnP(bool fisheye, std::vector<cv::Point3_<float>> const& objectPoints,
                                    std::vector<cv::Point_<float>> const& imagePoints, cv::Mat const& K,
                                    cv::Mat const& D) {
    return matricesOf(solvePairs(fisheye, sideFromObjectPoints(objectPoints), imagePoints, K, D));
}

// The errors let a caller see how clear the choice is: two nearly equal values mean both tilts
// explain the image about equally well.
std::vector<std::pair<cv::Mat, double>> IPPE::solvePnP_(bool fisheye, float squareLength,
                                                        std::vector<cv::Point_<float>> const& imagePoints,
                                                        cv::Mat const& K, cv::Mat const& D) {
    return solvePairs(fisheye, squareLength, imagePoints, K, D);
}

// The object points contribute just their side length; image points must still follow the corner
// order of modelSquare.
std::vector<std::pair<cv::Mat, double>> IPPE::solvePnP_(bool fisheye,
                                                        std::vector<cv::Point3_<float>> const& objectPoints,
                                                        std::vector<cv::Point_<float>> const& imagePoints,
                                                        cv::Mat const& K, cv::Mat const& D) {
    return solvePairs(fisheye, sideFromObjectPoints(objectPoints), imagePoints, K, D);
}

}  // namespace QR_POSE
