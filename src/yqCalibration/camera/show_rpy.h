#pragma once
// calibration::ShowRpy: the attitude of a camera relative to a chessboard from one image: the board's
// inner corners are found and refined, the board pose solved (EPnP) with the camera's intrinsics, and the
// camera's pose in the board frame read as roll, pitch, yaw (R = Rz(yaw) Ry(pitch) Rx(roll)).
//
// Board frame: for corner row r (0 .. boardRows - 2, as the detector reports rows) and corner column c
// (0 .. boardCols - 2) the model corner is x = r s + (2 - boardCols) s / 2, y = -c s + (2 - boardRows) s / 2,
// z = 0: x runs down the detected rows, y against the corners of a row. A camera looking straight at the
// board with the corner rows running down the image and each row to the right has roll 0, pitch 0 and
// yaw -pi/2.
//
// Knows nothing of the bus or files; one object per run, one thread.

#include <opencv2/core.hpp>

#include <vector>

namespace calibration {

struct sBoardXyzUv {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

class ShowRpy {
public:
    // boardRows, boardCols: squares (the pattern has boardRows - 1 rows of boardCols - 1 corners);
    // cameraMatrix 3 x 3 and distCoeffs are shared with the caller, not copied.
    ShowRpy(int boardRows, int boardCols, double squareSize, cv::Mat const& cameraMatrix, cv::Mat const& distCoeffs);

    // The board model, row by row (see above); empty when either count is under 2.
    static std::vector<sBoardXyzUv> initBoardVec(int rows, int cols, double squareSize);

    // The camera's pose in the board frame, 4 x 4 CV_32F, from the model points and their image points;
    // empty when the solver fails or there are fewer than 4 points.
    cv::Mat poseOptimization(std::vector<sBoardXyzUv> const& points) const;

    // Finds the board in image (grey or colour), solves the pose and appends roll, pitch, yaw (radians)
    // to rpy. On success image is replaced by a copy with the corners drawn; false (both arguments
    // untouched) when the board is not found or the pose cannot be solved. Errors of the image library
    // pass to the caller.
    bool showRPY(cv::Mat& image, std::vector<double>& rpy);

    std::vector<sBoardXyzUv> const& boardPoints() const { return boardPoints_; }

private:
    cv::Mat cameraMatrix_;
    cv::Mat distCoeffs_;
    std::vector<sBoardXyzUv> boardPoints_;
    int boardRows_;
    int boardCols_;
    double squareSize_;
};

}  // namespace calibration
