// Camera geometry: lens models, pose from correspondences, rotation conversions and frame transfers.
#include "yqPinpoint/common_cv.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// D as a column of doubles (empty when D is).
cv::Mat column(cv::Mat const& D) {
    // Converting to double lets the callers read coefficients with at<double> whatever depth D
    // has. An empty D has to leave early, because there is nothing to reshape.
    cv::Mat d;
    if (D.empty()) return d;
    D.convertTo(d, CV_64F);
    return d.reshape(1, static_cast<int>(d.total()));
}

// Just the first coefficient is tested, after narrowing it to float, and the test for an empty
// column must come first or at<double>(0) would read from no data. undistortPoints,
// projectImagePoints and getRelativeTransform choose their branch with this; project and
// projectJac do not call it.
bool noDistortion(cv::Mat const& D) {
    cv::Mat const d = column(D);
    return d.empty() || std::fabs(static_cast<float>(d.at<double>(0))) < 1e-6f;
}

// The first four coefficients of D, in D's own type, for the fisheye model.
cv::Mat fisheyeD(cv::Mat const& D) {
    // OpenCV's fisheye functions take exactly four coefficients, so a longer D is cut to its first
    // four rows. Counting the channels lets a single 4-channel element work as well as a 4 x 1
    // column. The result shares D's data, and a D with fewer than four values makes rowRange
    // throw.
    cv::Mat d = D.reshape(1, static_cast<int>(D.total() * D.channels()));
    return d.rows == 4 ? d : d.rowRange(0, 4);
}

// Coefficients past the end of D read as 0, so a short or empty D acts as if padded with zeros.
// Each call converts D again, which is why projectJac reads each coefficient once into a local.
double coeff(cv::Mat const& D, int i) {
    cv::Mat const d = column(D);
    return i < d.rows ? d.at<double>(i) : 0.0;
}

}  // namespace

// Without distortion the points are returned as they came and neither K nor P is applied, which
// matches the other branches when P equals K.
void undistortPoints(bool fisheye, std::vector<cv::Point2f> const& points, std::vector<cv::Point2f>& out,
                     cv::Matx33f const& K, cv::Mat const& D, cv::Matx33f P) {
    if (noDistortion(D)) {
        out = points;
        return;
    }
    // Leaving here keeps an empty list away from OpenCV, and clearing drops whatever out held from
    // an earlier call.
    if (points.empty()) {
        out.clear();
        return;
    }
    if (fisheye) {
        cv::fisheye::undistortPoints(points, out, K, fisheyeD(D), cv::noArray(), P);
    } else {
        cv::undistortPoints(points, out, K, D, cv::noArray(), P);
    }
}

// The image points serve only for their count; their coordinates have no influence on the
// projection.
void projectImagePoints(std::vector<cv::Point2f>& out, bool fisheye, std::vector<cv::Point3f> const& objectPoints,
                        std::vector<cv::Point2f> const& imagePoints, cv::Matx33f const& K, cv::Mat const& D,
                        cv::Mat const& rvec, cv::Mat const& tvec) {
    if (objectPoints.empty() || imagePoints.size() != objectPoints.size()) {
        std::cout << "projectImagePoints error!" << std::endl;
        return;
    }
    if (!noDistortion(D) && fisheye) {
        cv::fisheye::projectPoints(objectPoints, out, rvec, tvec, K, fisheyeD(D));
    } else {
        cv::projectPoints(objectPoints, rvec, tvec, K, D, out);
    }
}

float getProjectErr(cv::Point2f const& a, cv::Point2f const& b) {
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
}

