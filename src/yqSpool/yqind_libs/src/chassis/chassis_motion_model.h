#pragma once
// The chassis velocity transform behind integer-keyed variant maps, for hosts that speak in such maps.
//
// Parameter keys (setParams): 0 e, 1 d, 2 r (double, m), 3 chassis kind, 4 double-steering layout
// (int), 5 send limit, 6 receive limit, 7 angle limit (double; radians). Keys 5 to 7 are process-wide:
// a limit given to one model holds for every model configured afterwards.
// Data keys: 0-3 WheelSpeed w1-w4, 5-8 WheelPose w1-w4, 10-12 RobotSpeed vx, vy, w, 13-15 pose x, y,
// theta, 100 direction (0 wheels to body, 1 body to wheels).
//
// Calling order: construct, setParams (the first map carries key 3), then calculation as often as
// needed; setParams may be called again, and keys left out keep their earlier values. Not thread-safe:
// one thread at a time; the process-wide limits are unguarded.
//
// Build option YQIND_CHASSIS_DRIVER_BUILD: the driver module's variant reads only keys 0 to 3.

#include <QMap>
#include <QVariant>

#include "chassis/velocity_transform.h"

namespace yqind_libs {

inline namespace YQIND_CHASSIS_BUILD {

class ChassisMotionModel {
public:
    ChassisMotionModel();
    ~ChassisMotionModel();

    // Reads the parameter keys present and configures the transform. Always true.
    bool setParams(QMap<int, QVariant> const& params);

    // One transform in the direction of key 100 (missing or not a number: 0). `out` is replaced as a
    // whole: forward gives keys 10-15 and 100 = 0, inverse keys 0-3 and 100 = 1 (records the kind did
    // not compute hold zeros). An unknown chassis kind returns false with that complete map; a
    // direction other than 0 or 1 returns false with an empty map.
    bool calculation(QMap<int, QVariant> const& in, QMap<int, QVariant>& out);

    // Write the fields whose keys are present; true only when all their keys were present.
    bool VariantMap2WheelSpeed(QMap<int, QVariant> const& map, WheelSpeed& speed);
    bool VariantMap2WheelPose(QMap<int, QVariant> const& map, WheelPose& pose);
    bool VariantMap2RobotSpeed(QMap<int, QVariant> const& map, RobotSpeed& speed);
    bool VariantMap2RobotPose(QMap<int, QVariant> const& map, orientedpoint<double, double>& pose);
    // Insert or replace their keys, leaving the map's other keys alone. Always true.
    bool WheelSpeed2VariantMap(WheelSpeed const& speed, QMap<int, QVariant>& map);
    bool WheelPose2VariantMap(WheelPose const& pose, QMap<int, QVariant>& map);
    bool RobotSpeed2VariantMap(RobotSpeed const& speed, QMap<int, QVariant>& map);
    bool RobotPose2VariantMap(orientedpoint<double, double> const& pose, QMap<int, QVariant>& map);

    // Until a map with key 3 arrives the kind is the transform's own default, differential.
    int base_type{1};
    double e{0.0};
    double d{0.0};
    double r{0.0};
    int layout{-1};

    VelocityTransform& transform() { return m_transform; }

private:
    VelocityTransform m_transform;
};

}  // namespace YQIND_CHASSIS_BUILD
}  // namespace yqind_libs
