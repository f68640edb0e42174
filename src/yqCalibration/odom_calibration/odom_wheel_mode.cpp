// Wheel-model tokens, chassis code, settings record and the write-back of the odometry calibration.
#include "yqCalibration/odom_calibration/odom_wheel_mode.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "yqCommon/IniKeyEditor.h"

namespace calibration {
namespace odom_calibration {
namespace {

// Turns the controller's comma-separated token text into a wheel model and back, and stores the
// edited text in an INI file. A robot type string goes through ChassisCode and ModelTypeOfChassis
// to a model type, which selects the tokens that ReadWheelModeText and WriteWheelModeText handle.
// Both find their tokens through FindParamToken, by way of the header's templates. MainDriverGroup
// supplies the group name under which StoreDriverInitParams saves the text. Models are held in
// metres and radians, while the text carries millimetres and hundredths of a degree. Parsing the
// settings record is independent of this chain.
constexpr double kOdomWmDegToRad = 0.017453292519943;
constexpr double kOdomWmRadToDeg = 57.295779513082;

// A number of the section, read as the settings reader gives it; a text that is no number reads 0.
template <typename T>
void ReadOdomParamsKey(QMap<QString, QVariant> const& section, char const* key, T& value) {
    auto const it = section.find(QString::fromLatin1(key));
    // Returning without touching value is what lets an absent key keep the default that the caller
    // put there.
    if (it == section.end()) return;
    bool ok = false;
    double const number = it->toString().trimmed().toDouble(&ok);
    // The number is parsed as a double even for an int field, so "2.9" for track_loopcnt becomes
    // 2.
    value = ok ? static_cast<T>(number) : T{};
}

std::string OdomWmNumber(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

}  // namespace

bool ParseParmas(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    OdomCalibrationParams params;
    QMap<QString, QVariant> const section = groups.value(QStringLiteral("OdomCalibration")).toMap();
    ReadOdomParamsKey(section, "platform_length", params.platform_length);
    ReadOdomParamsKey(section, "platform_width", params.platform_width);
    ReadOdomParamsKey(section, "track_loopcnt", params.track_loopcnt);
    // Read into a local copy that starts at the default, so an absent key passes the test below
    // without a warning, and a text that is no number arrives as 0 and leaves the record alone.
    double limit = params.solve_time_limit_s;
    ReadOdomParamsKey(section, "solve_time_limit_s", limit);
    // Written as "greater than zero" so that NaN also takes the warning branch.
    if (limit > 0.0) {
        params.solve_time_limit_s = limit;
    } else {
        CaliLog(common::warn, "solve_time_limit_s must be a positive number of seconds; 120 is kept");
    }
    double slack = params.navi_task_slack_s;
    ReadOdomParamsKey(section, "navi_task_slack_s", slack);
    if (slack > 0.0) {
        params.navi_task_slack_s = slack;
    } else {
        CaliLog(common::warn, "navi_task_slack_s must be a positive number of seconds; 30 is kept");
    }
    out = VosVariant(params);
    return true;
}

std::optional<OdomTokenSpan> FindParamToken(std::string const& text, std::string const& key) {
    // An empty key would match at position 0, so it is treated as absent. The "@" and "=" belong
    // to the key: "@5=" cannot match inside "@15=".
    std::size_t const at = key.empty() ? std::string::npos : text.find(key);
    if (at == std::string::npos) {
        CaliLog(common::error, "参数未定义 !!!");
        return std::nullopt;
    }
    OdomTokenSpan span;
    span.begin = at + key.size();
    std::size_t const comma = text.find(',', span.begin);
    // In "@5=80,@6=82" the key "@6=" is found at 6, so begin is 9 and, with no further comma,
    // length is 11 - 9 = 2. For "@5=" begin is 3, the comma is at 5 and length is again 2.
    span.length = (comma == std::string::npos ? text.size() : comma) - span.begin;
    return span;
}

std::optional<int> ChassisCode(std::string const& robot_type) {
    std::size_t const first = robot_type.find('-');
    if (first == std::string::npos) return std::nullopt;
    std::size_t const second = robot_type.find('-', first + 1);
    // "AB-3-X" gives "3", and "AB-3" gives the same because without a second dash the part runs to
    // the end.
    std::string const part =
        robot_type.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // Digits only: "3x" or " 3" is no chassis code of a known robot, and strtol would read it as 3.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return 0;
    // At most nine digits reach this point, so the largest value, 999999999, fits an int.
    return static_cast<int>(std::strtol(part.c_str(), nullptr, 10));
}

std::optional<int> ModelTypeOfChassis(int chassis_code) {
    if (chassis_code == kOdomModelSingleWheel || chassis_code == kOdomModelDifferential) return chassis_code;
    return std::nullopt;
}

bool ReadWheelModeText(int model_type, std::string const& text, diffwheel_calibration::DiffwheelCalibrationMode& diff,
                       singlewheel_calibration::SinglewheelCalibrationMode& single) {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    if (model_type == kOdomModelDifferential) {
        // All three values go into locals first, so a missing key returns before any field of diff
        // is assigned.
        if (!SearchParam(text, "@5=", a) || !SearchParam(text, "@6=", b) || !SearchParam(text, "@7=", c)) return false;
        diff.l = a / 1000.0;
        diff.r = b / 1000.0;
        diff.d = c / 1000.0;
        CaliLog(common::info,
                "差速模型 l r d (mm) : " + OdomWmNumber(a) + " " + OdomWmNumber(b) + " " + OdomWmNumber(c));
        return true;
    }
    if (model_type == kOdomModelSingleWheel) {
        if (!SearchParam(text, "@10=", a) || !SearchParam(text, "@1B=", b) || !SearchParam(text, "@1F=", c)) {
            return false;
        }
        single.r = a / 1000.0;
        single.d = b / 1000.0;
        // The token counts hundredths of a degree: 150 means 1.5 degrees, stored as about 0.0262
        // rad.
        single.b = c * kOdomWmDegToRad / 100.0;
        CaliLog(common::info,
                "单舵模型 r d b (mm deg) : " + OdomWmNumber(a) + " " + OdomWmNumber(b) + " " + OdomWmNumber(c / 100.0));
        return true;
    }
    CaliLog(common::error, "模型未定义!!!");
    return false;
}

bool WriteWheelModeText(int model_type, std::string& text, diffwheel_calibration::DiffwheelCalibrationMode const& diff,
                        singlewheel_calibration::SinglewheelCalibrationMode const& single) {
    if (model_type == kOdomModelDifferential) {
        double const l = diff.l * 1000.0;
        double const r = diff.r * 1000.0;
        double const d = diff.d * 1000.0;
        // Each replacement searches the text anew, so a value that gets longer or shorter does not
        // upset the position of the next key. The chain stops at the first missing key.
        if (!ReplaceValue(text, "@5=", l) || !ReplaceValue(text, "@6=", r) || !ReplaceValue(text, "@7=", d)) {
            return false;
        }
        CaliLog(common::info,
                "写入差速模型 lrd (mm) : " + OdomWmNumber(l) + " " + OdomWmNumber(r) + " " + OdomWmNumber(d) + " ");
        return true;
    }
    if (model_type == kOdomModelSingleWheel) {
        // An int makes the token a plain whole number: an offset of 0.02 rad is 1.1459 degrees and
        // is written as 114. The radius and the distance of this model are not written.
        int const hundredths = static_cast<int>(single.b * kOdomWmRadToDeg * 100.0);
        bool const ok = ReplaceValue(text, "@1F=", hundredths);
        if (ok) CaliLog(common::info, "写入单舵模型 b (deg) : " + OdomWmNumber(single.b * kOdomWmRadToDeg));
        return ok;
    }
    CaliLog(common::error, "模型未定义!!!");
    return false;
}

std::string MainDriverGroup(std::string const& type_file) {
    common::IniKeyEditor file;
    if (!file.load(type_file)) return std::string();
    std::string group;
    for (std::string const& section : file.sections()) {
        if (section.find("Driver") == std::string::npos) continue;
        // No early exit on a match: a later matching group overrides an earlier one.
        if (file.contains(section, "protocol") && file.value(section, "protocol") == "main") group = section;
    }
    return group;
}

bool StoreDriverInitParams(std::string const& user_file, std::string const& group, std::string const& text,
                           std::string* read_back) {
    std::string error;
    std::ifstream old_file(user_file, std::ios::binary);
    // A user file that cannot be opened skips the backup and goes straight to the edit. Otherwise
    // the backup must succeed first, so the previous content exists beside the file before
    // anything changes. Each store overwrites the ".bak" of the one before.
    if (old_file.is_open()) {
        std::string const old_text((std::istreambuf_iterator<char>(old_file)), std::istreambuf_iterator<char>());
        if (!common::writeFileAtomically(user_file + ".bak", old_text, &error)) {
            CaliLog(common::error, "写入配置文件失败: " + error);
            return false;
        }
    }
    if (!common::editIniFile(user_file, {common::IniKeyEdit{group, "initParams", text}}, &error)) {
        CaliLog(common::error, "写入配置文件失败: " + error);
        return false;
    }
    // Loads the file again instead of returning text, so the caller can compare what was really
    // stored with what it asked for.
    common::IniKeyEditor written;
    if (!written.load(user_file, &error)) {
        CaliLog(common::error, "写入配置文件失败: " + error);
        return false;
    }
    if (read_back != nullptr) *read_back = written.value(group, "initParams");
    return true;
}

}  // namespace odom_calibration
}  // namespace calibration
