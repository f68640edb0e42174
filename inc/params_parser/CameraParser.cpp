/*
 * Turns the groups of the "Camera" configuration into camera records, and writes records back into
 * the robot's INI files. On the reading path, parseCameraConfigWith walks the groups,
 * toCameraConfig fills one record from each, and corrections and filters follow before the list
 * goes into the result. When that yields no camera for localization and no type 3 group,
 * glimpseCamera builds a record from the "Glimpse" group and hands it to the saver, so reading a
 * configuration can also change files. On the writing path, SaveCameraParams finds folder and
 * robot type, and SaveCameraParamsIn edits temporary copies of two files, which are then renamed
 * over the originals. The functions share no state; everything passes through their arguments.
 */
#include "params_parser/CameraParser.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "params_parser/ParserText.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"

namespace {

// Degrees to radians as the configuration files have always been read.
constexpr double kDegToRad = 0.017453292519943;

// The original spacing is not kept: both "a,b" and "a, b" come back as "a, b" once the reader has
// split them.
QString textOf(QVariant const& value) {
    // The INI reader splits a value at commas; join it back so a text key keeps its text.
    return value.type() == QVariant::StringList ? value.toStringList().join(QStringLiteral(", ")) : value.toString();
}

// The default stands in only for a missing key. A key that is present with an empty value gives an
// empty text, which matters for "port", where empty and "None" lead to different results.
void readTextOr(QMap<QString, QVariant> const& group, char const* key, std::string& field, char const* def) {
    auto it = group.constFind(QLatin1String(key));
    field = it != group.constEnd() ? textOf(it.value()).toStdString() : std::string(def);
}

// The whole trimmed text must be an integer: " 20 " gives 20, while "20.0" and "20 fps" give 0. A
// malformed value therefore replaces the field with 0 instead of leaving its default.
int intOf(QVariant const& value) {
    bool ok = false;
    int const n = textOf(value).trimmed().toInt(&ok);
    return ok ? n : 0;
}

// The decimal sign is a point. A value written as 1,5 is split by the reader, joined again as "1,
// 5", does not convert and gives 0.0.
double doubleOf(QVariant const& value) {
    bool ok = false;
    double const d = textOf(value).trimmed().toDouble(&ok);
    return ok ? d : 0.0;
}

// Anything outside the listed false forms counts as true, so "no", "off" and "0.0" all switch a
// flag on.
bool flagOf(QVariant const& value) {
    QString const text = textOf(value).trimmed();
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// This reader and the three after it leave the field alone when the key is missing. The default is
// thus whatever the caller put there beforehand.
void readInt(QMap<QString, QVariant> const& group, char const* key, int& field) {
    auto it = group.constFind(QLatin1String(key));
    if (it != group.constEnd()) field = intOf(it.value());
}

void readFloat(QMap<QString, QVariant> const& group, char const* key, float& field) {
    auto it = group.constFind(QLatin1String(key));
    if (it != group.constEnd()) field = static_cast<float>(doubleOf(it.value()));
}

void readDouble(QMap<QString, QVariant> const& group, char const* key, double& field) {
    auto it = group.constFind(QLatin1String(key));
    if (it != group.constEnd()) field = doubleOf(it.value());
}

void readFlag(QMap<QString, QVariant> const& group, char const* key, bool& field) {
    auto it = group.constFind(QLatin1String(key));
    if (it != group.constEnd()) field = flagOf(it.value());
}

// The number after "camera" in a group name, from its leading digits; no digit reads as 0. A number too
// long for an int is held at INT_MAX - 1, so the next index stays representable.
int groupNumber(QString const& name) {
    // The loop starts at 6, the length of "camera", so callers pass names with that prefix:
    // "camera12" gives 12 and "camera7b" gives 7.
    long long n = 0;
    for (int i = 6; i < name.size() && name[i].isDigit(); ++i) {
        n = n * 10 + name[i].digitValue();
        // Testing after each digit stops the sum long before a long long could overflow.
        // "camera9999999999" returns 2147483646, and the caller's + 1 still fits an int.
        if (n >= INT_MAX - 1) return INT_MAX - 1;
    }
    return static_cast<int>(n);
}

// The blank-separated numbers of a "Glimpse" key; a word that is no number reads as 0.
std::vector<double> numbersOf(QMap<QString, QVariant> const& group, char const* key) {
    std::vector<double> numbers;
    auto it = group.constFind(QLatin1String(key));
    // A missing key gives an empty list, which the count check in glimpseCamera then reports as 0
    // numbers.
    if (it == group.constEnd()) return numbers;
    // A word that does not convert still takes up its place in the list, so it passes the count
    // check as 0 and does not shift the numbers after it.
    for (QString const& word : params_parser::wordsOf(it.value())) numbers.push_back(word.toDouble());
    return numbers;
}

// The top camera described by the "Glimpse" group; false (with one error line naming the key) when a
// list does not hold exactly the numbers it must.
bool glimpseCamera(QMap<QString, QVariant> const& group, camera::CameraParams& record) {
    std::vector<double> const internal = numbersOf(group, "internal_params");
    std::vector<double> const distort = numbersOf(group, "distort_params");
    std::vector<double> const external = numbersOf(group, "external_params");
    struct Expected {
        char const* key;
        std::size_t have;
        std::size_t need;
    };
    // The counts are checked before the record is touched, and the fixed indices further down rely
    // on them. The loop returns at the first mismatch, so one error line appears even when several
    // lists are wrong.
    for (Expected const& e :
         {Expected{"internal_params", internal.size(), 4}, Expected{"distort_params", distort.size(), 5},
          Expected{"external_params", external.size(), 6}}) {
        if (e.have != e.need) {
            params_parser::printError(std::string("Camera: the group Glimpse needs ") + std::to_string(e.need) +
                                      " numbers in " + e.key + ", it has " + std::to_string(e.have) +
                                      "; no top camera is made from it");
            return false;
        }
    }
    // The reset gives fields not set below their struct defaults, for instance the PINHOLE model,
    // whatever the caller's record held before.
    record = camera::CameraParams();
    auto loc = group.constFind(QStringLiteral("location"));
    record.device_params.location = loc != group.constEnd() ? intOf(loc.value()) : -1;
    camera::CameraCalibratedParams& c = record.calibrated_params;
    c.fx = static_cast<float>(internal[0]);
    c.fy = static_cast<float>(internal[1]);
    c.cx = static_cast<float>(internal[2]);
    c.cy = static_cast<float>(internal[3]);
    c.k1 = static_cast<float>(distort[0]);
    c.k2 = static_cast<float>(distort[1]);
    c.k3 = static_cast<float>(distort[2]);
    c.k4 = static_cast<float>(distort[3]);
    c.k5 = static_cast<float>(distort[4]);
    c.camera_x = external[0];
    c.camera_y = external[1];
    c.camera_z = external[2];
    // The angles of this group are in degrees, while the records and the camera groups hold
    // radians: 90 becomes about 1.5708. Since toCameraConfig reads angles without conversion, the
    // record must already be in radians when it is saved.
    c.camera_yaw = external[3] * kDegToRad;
    c.camera_pitch = external[4] * kDegToRad;
    c.camera_roll = external[5] * kDegToRad;
    // Type 3 together with for_localization is what parseCameraConfigWith looks for. Once this
    // camera is stored as a camera group, the fallback is not taken again.
    record.device_params.camera_type = 3;
    record.device_params.id = "10";
    record.device_params.ip = "usb";
    // An empty port is not "None", so the port filter of parseCameraConfigWith does not drop a
    // group that holds it.
    record.device_params.port.clear();
    record.frame = 8;
    record.ori_width = record.rect_width = record.resize_width = 1280;
    record.ori_height = record.rect_height = record.resize_height = 1024;
    record.exp_set = 5;
    record.show = false;
    record.distortion_correction = false;
    record.for_localization = true;
    return true;
}

QString groupName(int index) { return QStringLiteral("camera") + QString::number(index); }

// The writers only change files that are there already.
bool checkedSettingsFile(std::string const& file) {
    // A directory of that name fails this test just as a missing path does.
    if (QFileInfo(QString::fromStdString(file)).isFile()) return true;
    params_parser::printError("Camera: the configuration file " + file + " does not exist; camera not saved");
    return false;
}

// These are words that flagOf reads back to the same value.
std::string flagText(bool value) { return value ? "true" : "false"; }

// A number as the configuration files have always held it (the shortest text that reads back the same).
std::string numberText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
}

// Sets the keys of the group "camera<index>" in file, in place: the operator's comments, the order of
// groups and keys and every other line stay as they were.
bool editCameraGroup(std::string const& file, int index,
                     std::vector<std::pair<std::string, std::string>> const& values) {
    // The file is loaded once, all keys are set in the editor, and a single save follows. A failed
    // load returns before anything is written.
    common::IniKeyEditor editor;
    std::string error;
    if (!editor.load(file, &error)) {
        params_parser::printError("Camera: " + error + "; camera not saved");
        return false;
    }
    std::string const group = groupName(index).toStdString();
    for (auto const& v : values) editor.setValue(group, v.first, v.second);
    if (!editor.save(file, &error)) {
        params_parser::printError("Camera: writing " + file + " failed (" + error + "); camera not saved");
        return false;
    }
    return true;
}

}  // namespace

