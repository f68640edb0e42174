// Chassis motion model: the velocity transform behind integer-keyed variant maps.

#include "chassis/chassis_motion_model.h"

#include <cmath>
#include <initializer_list>

namespace yqind_libs {

// Drives one VelocityTransform through integer-keyed variant maps. setParams() stores the
// parameters it is given and reconfigures the transform; calculation() picks a direction from key
// 100, reads the input keys into plain records, runs the transform and writes the records back
// under their own keys. The send, receive and angle limits are variables shared by the whole
// process, so configuring one model affects those configured later.
inline namespace YQIND_CHASSIS_BUILD {

namespace {

#ifndef YQIND_CHASSIS_DRIVER_BUILD
// Shared by every model in the process.
double send_limit = 0.001;
double recv_limit = 0.02;
// About 6.30 rad, just over a full turn; key 7 replaces it in the same unit.
double angle_limit = 361.0 * 3.14159265358979323846 / 180.0;
#endif

// Reads the keys present into their fields; true when all were present. An empty map writes nothing.
bool readDoubles(QMap<int, QVariant> const& map, int firstKey, std::initializer_list<double*> fields) {
    if (map.isEmpty()) return false;
    bool all = true;
    int key = firstKey;
    // Keys run upwards from firstKey in list order. With firstKey 10 and only keys 10 and 12
    // present, the first and third fields are written, the second keeps the caller's value and the
    // result is false. A value that is present but not numeric counts as present and reads as 0.
    for (double* f : fields) {
        auto const it = map.constFind(key++);
        if (it == map.constEnd()) {
            all = false;
            continue;
        }
        *f = it.value().toDouble();
    }
    return all;
}

void writeDoubles(QMap<int, QVariant>& map, int firstKey, std::initializer_list<double> values) {
    int key = firstKey;
    for (double v : values) map.insert(key++, QVariant(v));
}

}  // namespace

ChassisMotionModel::ChassisMotionModel() = default;
ChassisMotionModel::~ChassisMotionModel() = default;

bool ChassisMotionModel::setParams(QMap<int, QVariant> const& params) {
    // The contains() tests matter: value() on an absent key would yield 0 and wipe the setting
    // kept from an earlier map.
    if (params.contains(0)) e = params.value(0).toDouble();
    if (params.contains(1)) d = params.value(1).toDouble();
    if (params.contains(2)) r = params.value(2).toDouble();
    if (params.contains(3)) base_type = params.value(3).toInt();
#ifdef YQIND_CHASSIS_DRIVER_BUILD
    m_transform.initialze(base_type, e, d, r);
#else
    if (params.contains(4)) layout = params.value(4).toInt();
    if (params.contains(5)) send_limit = params.value(5).toDouble();
    if (params.contains(6)) recv_limit = params.value(6).toDouble();
    if (params.contains(7)) angle_limit = params.value(7).toDouble();
    // Copied on every call, even when keys 5 to 7 are absent, so this model picks up limits set
    // through another one. A model configured earlier keeps its old copies until its own next
    // setParams().
    m_transform.m_dSendLimit = send_limit;
    m_transform.m_dRecvLimit = recv_limit;
    m_transform.m_dAngleLimit = angle_limit;
    m_transform.initialze(base_type, e, d, r, layout);
#endif
    return true;
}

bool ChassisMotionModel::calculation(QMap<int, QVariant> const& in, QMap<int, QVariant>& out) {
    bool converts = false;
    int direction = in.value(100).toInt(&converts);
    if (!converts) direction = 0;

    // Built apart from `out` and assigned at the end, so the input is read in full even when `in`
    // and `out` are the same map.
    QMap<int, QVariant> result;
    bool ok = false;
    if (direction == 0) {
        WheelSpeed wheels;
        WheelPose wheelPose;
        // The converters' results are ignored: an absent wheel key leaves its field as constructed
        // and does not fail the call.
        VariantMap2WheelSpeed(in, wheels);
        VariantMap2WheelPose(in, wheelPose);
        RobotSpeed speed;
        RobotPose pose;
        // Speed first: the one-steering pose transform reads the body speed just computed.
        ok = m_transform.forwardKinematicsTrans(wheels, speed);
        if (ok) ok = m_transform.forwardKinematicsTrans(wheelPose, pose);
        // Both records are written even when the transform failed, which keeps the key set the
        // same. For kind 1 with e = 0.5 and r = 0.1, wheel speeds 4 and 6 give 0.5 under key 10
        // and 0.4 under key 12.
        RobotSpeed2VariantMap(speed, result);
        RobotPose2VariantMap(pose, result);
        result.insert(100, QVariant(0));
    } else if (direction == 1) {
        RobotSpeed speed;
        VariantMap2RobotSpeed(in, speed);
        WheelSpeed wheels;
        ok = m_transform.inverseKinematicsTrans(speed, wheels);
        WheelSpeed2VariantMap(wheels, result);
        result.insert(100, QVariant(1));
    }
    out = result;
    return ok;
}

bool ChassisMotionModel::VariantMap2WheelSpeed(QMap<int, QVariant> const& map, WheelSpeed& s) {
    // The order of the list fixes the keys, here w1 at 0 up to w4 at 3; the matching writer must
    // list the fields in the same order.
    return readDoubles(map, 0, {&s.w1, &s.w2, &s.w3, &s.w4});
}

bool ChassisMotionModel::VariantMap2WheelPose(QMap<int, QVariant> const& map, WheelPose& p) {
    return readDoubles(map, 5, {&p.w1, &p.w2, &p.w3, &p.w4});
}

bool ChassisMotionModel::VariantMap2RobotSpeed(QMap<int, QVariant> const& map, RobotSpeed& s) {
    return readDoubles(map, 10, {&s.vx, &s.vy, &s.w});
}

bool ChassisMotionModel::VariantMap2RobotPose(QMap<int, QVariant> const& map, orientedpoint<double, double>& p) {
    return readDoubles(map, 13, {&p.x, &p.y, &p.theta});
}

bool ChassisMotionModel::WheelSpeed2VariantMap(WheelSpeed const& s, QMap<int, QVariant>& map) {
    writeDoubles(map, 0, {s.w1, s.w2, s.w3, s.w4});
    return true;
}

bool ChassisMotionModel::WheelPose2VariantMap(WheelPose const& p, QMap<int, QVariant>& map) {
    writeDoubles(map, 5, {p.w1, p.w2, p.w3, p.w4});
    return true;
}

bool ChassisMotionModel::RobotSpeed2VariantMap(RobotSpeed const& s, QMap<int, QVariant>& map) {
    writeDoubles(map, 10, {s.vx, s.vy, s.w});
    return true;
}

bool ChassisMotionModel::RobotPose2VariantMap(orientedpoint<double, double> const& p, QMap<int, QVariant>& map) {
    writeDoubles(map, 13, {p.x, p.y, p.theta});
    return true;
}

}  // namespace YQIND_CHASSIS_BUILD
}  // namespace yqind_libs