// The solver works in one of two forms. Without distortion it gets raw pixels together with K and
// D. Otherwise the lens model is removed first and the solver sees an ideal camera, which is how
// fisheye images can use the same cv::solvePnP.
cv::Mat getRelativeTransform(bool fisheye, cv::Matx33f const& K, cv::Mat const& D,
                             std::vector<cv::Point3f> const& objectPoints, std::vector<cv::Point2f> const& imagePoints,
                             cv::Mat& rvec, cv::Mat& tvec) {
    if (noDistortion(D)) {
        cv::solvePnP(objectPoints, imagePoints, K, D, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
    } else {
        // Undistorting without a new camera matrix yields normalized coordinates (X/Z, Y/Z). K is
        // used up by that step, so the solver below must get the identity matrix and no
        // coefficients, or the intrinsics would be applied twice.
        std::vector<cv::Point2f> normalized;
        if (fisheye) {
            cv::fisheye::undistortPoints(imagePoints, normalized, K, fisheyeD(D));
        } else {
            cv::undistortPoints(imagePoints, normalized, K, D);
        }
        // The false argument means no starting guess, so whatever rvec and tvec held before the
        // call is not used.
        cv::solvePnP(objectPoints, normalized, cv::Matx33f::eye(), cv::noArray(), rvec, tvec, false,
                     cv::SOLVEPNP_ITERATIVE);
    }
    cv::Mat T = cv::Mat::eye(4, 4, CV_32F);
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    // The target is a view into T that already has the right size and type, so convertTo writes
    // straight into T instead of allocating a new matrix. The translation below is stored the same
    // way.
    R.convertTo(T(cv::Rect(0, 0, 3, 3)), CV_32F);
    cv::Mat t;
    tvec.convertTo(t, CV_32F);
    t.reshape(1, 3).copyTo(T(cv::Rect(3, 0, 1, 3)));
    return T;
}

// The fisheye branch turns the point into its angle theta from the optical axis and its direction
// phi around it, then bends theta by the polynomial in D. With fx = 500, cx = 320, zero
// coefficients and the point (1, 0, 1), theta is 0.7854 and u is about 712.7, while the pinhole
// formula gives 820. The pinhole branch does not look at D.
Eigen::Vector2d project(Eigen::Vector3d const& point, bool fisheye, cv::Matx33f const& K, cv::Mat const& D) {
    double const fx = K(0, 0);
    double const fy = K(1, 1);
    double const cx = K(0, 2);
    double const cy = K(1, 2);
    double const X = point.x();
    double const Y = point.y();
    double const Z = point.z();
    if (!fisheye) return Eigen::Vector2d(fx * X / Z + cx, fy * Y / Z + cy);
    // These three values are computed in single precision and the polynomial in double. For a
    // point on the axis with Z > 0, r, theta and phi are all 0, so the result is (cx, cy).
    float const r = std::sqrt(static_cast<float>(X * X + Y * Y));
    float const theta = std::atan2(r, static_cast<float>(Z));
    float const phi = std::atan2(static_cast<float>(Y), static_cast<float>(X));
    double const t = theta;
    double const t2 = t * t;
    double const thetaD = t * (1.0 + coeff(D, 0) * t2 + coeff(D, 1) * t2 * t2 + coeff(D, 2) * t2 * t2 * t2 +
                               coeff(D, 3) * t2 * t2 * t2 * t2);
    return Eigen::Vector2d(fx * thetaD * std::cos(phi) + cx, fy * thetaD * std::sin(phi) + cy);
}

Eigen::Vector2d project(cv::Point3d const& point, bool fisheye, cv::Matx33f const& K, cv::Mat const& D) {
    return project(Eigen::Vector3d(point.x, point.y, point.z), fisheye, K, D);
}

// Unlike project, this works in double throughout, so a finite difference taken through project's
// fisheye branch carries float rounding that this result lacks. In the pinhole case, fx = 500 and
// the point (1, 0, 2) give 250 for du/dX and -125 for du/dZ.
Eigen::Matrix<double, 2, 3> projectJac(Eigen::Vector3d const& point, bool fisheye, cv::Matx33f const& K,
                                       cv::Mat const& D) {
    double const fx = K(0, 0);
    double const fy = K(1, 1);
    double const X = point.x();
    double const Y = point.y();
    double const Z = point.z();
    Eigen::Matrix<double, 2, 3> J;
    if (!fisheye) {
        J << fx / Z, 0.0, -fx * X / (Z * Z), 0.0, fy / Z, -fy * Y / (Z * Z);
        return J;
    }
    double const k1 = coeff(D, 0);
    double const k2 = coeff(D, 1);
    double const k3 = coeff(D, 2);
    double const k4 = coeff(D, 3);
    // The derivatives follow from u = fx * thetaD * X / r + cx by the chain rule, with d(theta)/dX
    // = Z * X / (r * rho2) and d(theta)/dZ = -r / rho2.
    double const r2 = X * X + Y * Y;
    double const r = std::sqrt(r2);
    double const rho2 = r2 + Z * Z;
    double const th = std::atan2(r, Z);
    double const th2 = th * th;
    double const thetaD = th * (1.0 + k1 * th2 + k2 * th2 * th2 + k3 * th2 * th2 * th2 + k4 * th2 * th2 * th2 * th2);
    // This is the derivative of thetaD with respect to th. For th = 0.5 and k1 = 0.1 with the
    // others zero, thetaD is 0.5125 and thetaDd is 1.075. A change to the polynomial must be made
    // here, in thetaD and in project alike.
    double const thetaDd =
        1.0 + 3.0 * k1 * th2 + 5.0 * k2 * th2 * th2 + 7.0 * k3 * th2 * th2 * th2 + 9.0 * k4 * th2 * th2 * th2 * th2;
    // The mixed term du/dY over fx equals dv/dX over fy, so it is computed once and shared by both
    // rows.
    double const m = X * Y * Z * thetaDd / (rho2 * r2) - X * Y * thetaD / (r2 * r);
    J(0, 0) = fx * (Z * thetaDd * X * X / (rho2 * r2) + Y * Y * thetaD / (r2 * r));
    J(0, 1) = fx * m;
    J(0, 2) = -fx * thetaDd * X / rho2;
    J(1, 0) = fy * m;
    J(1, 1) = fy * (Z * thetaDd * Y * Y / (rho2 * r2) + X * X * thetaD / (r2 * r));
    J(1, 2) = -fy * thetaDd * Y / rho2;
    return J;
}

// The formula assumes a quaternion of unit length and does not normalize. Because each term is a
// product of two components, q and -q give the same matrix. For q = (0, 0, 0.7071, 0.7071) the
// upper left block becomes [0 -1; 1 0], a quarter turn about z.
cv::Matx33f Quaternion2Rotation(cv::Vec4f const& q) {
    float const x = q[0];
    float const y = q[1];
    float const z = q[2];
    float const w = q[3];
    return cv::Matx33f(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),  //
                       2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),  //
                       2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
}