// Device fields that need a fixed default are assigned here even if the record was used before.
// The calibration and image fields are not, so a caller who wants struct defaults for missing keys
// must pass a fresh record.
void toCameraConfig(QMap<QString, QVariant> const& group, camera::CameraParams& record) {
    camera::CameraDeviceParams& d = record.device_params;
    readInt(group, "camera_type", d.camera_type);
    // The struct starts with location 0. Setting -1 first keeps a group without the key apart from
    // one that names place 0.
    d.location = -1;
    readInt(group, "location", d.location);
    readTextOr(group, "id", d.id, "10");
    // The default differs from the struct's "0" on purpose of the filter: a group without a port
    // key becomes "None" and is dropped by parseCameraConfigWith.
    readTextOr(group, "port", d.port, "None");
    readTextOr(group, "ip", d.ip, camera::kDefaultCameraIp);
    readTextOr(group, "conf_port", d.conf_port, "20560");
    readTextOr(group, "img_port", d.img_port, "20817");
    d.carry_height_diff = 0.0;
    readDouble(group, "carry_height_diff", d.carry_height_diff);
    d.laser_check = true;
    readFlag(group, "laser_check", d.laser_check);
    d.high_expo = false;
    readFlag(group, "high_expo", d.high_expo);

    camera::CameraCalibratedParams& c = record.calibrated_params;
    readFloat(group, "fx", c.fx);
    readFloat(group, "fy", c.fy);
    readFloat(group, "cx", c.cx);
    readFloat(group, "cy", c.cy);
    readFloat(group, "k1", c.k1);
    readFloat(group, "k2", c.k2);
    readFloat(group, "k3", c.k3);
    readFloat(group, "k4", c.k4);
    readFloat(group, "k5", c.k5);
    readDouble(group, "camera_x", c.camera_x);
    readDouble(group, "camera_y", c.camera_y);
    readDouble(group, "camera_z", c.camera_z);
    // The angles are taken over as radians, the unit in which SaveInstallConfigFile writes them.
    readDouble(group, "camera_yaw", c.camera_yaw);
    readDouble(group, "camera_pitch", c.camera_pitch);
    readDouble(group, "camera_roll", c.camera_roll);

    readInt(group, "frame", record.frame);
    readInt(group, "ori_width", record.ori_width);
    readInt(group, "ori_height", record.ori_height);
    readInt(group, "rect_width", record.rect_width);
    readInt(group, "rect_height", record.rect_height);
    readInt(group, "resize_width", record.resize_width);
    readInt(group, "resize_height", record.resize_height);
    readInt(group, "exp_set", record.exp_set);
    readInt(group, "gain_set", record.gain_set);
    readInt(group, "exp_min", record.exp_min);
    readInt(group, "exp_max", record.exp_max);
    readInt(group, "contrast_value", record.contrast_value);
    readInt(group, "bright_value", record.bright_value);
    readFlag(group, "big_eyes", record.big_eyes);
    readFlag(group, "show", record.show);
    readFlag(group, "show_original", record.show_original);
    readFlag(group, "distortion_correction", record.distortion_correction);
    readFlag(group, "is_cam_transpose", record.is_cam_transpose);
    readFlag(group, "open_light", record.open_light);
    readInt(group, "catch_picture_nums", record.catch_picture_nums);
    readInt(group, "led_brightness", record.led_brightness);
    readFlag(group, "for_localization", record.for_localization);
    // readInt needs an int to write to, hence the detour. The enum has int as its fixed underlying
    // type, so the cast is defined for any number read; only 0 and 1 have names.
    int model = 0;
    readInt(group, "projective_model", model);
    record.projective_model = static_cast<camera::CameraParams::ProjectiveModel>(model);
}

