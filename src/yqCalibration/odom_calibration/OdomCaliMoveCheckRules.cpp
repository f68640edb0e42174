// The rules of the odometry move check that need no procedure object: its configuration parser, the
// arrival test of a move, the deviation of a measured move and the time bounds of the steps.
#include <algorithm>
#include <cmath>

#include "yqCalibration/odom_calibration/OdomCaliMoveCheck.h"

namespace calibration {
namespace odomcali_movecheck {
namespace {

using MoveRulePose = algo::orientedpoint<double, double>;

// Holds the parts of the check that depend on their arguments alone: reading the drive distance,
// deciding arrival, rating a measured move and bounding a step's time. The caller asks for arrival
// and the time limit while a step runs and for the rating once it is measured.
constexpr std::uint64_t kMoveRuleSlackMs = 5000;
constexpr std::uint64_t kMoveRuleWaitMs = 15000;

bool MoveRuleIsMove(int step) { return step == kMoveStraight || step == kMoveTurnLeft || step == kMoveTurnRight; }

}  // namespace

bool ParseParmas(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    OdomCaliMoveCheckParams params;
    QMap<QString, QVariant> const section = groups.value(QStringLiteral("OdomCheck")).toMap();
    QString const path = QStringLiteral("params.straight_distance");
    auto const it = section.find(path.mid(path.lastIndexOf(QLatin1Char('.')) + 1));
    if (it != section.end()) {
        bool ok = false;
        double const value = it->toString().trimmed().toDouble(&ok);
        if (ok) params.straight_distance = std::isnan(value) ? 0.0f : static_cast<float>(value);
    }
    params.turn_angle = 6.2831855f;
    out = VosVariant(params);
    return true;
}

bool MoveCheckReached(int step, MoveRulePose const& displacement, double target) {
    if (step == kMoveStraight) {
        return std::fabs(std::hypot(displacement.x, displacement.y) - target) < kMoveCheckTolerance;
    }
    if (step == kMoveTurnLeft || step == kMoveTurnRight) {
        // Wrapping the difference lets a heading of -1.571 match the target 4.712: the raw -6.283
        // comes out as about 0.
        double const d = displacement.theta - target;
        return std::fabs(std::atan2(std::sin(d), std::cos(d))) < kMoveCheckTolerance;
    }
    return false;
}

// A 0.015 m difference over 1.0 m gives 0.015 and 0.1 rad over a full turn gives 0.0159, so the
// result is 0.0159.
double MoveCheckDeviation(MoveRulePose const& diff, OdomCaliMoveCheckParams const& params) {
    return std::max(std::hypot(diff.x, diff.y) / static_cast<double>(params.straight_distance),
                    std::fabs(diff.theta) / static_cast<double>(params.turn_angle));
}

// For 1.0 m the nominal time is 10 s and the limit 25000 ms; a full turn takes 60 s and gets
// 125000 ms.
std::uint64_t MoveCheckStepLimitMs(int step, OdomCaliMoveCheckParams const& params) {
    double nominal_s = 0.0;
    if (step == kMoveStraight) nominal_s = std::fabs(params.straight_distance) / kMoveCheckStraightSpeed;
    if (step == kMoveTurnLeft || step == kMoveTurnRight) nominal_s = params.turn_angle / kMoveCheckTurnSpeed;
    if (!MoveRuleIsMove(step)) return kMoveRuleWaitMs;
    return static_cast<std::uint64_t>(2.0 * nominal_s * 1000.0) + kMoveRuleSlackMs;
}

}  // namespace odomcali_movecheck
}  // namespace calibration