// Each branch first finds one component from the diagonal, with S being four times that component,
// and divides by S to get the rest. Choosing by trace and largest diagonal entry keeps S well away
// from 0. For diag(1, -1, -1) the trace is -1, the x branch gives S = 4, and the result is (1, 0,
// 0, 0).
cv::Vec4f Rotation2Quaternion(cv::Matx33f const& R) {
    float const trace = R(0, 0) + R(1, 1) + R(2, 2);
    float x;
    float y;
    float z;
    float w;
    if (trace > 0) {
        float const S = static_cast<float>(2.0 * std::sqrt(static_cast<double>(trace) + 1.0));
        w = S / 4;
        x = (R(2, 1) - R(1, 2)) / S;
        y = (R(0, 2) - R(2, 0)) / S;
        z = (R(1, 0) - R(0, 1)) / S;
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        float const S = static_cast<float>(2.0 * std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2)));
        x = S / 4;
        y = (R(0, 1) + R(1, 0)) / S;
        z = (R(0, 2) + R(2, 0)) / S;
        w = (R(2, 1) - R(1, 2)) / S;
    } else if (R(1, 1) > R(2, 2)) {
        float const S = static_cast<float>(2.0 * std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2)));
        y = S / 4;
        x = (R(0, 1) + R(1, 0)) / S;
        z = (R(1, 2) + R(2, 1)) / S;
        w = (R(0, 2) - R(2, 0)) / S;
    } else {
        float const S = static_cast<float>(2.0 * std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1)));
        z = S / 4;
        x = (R(0, 2) + R(2, 0)) / S;
        y = (R(1, 2) + R(2, 1)) / S;
        w = (R(1, 0) - R(0, 1)) / S;
    }
    return cv::Vec4f(x, y, z, w);
}