// Example: ori 1280 x 960 with fx 600, fy 610, cx 640, cy 470 becomes ori 960 x 1280 with fx 610,
// fy 600, cx 960 - 470 = 490, cy 640. Distortion coefficients and mounting values stay as they
// are. The function does not look at is_cam_transpose, so calling it twice turns the record twice.
camera::CameraParams& transposeIntrinsics(camera::CameraParams& record) {
    camera::CameraCalibratedParams& c = record.calibrated_params;
    std::swap(c.fx, c.fy);
    // The next statement overwrites cx, and cy still needs the old value.
    float const oldCx = c.cx;
    // This must run before the sizes are exchanged, because ori_height has to be the height of the
    // unturned image. After the swap the example would give 1280 - 470 = 810.
    c.cx = static_cast<float>(record.ori_height) - c.cy;
    c.cy = oldCx;
    std::swap(record.ori_width, record.ori_height);
    std::swap(record.rect_width, record.rect_height);
    std::swap(record.resize_width, record.resize_height);
    return record;
}

bool SaveConfigFile(std::string& file, int index, camera::CameraParams& record) {
    if (!checkedSettingsFile(file)) return false;
    camera::CameraDeviceParams const& d = record.device_params;
    // Only a subset of the record is stored here; calibration goes to the install file. Settings
    // left out, such as gain_set or projective_model, keep what the group already has, and a group
    // without those keys reads back with the defaults.
    return editCameraGroup(file, index,
                           {{"location", std::to_string(d.camera_type)},
                            {"camera_type", std::to_string(d.camera_type)},
                            {"frame", std::to_string(record.frame)},
                            {"exp_set", std::to_string(record.exp_set)},
                            {"rect_height", std::to_string(record.rect_height)},
                            {"ori_height", std::to_string(record.ori_height)},
                            {"ori_width", std::to_string(record.ori_width)},
                            {"rect_width", std::to_string(record.rect_width)},
                            {"resize_height", std::to_string(record.resize_height)},
                            {"resize_width", std::to_string(record.resize_width)},
                            {"id", d.id},
                            {"port", d.port},
                            {"ip", d.ip},
                            {"show", flagText(record.show)},
                            {"for_localization", flagText(record.for_localization)},
                            {"distortion_correction", flagText(record.distortion_correction)}});
}

