#pragma once
// Camera geometry of the tag pose module: undistortion and projection under the OpenCV standard and
// fisheye lens models, a pose from point correspondences, rotation conversions (matrices, Euler angles,
// quaternions), OpenCV/Eigen conversions and point transfers between pixel, camera and world frames.
//
// Conventions: K is 3 x 3 single precision (fx = K(0,0), fy = K(1,1), cx = K(0,2), cy = K(1,2));
// D is a column of single-precision coefficients in OpenCV order, and |D[0]| < 1e-6 (or an empty D)
// counts as no distortion; the fisheye model uses the first four coefficients. Euler angles are
// (roll, pitch, yaw) in radians with R = Rz(yaw).Ry(pitch).Rx(roll); quaternions are (x, y, z, w).
// Transforms are 4 x 4 single-precision [R t; 0 0 0 1]; Tcw maps world to camera coordinates.
//
// Stateless; every function may run on any thread. Apart from the count check of projectImagePoints
// nothing checks its input: OpenCV errors reach the caller as cv::Exception, and a point with Z = 0
// (or, fisheye, on the optical axis for projectJac) gives results that are not finite.

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include <vector>

namespace cv {
class Mat;
}

void undistortPoints(bool fisheye, std::vector<cv::Point_<float>> const& points, std::vector<cv::Point_<float>>& out,
                     cv::Matx<float, 3, 3> const& K, cv::Mat const& D, cv::Matx<float, 3, 3> P);

// Projects the object points through (rvec, tvec), K and D. With no object points or a count that
// differs from the image points' count, prints "projectImagePoints error!" and leaves out as it was.
void projectImagePoints(std::vector<cv::Point_<float>>& out, bool fisheye,
                        std::vector<cv::Point3_<float>> const& objectPoints,
                        std::vector<cv::Point_<float>> const& imagePoints, cv::Matx<float, 3, 3> const& K,
                        cv::Mat const& D, cv::Mat const& rvec, cv::Mat const& tvec);

float getProjectErr(cv::Point_<float> const& a, cv::Point_<float> const& b);

// The pose (4 x 4 single precision) of the object points from their images (iterative cv::solvePnP on
// normalized points where there is distortion); rvec and tvec keep the solver's result.
cv::Mat getRelativeTransform(bool fisheye, cv::Matx<float, 3, 3> const& K, cv::Mat const& D,
                             std::vector<cv::Point3_<float>> const& objectPoints,
                             std::vector<cv::Point_<float>> const& imagePoints, cv::Mat& rvec, cv::Mat& tvec);

// The pixel of a camera point: pinhole without distortion (flag false) or the fisheye model.
Eigen::Vector2d project(Eigen::Vector3d const& point, bool fisheye, cv::Matx<float, 3, 3> const& K, cv::Mat const& D);
Eigen::Vector2d project(cv::Point3_<double> const& point, bool fisheye, cv::Matx<float, 3, 3> const& K,
                        cv::Mat const& D);

// d(u, v) / d(X, Y, Z) of project.
Eigen::Matrix<double, 2, 3> projectJac(Eigen::Vector3d const& point, bool fisheye, cv::Matx<float, 3, 3> const& K,
                                       cv::Mat const& D);

cv::Matx<float, 3, 3> Quaternion2Rotation(cv::Vec<float, 4> const& q);
cv::Vec<float, 4> Rotation2Quaternion(cv::Matx<float, 3, 3> const& R);
cv::Matx<float, 3, 3> Euler2Rotation(cv::Vec<float, 3> const& euler);
// Inverse of Euler2Rotation for pitch in [-pi/2, pi/2]; at pitch +-pi/2 yaw is 0.
cv::Vec<float, 3> Rotation2Euler(cv::Matx<float, 3, 3> const& R);
cv::Vec<float, 3> Quaternion2Euler(cv::Vec<float, 4> const& q);

cv::Mat toCvMat(Eigen::Matrix4d const& m);
cv::Mat toCvMat(Eigen::Matrix3d const& m);
cv::Mat toCvMat(Eigen::Vector3d const& v);
cv::Mat toCvSE3(Eigen::Matrix3d const& R, Eigen::Vector3d const& t);
Eigen::Vector3d toVector3d(cv::Mat const& v);
Eigen::Vector3d toVector3d(cv::Point3_<float> const& p);
Eigen::Matrix3d toMatrix3d(cv::Mat const& m);
std::vector<float> toQuaternion(cv::Mat const& R);
// One view per descriptor row, sharing the input's data.
std::vector<cv::Mat> toDescriptorVector(cv::Mat const& descriptors);

float moveDist(cv::Mat const& T1, cv::Mat const& T2);
float moveAngle(cv::Mat const& a, cv::Mat const& b);

// Intersection of the line through p1, p2 with the line through p3, p4; (-1, -1) for parallel lines.
cv::Point_<float> findCrossPoint(cv::Point_<float> const& p1, cv::Point_<float> const& p2, cv::Point_<float> const& p3,
                                 cv::Point_<float> const& p4);

cv::Point3_<float> pixel2camera(cv::Point_<float> const& pixel, cv::Mat const& K, float depth);
cv::Point_<float> camera2pixel(cv::Point3_<float> const& point, cv::Mat const& K);
cv::Point3_<float> world2camera(cv::Point3_<float> const& point, cv::Mat const& Tcw);
cv::Point3_<float> camera2world(cv::Point3_<float> const& point, cv::Mat const& Tcw);
cv::Point_<float> world2pixel(cv::Point3_<float> const& point, cv::Mat const& Tcw, cv::Mat const& K);
cv::Point3_<float> pixel2world(cv::Point_<float> const& pixel, cv::Mat const& Tcw, cv::Mat const& K, float depth);