// The entry -sp at (2, 0) depends on pitch alone, and Rotation2Euler relies on that. A yaw of 90
// degrees with the other angles 0 gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
cv::Matx33f Euler2Rotation(cv::Vec3f const& euler) {
    float const sr = std::sin(euler[0]);
    float const cr = std::cos(euler[0]);
    float const sp = std::sin(euler[1]);
    float const cp = std::cos(euler[1]);
    float const sy = std::sin(euler[2]);
    float const cy = std::cos(euler[2]);
    return cv::Matx33f(cy * cp, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy,  //
                       sy * cp, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy,  //
                       -sp, sr * cp, cr * cp);
}

cv::Vec3f Rotation2Euler(cv::Matx33f const& R) {
    // The first column's upper two entries are cos(yaw) * cos(pitch) and sin(yaw) * cos(pitch), so
    // this root is the size of cos(pitch).
    float const sy = std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0));
    // Near pitch +-pi/2, roll and yaw turn about the same axis and only their combination can be
    // recovered. Yaw is set to 0 and roll takes it all: roll 0.3 and yaw 0.1 at pitch pi/2 come
    // back as roll 0.2.
    if (static_cast<double>(sy) < 1e-6) {
        return cv::Vec3f(std::atan2(-R(1, 2), R(1, 1)), std::atan2(-R(2, 0), sy), 0.0f);
    }
    return cv::Vec3f(std::atan2(R(2, 1), R(2, 2)), std::atan2(-R(2, 0), sy), std::atan2(R(1, 0), R(0, 0)));
}

cv::Vec3f Quaternion2Euler(cv::Vec4f const& q) {
    float const x = q[0];
    float const y = q[1];
    float const z = q[2];
    float const w = q[3];
    // For a unit quaternion this is half the sine of pitch.
    float const test = y * w - x * z;
    // The limit is reached at a pitch of about 86.4 degrees; beyond it pitch snaps to +-pi/2. Here
    // roll is 0 and yaw takes the combined turn, the reverse of Rotation2Euler, so the two
    // functions can return different angles for one orientation. The limit also keeps the asin
    // argument below inside [-1, 1].
    if (test < -0.4990234375f || test > 0.4990234375f) {
        double const a = std::atan2(static_cast<double>(x), static_cast<double>(w));
        float const pitch = static_cast<float>(test > 0 ? 1.5707963267948966 : -1.5707963267948966);
        float const yaw = static_cast<float>(test > 0 ? -2.0 * a : 2.0 * a);
        return cv::Vec3f(0.0f, pitch, yaw);
    }
    float const roll = static_cast<float>(
        std::atan2(static_cast<double>(2 * (x * w + y * z)), static_cast<double>(1 - 2 * (x * x + y * y))));
    float const pitch = std::asin(2 * test);
    float const yaw = static_cast<float>(
        std::atan2(static_cast<double>(2 * (x * y + z * w)), static_cast<double>(1 - 2 * (y * y + z * z))));
    return cv::Vec3f(roll, pitch, yaw);
}

