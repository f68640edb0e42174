/*
 * Turns the lidar sections of the configuration into records. parseLaserConfig() picks the
 * sections by name and has toLaserConfig() fill a fresh record from each, reading values through
 * small typed helpers that share one text conversion. Within a record the order matters: angle
 * limits and step must be final before the beam count is derived from them.
 */
#include "libyqLaser/LaserConfig.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "libyqLaser/LaserCommon.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace laser {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A configuration value as text. Qt's INI reader turns a value with commas into a list; it is put back
// together so that it reads like the text in the file.
QString textOf(QVariant const& value) {
    if (value.type() == QVariant::StringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

// The default stands in for a missing key only; a key whose text is no number gives 0, not
// `absent`.
int intOf(QMap<QString, QVariant> const& s, QString const& key, int absent) {
    return s.contains(key) ? QVariant(textOf(s.value(key))).toInt() : absent;
}

double doubleOf(QMap<QString, QVariant> const& s, QString const& key, double absent) {
    return s.contains(key) ? QVariant(textOf(s.value(key))).toDouble() : absent;
}

bool boolOf(QMap<QString, QVariant> const& s, QString const& key) {
    return s.contains(key) ? QVariant(textOf(s.value(key))).toBool() : false;
}

std::string stringOf(QMap<QString, QVariant> const& s, QString const& key, std::string const& absent) {
    return s.contains(key) ? textOf(s.value(key)).toStdString() : absent;
}

// Only blanks separate parts, and runs of them count once: "1  2 3" gives three parts, "1,2,3"
// gives one.
QStringList partsOf(QVariant const& value) {
    static QRegularExpression const blanks(QStringLiteral("\\s+"));
    return textOf(value).split(blanks, Qt::SkipEmptyParts);
}

// True for "Laser" followed by nothing or by decimal digits only.
bool isLidarSection(QString const& name) {
    if (!name.startsWith(QLatin1String("Laser"))) return false;
    // Starts behind the five letters of "Laser". Plain "Laser" never enters the loop and passes;
    // "Laser1a" fails at the "a".
    for (int i = 5; i < name.size(); ++i) {
        QChar const c = name.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// Beams of one scan from the angular range and step; a range that does not close a full circle has
// one beam more than the quotient. Returns false when the step gives no finite count.
bool computePointNum(double maxAngle, double minAngle, double step, int& out) {
    // `a` is the range folded into (-pi, pi], near 0 for a full circle. 270 degrees folds to -90,
    // so a step of 0.5 gives 540 + 1 = 541 beams; 360 folds to 0 and gives 720, as the last beam
    // would repeat the first.
    double const d = maxAngle - minAngle;
    double a = d;
    if (std::fabs(a) > 2 * kPi) a = std::fmod(a, 2 * kPi);
    if (a > kPi) {
        a -= 2 * kPi;
    } else if (a <= -kPi) {
        a += 2 * kPi;
    }
    double n = d / step;
    if (std::fabs(a) >= 1e-8) n += 1;
    // A step of 0 yields infinity or NaN. The test must come before the cast, because converting a
    // double outside the int range is undefined.
    if (!std::isfinite(n) || std::fabs(n) >= static_cast<double>(std::numeric_limits<int>::max())) {
        return false;
    }
    // The cast truncates: a quotient of 719.9999 becomes 719, so tiny differences in the degree
    // factors can cost a beam.
    out = static_cast<int>(n);
    return true;
}

}  // namespace

// Some defaults are the record's own initial values and angles are scaled in place, so filling the
// same record twice would not give the same result.
void toLaserConfig(QMap<QString, QVariant> const& s, tagRobotLasersParams& r) {
    r.point_num = intOf(s, "point_num", 0);
    r.max_angle = doubleOf(s, "max_angle", 135) * algo::kDegToRad;
    r.min_angle = doubleOf(s, "min_angle", -135) * algo::kDegToRad;
    r.angle_step = doubleOf(s, "angle_step", 0.5) * algo::kDegToRad;
    r.filter_radius_k = doubleOf(s, "filter_radius_k", r.filter_radius_k);
    r.ignore_dist = doubleOf(s, "ignore_dist", r.ignore_dist);
    r.filter_num = intOf(s, "filter_num", r.filter_num);
    r.tail_angle = doubleOf(s, "tail_angle", 170) * algo::kDegToRad;
    r.max_range = doubleOf(s, "max_range", 30);
    // Absent, the opening angle comes from the record's initial value through both factors, which
    // is a hair below 2*pi and so decides the computed beam count.
    r.effectiveAngle = doubleOf(s, "effectiveAngle", r.effectiveAngle * algo::kRadToDeg) * algo::kDegToRad;
    r.protocol = stringOf(s, "protocol", "wj716");
    if (r.protocol.find("wj716mini") != std::string::npos) {
        r.angle_step = 0.00436332312998575;  // the mini lidars always step 0.25 degrees
    }
    r.for_localization = boolOf(s, "for_localization");
    r.isMirror = boolOf(s, "isMirror");
    r.is_height_change = boolOf(s, "is_height_change");
    r.security = boolOf(s, "security");
    r.strength = boolOf(s, "strength");
    r.use_recv_timestamp = boolOf(s, "use_recv_timestamp");
    // An opening angle above one degree overrides max_angle and min_angle: 270 gives +135 and
    // -135.
    if (r.effectiveAngle > algo::kDegToRad) {
        r.max_angle = r.effectiveAngle / 2;
        r.min_angle = -r.effectiveAngle / 2;
    }
    // A configured non-zero count is kept. The computed one needs the limits and step as settled
    // above.
    if (r.point_num == 0) {
        int n = 0;
        if (computePointNum(r.max_angle, r.min_angle, r.angle_step, n)) {
            r.point_num = n;
        } else {
            std::cerr << "Laser configuration: no beam count from angle_step " << r.angle_step * algo::kRadToDeg
                      << " degrees; point_num stays 0" << std::endl;
        }
    }
    if (s.contains("pose")) {
        QStringList const parts = partsOf(s.value("pose"));
        if (parts.size() >= 3) {
            r.laserPose.x = QVariant(parts.at(0)).toDouble();
            r.laserPose.y = QVariant(parts.at(1)).toDouble();
            r.laserPose.theta = QVariant(parts.at(2)).toDouble();
        }
    }
    // Runs without a "pose" key too, so the initial theta is also taken as degrees.
    r.laserPose.theta *= algo::kDegToRad;
    for (auto it = s.constBegin(); it != s.constEnd(); ++it) {
        if (!it.key().startsWith(QLatin1String("pose3d"))) continue;
        // Up to three letters after "pose3d" give the axis order: "pose3dzyx" stores 2, 1, 0.
        // Other letters leave their entry unchanged.
        QString const letters = it.key().mid(6, 3);
        for (int i = 0; i < letters.size(); ++i) {
            QChar const c = letters.at(i);
            if (c == QLatin1Char('x')) {
                r.pose3d_axis[i] = 0;
            } else if (c == QLatin1Char('y')) {
                r.pose3d_axis[i] = 1;
            } else if (c == QLatin1Char('z')) {
                r.pose3d_axis[i] = 2;
            }
        }
        QStringList const parts = partsOf(it.value());
        // Any other number of parts leaves pose3d as it was. The first three values are stored as
        // read, the last three turned from degrees into radians.
        if (parts.size() == 6) {
            std::vector<double> v(6);
            for (int i = 0; i < 6; ++i) v[i] = QVariant(parts.at(i)).toDouble();
            for (int i = 3; i < 6; ++i) v[i] *= algo::kDegToRad;
            r.pose3d = v;
        }
    }
    r.laserLocation = intOf(s, "location", 0);
    r.laserName = stringOf(s, "name", "");
    r.laserPort = stringOf(s, "port", "dynamic");
    r.host_name = stringOf(s, "host_name", "");
    r.param_path = stringOf(s, "param_path", "");
    r.save_db_mode = intOf(s, "save_db_mode", 0);
}

bool parseLaserConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out) {
    (void)code;
    std::vector<tagRobotLasersParams> list;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("Laser"), config);
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        if (!isLidarSection(it.key())) continue;
        tagRobotLasersParams record;
        toLaserConfig(it.value().toMap(), record);
        // The comparison is exact, so "none" keeps the lidar; a missing port reads as "dynamic"
        // and keeps it as well.
        if (record.laserPort != "None") list.push_back(record);
    }
    out = VosVariant(list);
    return true;
}

}  // namespace laser