bool SaveInstallConfigFile(std::string& file, int index, camera::CameraParams& record) {
    if (!checkedSettingsFile(file)) return false;
    camera::CameraCalibratedParams const& c = record.calibrated_params;
    // The camera's own location: writing a fixed 3 would turn every calibrated camera into the top one.
    std::vector<std::pair<std::string, std::string>> values{
        {"location", std::to_string(record.device_params.location)}};
    struct Named {
        char const* key;
        float value;
    };
    // The nine intrinsics are floats and share one fixed format, so they are gathered in a table;
    // the mounting values are doubles and are written separately below.
    for (Named const& n :
         {Named{"fx", c.fx}, Named{"fy", c.fy}, Named{"cx", c.cx}, Named{"cy", c.cy}, Named{"k1", c.k1},
          Named{"k2", c.k2}, Named{"k3", c.k3}, Named{"k4", c.k4}, Named{"k5", c.k5}}) {
        // Six decimals hide the noise of widening a float: 0.1f is written as 0.100000, not as
        // 0.10000000149011612.
        values.emplace_back(n.key, QString::number(static_cast<double>(n.value), 'f', 6).toStdString());
    }
    // Mounting values use the shortest text that reads back to the same double, so saving and
    // loading again does not make them drift.
    values.emplace_back("camera_x", numberText(c.camera_x));
    values.emplace_back("camera_y", numberText(c.camera_y));
    values.emplace_back("camera_z", numberText(c.camera_z));
    values.emplace_back("camera_yaw", numberText(c.camera_yaw));
    values.emplace_back("camera_pitch", numberText(c.camera_pitch));
    values.emplace_back("camera_roll", numberText(c.camera_roll));
    return editCameraGroup(file, index, values);
}