namespace {

// Elements are copied one at a time because Eigen stores these matrices by column and cv::Mat by
// row; a raw memory copy would transpose them. The result owns its data.
template <int Rows, int Cols>
cv::Mat toCv(Eigen::Matrix<double, Rows, Cols> const& m) {
    cv::Mat out(Rows, Cols, CV_32F);
    for (int i = 0; i < Rows; ++i) {
        for (int j = 0; j < Cols; ++j) out.at<float>(i, j) = static_cast<float>(m(i, j));
    }
    return out;
}

}  // namespace

cv::Mat toCvMat(Eigen::Matrix4d const& m) { return toCv<4, 4>(m); }
cv::Mat toCvMat(Eigen::Matrix3d const& m) { return toCv<3, 3>(m); }
cv::Mat toCvMat(Eigen::Vector3d const& v) { return toCv<3, 1>(v); }

// Starting from the identity supplies the bottom row (0, 0, 0, 1), which the loop does not touch.
cv::Mat toCvSE3(Eigen::Matrix3d const& R, Eigen::Vector3d const& t) {
    cv::Mat T = cv::Mat::eye(4, 4, CV_32F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) T.at<float>(i, j) = static_cast<float>(R(i, j));
        T.at<float>(i, 3) = static_cast<float>(t(i));
    }
    return T;
}

// v must be single precision with at least three elements in one row or column; at<float> does not
// convert from another depth.
Eigen::Vector3d toVector3d(cv::Mat const& v) { return Eigen::Vector3d(v.at<float>(0), v.at<float>(1), v.at<float>(2)); }

Eigen::Vector3d toVector3d(cv::Point3f const& p) { return Eigen::Vector3d(p.x, p.y, p.z); }

Eigen::Matrix3d toMatrix3d(cv::Mat const& m) {
    Eigen::Matrix3d out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out(i, j) = m.at<float>(i, j);
    }
    return out;
}

// This follows the same method as Rotation2Quaternion, computed in double from a single-precision
// cv::Mat. Here t is twice the chosen component, so 0.5 / t plays the part of 1 / S there.
std::vector<float> toQuaternion(cv::Mat const& R) {
    Eigen::Matrix3d const m = toMatrix3d(R);
    double q[4];  // x, y, z, w
    double const trace = m.trace();
    if (trace > 0.0) {
        double const t = std::sqrt(trace + 1.0);
        q[3] = t / 2.0;
        q[0] = (m(2, 1) - m(1, 2)) * 0.5 / t;
        q[1] = (m(0, 2) - m(2, 0)) * 0.5 / t;
        q[2] = (m(1, 0) - m(0, 1)) * 0.5 / t;
    } else {
        // i is the index of the largest diagonal entry, and j and k follow it cyclically, so one
        // set of formulas covers three cases. For i = 1, j is 2 and k is 0, and q[3] comes from
        // m(0, 2) - m(2, 0).
        int i = 0;
        if (m(1, 1) > m(0, 0)) i = 1;
        if (m(2, 2) > m(i, i)) i = 2;
        int const j = (i + 1) % 3;
        int const k = (j + 1) % 3;
        double const t = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0);
        q[i] = t / 2.0;
        q[3] = (m(k, j) - m(j, k)) * 0.5 / t;
        q[j] = (m(j, i) + m(i, j)) * 0.5 / t;
        q[k] = (m(k, i) + m(i, k)) * 0.5 / t;
    }
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3])};
}

std::vector<cv::Mat> toDescriptorVector(cv::Mat const& descriptors) {
    std::vector<cv::Mat> rows;
    rows.reserve(descriptors.rows);
    for (int i = 0; i < descriptors.rows; ++i) rows.push_back(descriptors.row(i));
    return rows;
}

