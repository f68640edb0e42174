#pragma once
// QR_POSE::IPPE: the pose of a square of known side relative to the camera from the image positions
// of its four corners (infinitesimal plane-based pose estimation): a homography from the square to the
// undistorted image points, its Jacobian at the square's centre, two closed-form rotation candidates,
// a least-squares translation for each, and the two poses ranked by reprojection error. No iteration.
//
// Model square of side s (h = s / 2): corner 0 (-h, h, 0), 1 (h, h, 0), 2 (h, -h, 0), 3 (-h, -h, 0);
// image point i must be the image of model corner i. A pose maps a square point X to R.X + t in the
// camera frame (t in the unit of s). Reprojection error: the sum over the corners of the distance, on
// the normalized image plane, between the projected corner and its undistorted image point.
//
// Lens flag (first argument): true selects the OpenCV fisheye model (four coefficients), false the
// OpenCV standard model. Errors of the OpenCV undistortion (a fisheye distortion without four
// coefficients) reach the caller as cv::Exception.
//
// Degenerate corners (three collinear, two coinciding) give poses that are not finite; the solver
// reports them (false, or an empty list) and never hands them on as a pose. Stateless; every function
// may run on any thread.

#include <opencv2/core/types.hpp>

#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace QR_POSE {

class IPPE {
public:
    // cv::fisheye::undistortPoints (flag true) or cv::undistortPoints with the same arrays; with empty
    // rectification and new camera matrix the output is in normalized image coordinates.
    static void UndistortPoints(bool fisheye, cv::Mat const& points, cv::Mat& out, cv::Mat const& K, cv::Mat const& D,
                                cv::Mat const& R, cv::Mat const& P);

    // The 3 x 3 homography (H(2,2) = 1) mapping the model corners of half side h onto four points
    // (2-channel floats). Degenerate points give a matrix that is not finite.
    static void homographyFromSquarePoints(cv::Mat const& targetPoints, double halfLength, cv::Mat& H);

    // The two rotation candidates from the homography's Jacobian (j00 .. j11) at the square's centre
    // and the centre's normalized image (p, q). A centre on the principal point takes the limit of the
    // formula (no turn of the optical axis).
    static void IPPComputeRotations(double j00, double j01, double j10, double j11, double p, double q, cv::Mat& R1,
                                    cv::Mat& R2);

    // The least-squares translation (3 x 1 doubles) for rotation R (3 x 3 doubles).
    static void IPPComputeTranslation(cv::Mat const& objectPoints, cv::Mat const& undistorted, cv::Mat const& R,
                                      cv::Mat& t);

    // The reprojection error of (R, t) against the undistorted points, in single precision.
    static float IPPEvalReprojectionError(cv::Mat const& R, cv::Mat const& t, cv::Mat const& objectPoints,
                                          cv::Mat const& undistorted);

    // 1 when pose 1 has the strictly smaller reprojection error, otherwise 2.
    static int IPPEvalBestPose(cv::Mat const& R1, cv::Mat const& R2, cv::Mat const& t1, cv::Mat const& t2,
                               cv::Mat const& objectPoints, cv::Mat const& undistorted);

    // The rotation vector of R (3 x 3 doubles) into `out` (3 doubles); (0, 0, 0) below an angle of
    // machine epsilon; finite also for a half turn.
    static void IPPERot2vec(cv::Mat const& R, cv::Mat& out);

    // Both poses of the square, best first (ties: the second rotation candidate first). Returns false,
    // outputs not to be used, when the best pose is not finite (degenerate corners).
    static bool solvePoseOfCentredSquare(bool fisheye, float squareLength, cv::Mat const& imagePoints, cv::Mat const& K,
                                         cv::Mat const& D, cv::Mat& rvec1, cv::Mat& t1, float& err1, cv::Mat& rvec2,
                                         cv::Mat& t2, float& err2);

    // The 4 x 4 pose matrix [R t; 0 0 0 1] from a rotation vector (3 elements) or matrix (9 elements)
    // and a translation; 64-bit or 32-bit float rotations only (others give an empty matrix); converted
    // to `type` unless it is -1. A 64-bit rotation with a translation of another depth is read as the
    // rotation's depth after conversion.
    static cv::Mat getRTMatrix(cv::Mat const& rotation, cv::Mat const& translation, int type = -1);

    // The two 4 x 4 single-precision pose matrices, best first; empty when the best is not finite.
    static std::vector<cv::Mat> solvePnP(bool fisheye, float squareLength,
                                         std::vector<cv::Point_<float>> const& imagePoints, cv::Mat const& K,
                                         cv::Mat const& D);
    // As above with the side taken from the distance of the first two object points.
    static std::vector<cv::Mat> solvePnP(bool fisheye, std::vector<cv::Point3_<float>> const& objectPoints,
                                         std::vector<cv::Point_<float>> const& imagePoints, cv::Mat const& K,
                                         cv::Mat const& D);

    // The two (pose matrix, error) pairs, best first; empty when the best pose is not finite.
    static std::vector<std::pair<cv::Mat, double>> solvePnP_(bool fisheye, float squareLength,
                                                             std::vector<cv::Point_<float>> const& imagePoints,
                                                             cv::Mat const& K, cv::Mat const& D);
    static std::vector<std::pair<cv::Mat, double>> solvePnP_(bool fisheye,
                                                             std::vector<cv::Point3_<float>> const& objectPoints,
                                                             std::vector<cv::Point_<float>> const& imagePoints,
                                                             cv::Mat const& K, cv::Mat const& D);
};

}  // namespace QR_POSE