// The steps run in a fixed order: build the names, check that both originals exist, copy, edit the
// copies, rename. The originals are not touched before the renames, so an earlier failure only has
// to remove the copies.
bool SaveCameraParamsIn(std::string const& paramsFolder, std::string robotType, int index,
                        camera::CameraParams& record) {
    // The type arrives by value, so the caller's text is unchanged. The dashes must go before the
    // comparison and the file names below: "MW-5827-TBA" becomes "MW5827TBA" and is recognised.
    robotType.erase(std::remove(robotType.begin(), robotType.end(), '-'), robotType.end());
    // These types return false without an error line, unlike the failures further down.
    if (robotType == "MW5827TBA" || robotType == "MW5827TBB" || robotType == "MW5827TBC") return false;
    std::string folder = paramsFolder;
    // "params" and "params/" lead to the same file names. An empty folder gets no slash, which
    // makes the names relative to the working folder.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string config = folder + "config_" + robotType + ".ini";
    std::string install = folder + "config_install_" + robotType + ".ini";
    // Both files or neither: a camera half written would be read back with no calibration.
    for (std::string const* file : {&config, &install}) {
        if (!QFileInfo(QString::fromStdString(*file)).isFile()) {
            params_parser::printError("Camera: the configuration file " + *file +
                                      " does not exist; the top camera is not saved as camera" + std::to_string(index));
            return false;
        }
    }
    // Both files are written as copies beside them and renamed into place only when both copies were
    // written, so a failure leaves both files as they were and a reader never sees half a camera.
    std::string configTemp = config + ".camera.tmp";
    std::string installTemp = install + ".camera.tmp";
    auto dropTemps = [&] {
        QFile::remove(QString::fromStdString(configTemp));
        QFile::remove(QString::fromStdString(installTemp));
    };
    // QFile::copy does not overwrite an existing file, so copies left by an interrupted run would
    // make every later save fail. Removing a file that is not there merely returns false.
    dropTemps();
    // Full copies are needed because the editor changes keys in place; the other groups and the
    // comments have to be in the copy already.
    if (!QFile::copy(QString::fromStdString(config), QString::fromStdString(configTemp)) ||
        !QFile::copy(QString::fromStdString(install), QString::fromStdString(installTemp))) {
        params_parser::printError("Camera: cannot copy the configuration files in " + folder + "; camera" +
                                  std::to_string(index) + " not saved");
        dropTemps();
        return false;
    }
    bool const configWritten = SaveConfigFile(configTemp, index, record);
    // The install copy is edited only after the first edit succeeded. The helper that failed has
    // already printed the reason, so no further line is printed here.
    bool const installWritten = configWritten && SaveInstallConfigFile(installTemp, index, record);
    if (!configWritten || !installWritten) {
        dropTemps();
        return false;
    }
    // On POSIX systems std::rename replaces an existing target in one step, whereas QFile::rename
    // refuses to. The copies lie in the same folder as the originals, so the rename does not cross
    // file systems.
    if (std::rename(configTemp.c_str(), config.c_str()) != 0) {
        params_parser::printError("Camera: renaming " + configTemp + " failed; camera" + std::to_string(index) +
                                  " not saved");
        dropTemps();
        return false;
    }
    if (std::rename(installTemp.c_str(), install.c_str()) != 0) {
        params_parser::printError("Camera: renaming " + installTemp + " failed; " + config +
                                  " holds the camera without its calibration");
        dropTemps();
        return false;
    }
    return true;
}

