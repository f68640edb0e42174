/*
 * Splits the parameter text into key and value pairs, maps each key to its canonical spelling
 * through one table, and builds either a rewritten text or motor records from the result. Every
 * public function parses the text afresh, so nothing is kept between calls and malformed entries
 * are reported again on each call.
 */
#include "yqDriver/ChassisParams.h"

#include <QStringList>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace driver {
namespace {

struct Key {
    char const* key;
    char const* alternative;  // nullptr when none
    char const* name;
};

// Searched from top to bottom by canonical(). The keys count in hexadecimal, so "@10" follows
// "@F"; the six keys with a letter as their only digit also have a form with a leading zero.
constexpr Key kKeys[] = {
    {"@0", nullptr, "motion_model"},
    {"@1", nullptr, "diff_left_id"},
    {"@2", nullptr, "diff_right_id"},
    {"@3", nullptr, "left_motor_reduction"},
    {"@4", nullptr, "right_motor_reduction"},
    {"@5", nullptr, "left_radius"},
    {"@6", nullptr, "right_radius"},
    {"@7", nullptr, "wheel_distance"},
    {"@8", nullptr, "lift_motor_id"},
    {"@9", nullptr, "lift_motor_k"},
    {"@A", "@0A", "rotate_motor_id"},
    {"@B", "@0B", "rotate_motor_reduction"},
    {"@C", "@0C", "steer1_driver_id"},
    {"@D", "@0D", "steer1_direction_id"},
    {"@E", "@0E", "steer1_driver_reduction"},
    {"@F", "@0F", "steer1_direction_reduction"},
    {"@10", nullptr, "steer1_driver_radius"},
    {"@11", nullptr, "steer2_driver_id"},
    {"@12", nullptr, "steer2_direction_id"},
    {"@13", nullptr, "steer2_driver_reduction"},
    {"@14", nullptr, "steer2_direction_reduction"},
    {"@15", nullptr, "steer2_driver_radius"},
    {"@16", nullptr, "steer1_offset_x"},
    {"@17", nullptr, "steer1_offset_y"},
    {"@18", nullptr, "steer2_offset_x"},
    {"@19", nullptr, "steer2_offset_y"},
    {"@1A", nullptr, "battery"},
    {"@1B", nullptr, "steer_len_to_support"},
    {"@1C", nullptr, "steer_to_support_offset1"},
    {"@1D", nullptr, "steer_to_support_offset2"},
};

// The canonical key of a key, name or alternative key; empty when unknown. Case-sensitive.
QString canonical(QString const& word) {
    // The comparison is exact: a space around a key makes it unknown.
    for (Key const& k : kKeys) {
        if (word == QLatin1String(k.key) || word == QLatin1String(k.name) ||
            (k.alternative != nullptr && word == QLatin1String(k.alternative))) {
            return QLatin1String(k.key);
        }
    }
    return QString();
}

// The well-formed entries in order, as (first part, value).
std::vector<std::pair<QString, QString>> entries(QString const& text) {
    std::vector<std::pair<QString, QString>> out;
    for (QString const& piece : text.split(QLatin1Char(','))) {
        QStringList const parts = piece.split(QLatin1Char('='));
        // Both "a" and "a=b=c" fail this test, and so does the empty piece left by a trailing
        // comma or an empty text.
        if (parts.size() != 2) {
            std::printf("!!!!!!!!!!!!!!error driver initParams,skip current params:%s\n", piece.toUtf8().constData());
            std::fflush(stdout);
            continue;
        }
        out.emplace_back(parts[0], parts[1]);
    }
    return out;
}

// Values of the entries under their canonical keys (the last one of a key wins).
std::map<QString, int> values(QString const& text) {
    std::map<QString, int> out;
    for (auto const& e : entries(text)) {
        // "@7=400,wheel_distance=500" fills one slot, "@7", and leaves 500 in it.
        QString const key = canonical(e.first);
        if (!key.isEmpty()) out[key] = e.second.toInt();  // not an integer: 0
    }
    return out;
}

std::optional<MotorInfo> wheelMotor(QString const& text, char const* idKey, char const* reductionKey,
                                    char const* radiusKey, int kind) {
    std::map<QString, int> const v = values(text);
    auto const id = v.find(QLatin1String(idKey));
    auto const reduction = v.find(QLatin1String(reductionKey));
    auto const radius = v.find(QLatin1String(radiusKey));
    // A missing entry is told apart from one with the value 0: only the former gives no motor.
    if (id == v.end() || reduction == v.end() || radius == v.end()) return std::nullopt;
    MotorInfo m;
    m.id = id->second;
    m.kind = kind;
    // The sign of the reduction is dropped and the unit scaled: -2500 becomes 25.0. The radius
    // below comes in millimetres, so 75 becomes 0.075 m, and it keeps its sign.
    m.reduction = std::abs(reduction->second) / 100.0;
    m.radius = radius->second / 1000.0;
    return m;
}

}  // namespace

QString parseInitParams(QString const& text) {
    QString out;
    for (auto const& e : entries(text)) {
        QString const key = canonical(e.first);
        // An unknown key is copied with its value: "wheel_distance=500,foo=1" becomes
        // "@7=500,foo=1".
        out += (key.isEmpty() ? e.first : key) + QLatin1Char('=') + e.second + QLatin1Char(',');
    }
    // Removes the comma after the last entry; on an empty result chop does nothing.
    out.chop(1);
    return out;
}

std::optional<MotorInfo> GetLeftMotorInfo(QString const& text) { return wheelMotor(text, "@1", "@3", "@5", 1); }

std::optional<MotorInfo> GetRightMotorInfo(QString const& text) { return wheelMotor(text, "@2", "@4", "@6", 2); }

std::optional<MotorInfo> GetLiftMotorInfo(QString const& text) {
    // Only the key itself, not its name.
    for (auto const& e : entries(text)) {
        // Returns at the first match, so with a repeated "@8" the first entry counts, whereas the
        // wheel motors take the last. Reduction and radius stay 0.
        if (e.first == QLatin1String("@8")) {
            MotorInfo m;
            m.id = e.second.toInt();
            m.kind = 1;
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace driver