// Only the translation columns are compared; the rotations have no influence. Columns (1, 2, 2)
// and (0, 0, 0) give 3.
float moveDist(cv::Mat const& T1, cv::Mat const& T2) {
    float const dx = T1.at<float>(0, 3) - T2.at<float>(0, 3);
    float const dy = T1.at<float>(1, 3) - T2.at<float>(1, 3);
    float const dz = T1.at<float>(2, 3) - T2.at<float>(2, 3);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The result is in radians. The dot product runs over all elements, so a and b need the same size
// and type, and neither may be all zero.
float moveAngle(cv::Mat const& a, cv::Mat const& b) {
    double const c = a.dot(b) / (cv::norm(a) * cv::norm(b));
    return static_cast<float>(std::acos(c));
}

// Each line is written as (y2 - y1) * x + (x1 - x2) * y = y2 * x1 - y1 * x2, and the two equations
// are solved together. The lines are unbounded, so the result may lie outside both segments. For
// (0, 0), (2, 2) and (0, 2), (2, 0), det is -8 and the result is (1, 1).
cv::Point2f findCrossPoint(cv::Point2f const& p1, cv::Point2f const& p2, cv::Point2f const& p3, cv::Point2f const& p4) {
    float const det = (p2.y - p1.y) * (p3.x - p4.x) - (p1.x - p2.x) * (p4.y - p3.y);
    if (det == 0.0f) return cv::Point2f(-1.0f, -1.0f);
    cv::Matx22f const A(p2.y - p1.y, p1.x - p2.x, p4.y - p3.y, p3.x - p4.x);
    cv::Vec2f const b(p2.y * p1.x - p1.y * p2.x, p4.y * p3.x - p3.y * p4.x);
    cv::Vec2f const xy = A.inv(cv::DECOMP_LU) * b;
    return cv::Point2f(xy[0], xy[1]);
}

// The inverse of K takes the pixel to a ray with Z = 1, so depth is the Z coordinate, not the
// distance along the ray. With fx = 500, cx = 320, pixel u = 570 and depth 2, X is 1. K must be
// single precision to multiply with p.
cv::Point3f pixel2camera(cv::Point2f const& pixel, cv::Mat const& K, float depth) {
    cv::Mat const p = (cv::Mat_<float>(3, 1) << pixel.x, pixel.y, 1.0f);
    cv::Mat const c = depth * (K.inv(cv::DECOMP_LU) * p);
    return cv::Point3f(c.at<float>(0), c.at<float>(1), c.at<float>(2));
}

cv::Point2f camera2pixel(cv::Point3f const& point, cv::Mat const& K) {
    cv::Mat const p = (cv::Mat_<float>(3, 1) << point.x, point.y, point.z);
    // Dividing by Z can follow the product with K because K is linear; the third element of uv is
    // then 1 and is dropped.
    cv::Mat const uv = (1.0f / point.z) * (K * p);
    return cv::Point2f(uv.at<float>(0), uv.at<float>(1));
}

cv::Point3f world2camera(cv::Point3f const& point, cv::Mat const& Tcw) {
    cv::Mat const p = (cv::Mat_<float>(4, 1) << point.x, point.y, point.z, 1.0f);
    cv::Mat const c = Tcw * p;
    return cv::Point3f(c.at<float>(0), c.at<float>(1), c.at<float>(2));
}

// Tcw is inverted on each call, so a caller with many points for one pose pays for the inversion
// every time.
cv::Point3f camera2world(cv::Point3f const& point, cv::Mat const& Tcw) {
    cv::Mat const p = (cv::Mat_<float>(4, 1) << point.x, point.y, point.z, 1.0f);
    cv::Mat const w = Tcw.inv(cv::DECOMP_LU) * p;
    return cv::Point3f(w.at<float>(0), w.at<float>(1), w.at<float>(2));
}

cv::Point2f world2pixel(cv::Point3f const& point, cv::Mat const& Tcw, cv::Mat const& K) {
    return camera2pixel(world2camera(point, Tcw), K);
}

// This undoes world2pixel when depth is the Z that world2camera gives for the point.
cv::Point3f pixel2world(cv::Point2f const& pixel, cv::Mat const& Tcw, cv::Mat const& K, float depth) {
    return camera2world(pixel2camera(pixel, K, depth), Tcw);
}