std::string cameraParamsRoot() { return common::dataFolder("params"); }

// Nothing is returned, so a caller learns of a failure only from the error lines.
void SaveCameraParams(int index, camera::CameraParams& record) {
    // The params folder of the data root, never one of the working folder.
    std::string const folder = cameraParamsRoot();
    // Without this test SaveCameraParamsIn would take the empty folder as the working folder and
    // look for its files there.
    if (folder.empty()) {
        params_parser::printError("Camera: no application, so no params folder; camera" + std::to_string(index) +
                                  " is not saved");
        return;
    }
    stRobotConfig base;
    // The robot type selects the pair of files: a type "A-1" leads to config_A1.ini and
    // config_install_A1.ini.
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    SaveCameraParamsIn(folder, base.robot_type, index, record);
}

bool parseCameraConfigWith(QMap<QString, QVariant> const& config, VosVariant& result, camera::CameraSaver const& save) {
    std::vector<camera::CameraParams> list;
    int nextIndex = 0;
    bool anyForLocalization = false;
    bool type3Seen = false;
    // QMap iterates in ascending key order, so camera10 comes before camera2.
    for (auto it = config.constBegin(); it != config.constEnd(); ++it) {
        QString const& name = it.key();
        // The prefix test respects case, so a group "Camera0" is skipped.
        if (!name.startsWith(QLatin1String("camera"))) continue;
        // The index is advanced before the port filter, so a dropped group still keeps its number:
        // camera0 and a disabled camera1 give 2. A group named just "camera" leaves the index as
        // it was.
        if (name.size() > 6) nextIndex = groupNumber(name) + 1;
        camera::CameraParams record;
        // A fresh record per group keeps values of one camera from leaking into the next. An entry
        // that is no map converts to an empty one, gets port "None" and is dropped.
        toCameraConfig(it.value().toMap(), record);
        if (record.is_cam_transpose) transposeIntrinsics(record);
        if (record.device_params.camera_type == 3) {
            // This is noted before the port filter, so a type 3 group switched off with port
            // "None" still keeps the "Glimpse" fallback from being used.
            type3Seen = true;
        } else if (record.device_params.camera_type == 4) {
            // Type 4 sizes and model are fixed, whatever the group says. They are set after the
            // quarter turn, so a turned camera of this type also ends up with 640 x 512.
            record.ori_width = record.rect_width = record.resize_width = 640;
            record.ori_height = record.rect_height = record.resize_height = 512;
            record.projective_model = camera::CameraParams::FISHEYE;
            if (record.device_params.location == 1) record.frame = 50;
        }
        if (record.device_params.port == "None") continue;
        // Counted only past the filter: a dropped localization camera does not hold back the
        // fallback.
        if (record.for_localization) anyForLocalization = true;
        list.push_back(record);
    }
    auto glimpse = config.constFind(QStringLiteral("Glimpse"));
    // Example: with one kept camera0 of type 1 that is not for localization, plus a valid
    // "Glimpse" group, the list gets two records and the saver is called with index 1.
    if (!anyForLocalization && !type3Seen && glimpse != config.constEnd()) {
        camera::CameraParams record;
        if (glimpseCamera(glimpse.value().toMap(), record)) {
            // The list takes its copy before the saver runs, so the camera is available in this
            // run even if saving fails, and changes the saver makes to the record do not reach the
            // list.
            list.push_back(record);
            // An empty std::function would throw when called; passing one is the way to parse
            // without writing.
            if (save) save(nextIndex, record);
        }
    }
    result = VosVariant(list);
    return true;
}

