/*
 * Converts 2-D poses in double precision into the SDK's float records, reads floor-code texts, and
 * turns localization weights and types into short output strings or yes/no answers. The covariance
 * overload and OdometryPayload both build on the plain TransPose2sdk, so the row-by-row rotation
 * layout is set in one place. No state is kept between calls.
 */
#include "yqMaze/MazePoses.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace maze {

YqPose TransPose2sdk(Pose2d const& pose) {
    YqPose out{};
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    // For theta = pi/2 the rows are about (0, -1, 0), (1, 0, 0) and (0, 0, 1).
    float const rotation[9] = {static_cast<float>(c),
                               static_cast<float>(-s),
                               0.0f,
                               static_cast<float>(s),
                               static_cast<float>(c),
                               0.0f,
                               0.0f,
                               0.0f,
                               1.0f};
    std::memcpy(out.rotation, rotation, sizeof(rotation));
    out.translation[0] = static_cast<float>(pose.x);
    out.translation[1] = static_cast<float>(pose.y);
    out.translation[2] = 0.0f;
    return out;
}

YqPoseWithCovariance TransPose2sdk(algo::RobotPoseWithCov const& pose) {
    YqPoseWithCovariance out{};
    out.pose = TransPose2sdk(Pose2d(pose.x, pose.y, pose.theta));
    // The pose takes 56 bytes and a float 4, so index 7 lies at 56 + 28 = 84 and index 21 at 56 +
    // 84 = 140.
    out.covariance[0] = static_cast<float>(pose.cov[0]);
    out.covariance[7] = static_cast<float>(pose.cov[1]);
    out.covariance[21] = static_cast<float>(pose.cov[2]);
    return out;
}

std::array<float, 3> rotation_matrix_2_eluer_angles(float const* R) {
    // Here pitch is a quarter turn and its cosine vanishes, so roll and yaw cannot be told apart.
    if (std::fabs(R[6]) == 1.0f) return {0.0f, 0.0f, 0.0f};
    float const pitch = -std::asin(R[6]);
    // asin keeps pitch within a quarter turn, so c is positive and dividing by it leaves the
    // quadrant atan2 picks unchanged.
    float const c = std::cos(pitch);
    float const roll = std::atan2(R[7] / c, R[8] / c);
    float const yaw = std::atan2(R[3] / c, R[0] / c);
    return {yaw, pitch, roll};
}

namespace {

// Millimetres of `count` characters from `at`: blanks and zeros may lead; anything else than digits
// after the blanks refuses the field.
bool readField(std::string const& info, std::size_t at, std::size_t count, double& metres) {
    // The caller guarantees that at + count stays within the text.
    std::size_t i = at;
    std::size_t const end = at + count;
    while (i < end && info[i] == ' ') ++i;
    // A field of blanks only is refused. "  1250" reads as 1.25 m, while "12 500" fails at its
    // inner blank.
    if (i == end) return false;
    long long value = 0;
    for (; i < end; ++i) {
        if (info[i] < '0' || info[i] > '9') return false;
        value = value * 10 + (info[i] - '0');
    }
    metres = static_cast<double>(value) * 0.001;
    return true;
}

}  // namespace

bool QrInfoToPose(std::string const& info, Pose2d& pose) {
    // Layouts by length: x digits, y digits, and the sign characters ('1' makes the value negative).
    struct Layout {
        // A sign index of -1 means that the layout has no sign character.
        int sign_x, x_at, sign_y, y_at;
    };
    Layout layout{};
    switch (info.size()) {
        case 14:
            layout = {-1, 0, -1, 8};
            break;
        case 16:
            // "1001250000000500" gives x = -1.25 and y = 0.5; characters 7 and 8 are not read.
            layout = {0, 1, 9, 10};
            break;
        case 17:
            layout = {1, 2, 10, 11};
            break;
        default:
            return false;
    }
    double x = 0.0;
    double y = 0.0;
    // Both fields go into locals first, so a bad y cannot leave a half-written pose.
    if (!readField(info, static_cast<std::size_t>(layout.x_at), 6, x) ||
        !readField(info, static_cast<std::size_t>(layout.y_at), 6, y)) {
        return false;
    }
    if (layout.sign_x >= 0 && info[static_cast<std::size_t>(layout.sign_x)] == '1') x = -x;
    if (layout.sign_y >= 0 && info[static_cast<std::size_t>(layout.sign_y)] == '1') y = -y;
    pose.x = x;
    pose.y = y;
    pose.theta = 0.0;
    return true;
}

std::string LocStatusText(bool localized, double weight) {
    if (!localized) return "0";
    if (weight < 0.2) return "1";
    if (weight < 0.4) return "2";
    if (weight < 0.8) return "3";
    return "4";
}

std::string LocWeightText(double weight) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", weight);
    return text;
}

std::string LocTypeText(int type) { return type >= 1 && type <= 3 ? std::to_string(type) : std::string("0"); }

bool IsVisualWeight(double w, double h) { return std::fabs(w - 1.0) < 1e-8 || std::fabs(h - 1.0) < 1e-8; }

bool IsNearWeight(double w, double h) {
    if (IsVisualWeight(w, h)) return true;
    double const lower = 1.0 - 0.55;  // just below 0.45 in double precision, as always compared
    // For h = 0.6 the band is 0.27 to 0.93. For h = 0.1 the upper end, 0.155, lies under the floor
    // of 0.2, so no w passes.
    return w > 0.2 && w > lower * h && w < 1.55 * h;
}

Pose2d PoseDiff(Pose2d const& a, Pose2d const& b) { return algo::absoluteDifference(b, a); }

YqOdometry OdometryPayload(algo::RobotState const& state) {
    YqOdometry out{};
    out.pose = TransPose2sdk(Pose2d(state.x, state.y, state.theta));
    // Must follow the assignment of the pose, which sets the time stamp to 0.
    out.pose.timestamp = state.timestamp;
    out.vx = static_cast<float>(state.vx);
    out.vy = static_cast<float>(state.vy);
    out.w = static_cast<float>(state.w);
    return out;
}

}  // namespace maze