// The code is not needed because the parser handles just this one. The default saver writes to the
// params folder, so callers who must not change files use parseCameraConfigWith.
bool parseCameraConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& result) {
    (void)code;
    return parseCameraConfigWith(config, result,
                                 [](int index, camera::CameraParams& record) { SaveCameraParams(index, record); });
}

namespace camera {
namespace {

// std::endl flushes after each field, so the lines already written are out if the program stops
// midway, at the cost of one flush per line.
template <class T>
void line(std::ostream& out, char const* name, T const& value) {
    out << name << ": " << value << std::endl;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, CameraCalibratedParams const& p) {
    out << "CameraCalibratedParams {" << std::endl;
    // In the stream's default format six significant digits are shown, so 612.3456 appears as
    // 612.346. This text is for reading, not for restoring a calibration.
    line(out, "fx", static_cast<double>(p.fx));
    line(out, "fy", static_cast<double>(p.fy));
    line(out, "cx", static_cast<double>(p.cx));
    line(out, "cy", static_cast<double>(p.cy));
    line(out, "k1", static_cast<double>(p.k1));
    line(out, "k2", static_cast<double>(p.k2));
    line(out, "k3", static_cast<double>(p.k3));
    line(out, "k4", static_cast<double>(p.k4));
    line(out, "k5", static_cast<double>(p.k5));
    line(out, "camera_x", p.camera_x);
    line(out, "camera_y", p.camera_y);
    line(out, "camera_yaw", p.camera_yaw);
    out << "}" << std::endl;
    return out;
}

std::ostream& operator<<(std::ostream& out, CameraParams const& p) {
    out << "CameraParams {" << std::endl;
    line(out, "frame", p.frame);
    line(out, "ori_width", p.ori_width);
    line(out, "ori_height", p.ori_height);
    line(out, "rect_width", p.rect_width);
    line(out, "rect_height", p.rect_height);
    line(out, "resize_width", p.resize_width);
    line(out, "resize_height", p.resize_height);
    line(out, "exp_set", p.exp_set);
    line(out, "gain_set", p.gain_set);
    line(out, "exp_min", p.exp_min);
    line(out, "exp_max", p.exp_max);
    line(out, "contrast_value", p.contrast_value);
    line(out, "bright_value", p.bright_value);
    // The flags are cast to int so that they appear as 1 or 0 even on a stream with std::boolalpha
    // set.
    line(out, "big_eyes", static_cast<int>(p.big_eyes));
    line(out, "show", static_cast<int>(p.show));
    line(out, "show_original", static_cast<int>(p.show_original));
    line(out, "distortion_correction", static_cast<int>(p.distortion_correction));
    line(out, "is_cam_transpose", static_cast<int>(p.is_cam_transpose));
    line(out, "open_light", static_cast<int>(p.open_light));
    line(out, "catch_picture_nums", p.catch_picture_nums);
    line(out, "led_brightness", p.led_brightness);
    line(out, "projective_model", static_cast<int>(p.projective_model));
    CameraDeviceParams const& d = p.device_params;
    // The device block is written inline with its own braces and without indentation; the
    // calibrated block after it comes from the operator above.
    out << "CameraDeviceParams {" << std::endl;
    line(out, "camera_type", d.camera_type);
    line(out, "high_expo", static_cast<int>(d.high_expo));
    line(out, "laser_check", static_cast<int>(d.laser_check));
    line(out, "carry_height_diff", d.carry_height_diff);
    line(out, "location", d.location);
    line(out, "id", d.id);
    line(out, "port", d.port);
    line(out, "conf_port", d.conf_port);
    line(out, "img_port", d.img_port);
    line(out, "ip", d.ip);
    out << "}" << std::endl;
    out << p.calibrated_params;
    out << "}" << std::endl;
    return out;
}

}  // namespace camera
