/*
 * Builds the record of a simulated robot from configuration and command line and hands it to the
 * bus. The "Laser" and "Driver" parsers make the part lists; parseSimulateWith reads both back
 * through the configuration reader and merges them with the [Simulator] section and the program
 * arguments. The constructor only registers the parsers. The read in initialize() comes next,
 * followed by the check for foreign parsers, which relies on process-wide flags, and by three
 * calls that send the record.
 */
#include "yqRobot/tools/SimulatorClient.h"

#include <QCoreApplication>

#include <atomic>
#include <climits>
#include <cmath>
#include <iostream>
#include <tuple>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleFactories.h"

namespace simulator {
namespace {

common::ClassRegistrar<framework::MemModuleFactory> const ClassRegister("SimulatorClient",
                                                                        &SimulatorClient::create_impl);

// The degree factor of the simulation configuration.
constexpr double kDegToRad = 0.017453292519943;
constexpr double kPi = 3.14159265358979323846;

// Set when the simulation parsers of "Laser" and "Driver" made the records; the registry parses a code
// once, with the first parser registered for it.
std::atomic<bool> g_laserParsed{false};
std::atomic<bool> g_driverParsed{false};
// Set once the warning of the code was written.
std::atomic<bool> g_laserWarned{false};
std::atomic<bool> g_driverWarned{false};

void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

// Absent, or a list: no value. Otherwise the text of the value.
bool scalarText(QMap<QString, QVariant> const& s, QString const& key, QString& text) {
    QVariant const v = s.value(key);
    if (!v.isValid() || v.type() == QVariant::StringList || v.type() == QVariant::List) return false;
    text = v.toString().trimmed();
    return true;
}

// The fallback covers only an absent key or a list; a present but unreadable or non-finite text
// gives 0. For max_range, a missing key means 30 and "abc" means 0.
double doubleOf(QMap<QString, QVariant> const& s, QString const& key, double absent) {
    QString text;
    if (!scalarText(s, key, text)) return absent;
    bool ok = false;
    double const v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

int intOf(QMap<QString, QVariant> const& s, QString const& key, int absent) {
    QString text;
    if (!scalarText(s, key, text)) return absent;
    bool ok = false;
    int const v = text.toInt(&ok);
    return ok ? v : 0;
}

// A text other than empty, "0" or "false" in any letter case counts as true, so even "no" is true.
bool boolOf(QMap<QString, QVariant> const& s, QString const& key, bool absent) {
    QString text;
    if (!scalarText(s, key, text)) return absent;
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// A single text unchanged; a list joined with ",".
QString joinedText(QVariant const& v) {
    if (v.type() == QVariant::StringList || v.type() == QVariant::List) return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

std::string stringOf(QMap<QString, QVariant> const& s, QString const& key, std::string const& absent) {
    if (!s.contains(key)) return absent;
    return joinedText(s.value(key)).toStdString();
}

double numberOrZero(QString const& text) {
    bool ok = false;
    double const v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// Replaces the whole start state, so the last caller wins; heading is stored as given, without a
// degree conversion.
void setInitialPose(stSimulatorClientConf& conf, double x, double y, double heading) {
    algo::RobotState state;
    state.x = x;
    state.y = y;
    state.theta = heading;
    conf.config.initial_state = state;
}

// Points of a scan from its angles (radians); a full circle has no repeated end point. A step that is
// no positive number gives 0 points.
int pointCount(double maxAngle, double minAngle, double step) {
    // Written as a negation so that NaN is refused too.
    if (!(step > 0.0)) return 0;
    double const span = maxAngle - minAngle;
    double wrapped = span;
    // Brings the span into (-pi, pi] so that a full turn ends near 0; the truncation removes whole
    // turns at once and leaves the loops little to do.
    if (std::fabs(wrapped) > 2 * kPi) wrapped -= 2 * kPi * std::trunc(wrapped / (2 * kPi));
    while (wrapped > kPi) wrapped -= 2 * kPi;
    while (wrapped <= -kPi) wrapped += 2 * kPi;
    // The tolerance is needed because the degree factor is rounded and 360 degrees is not exactly
    // 2 pi. From -180 to 180 in steps of 1 gives 360 points; from -135 to 135 in steps of 0.5
    // gives 270 / 0.5 + 1 = 541, both ends included.
    double const n = std::fabs(wrapped) < 1e-8 ? span / step : span / step + 1;
    // Catches NaN and negative counts, and keeps the cast below within int, since an out-of-range
    // conversion is undefined.
    if (!(n >= 0.0) || n > INT_MAX) return 0;
    return static_cast<int>(n);
}

}  // namespace

// Touches the start state only for a pose of exactly three items; otherwise a state set before
// survives.
void to_simulator_conf(QMap<QString, QVariant> const& s, stSimulatorClientConf& conf) {
    comm::stCommConfig& c = conf.comm;
    c.host = stringOf(s, QStringLiteral("host"), std::string());
    QString portText;
    if (!scalarText(s, QStringLiteral("port"), portText)) {
        c.port = 8101;
    } else {
        bool ok = false;
        qlonglong const port = portText.toLongLong(&ok);
        // An absent port became 8101 above, but an unreadable or out-of-range one, such as 70000,
        // becomes 0 instead of wrapping in uint16_t.
        c.port = ok && port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    }
    c.protocol = intOf(s, QStringLiteral("protocol"), 0);
    c.mode = intOf(s, QStringLiteral("mode"), 0);
    c.pattern = intOf(s, QStringLiteral("pattern"), 0);
    c.type = intOf(s, QStringLiteral("type"), 0);
    c.publish_topic = stringOf(s, QStringLiteral("publish_topic"), "vosRobotData");
    // The default holds three topics in one text; a list the reader split at commas is brought
    // back to that form by stringOf.
    c.subscribe_topic = stringOf(s, QStringLiteral("subscribe_topic"), "vosMoveTask,vosControlTask,vosRelocate");
    if (s.contains(QStringLiteral("initial_pose"))) {
        QVariant const v = s.value(QStringLiteral("initial_pose"));
        QStringList const items = v.type() == QVariant::StringList || v.type() == QVariant::List
                                      ? v.toStringList()
                                      : v.toString().split(QLatin1Char(','));
        if (items.size() == 3)
            setInitialPose(conf, numberOrZero(items[0]), numberOrZero(items[1]), numberOrZero(items[2]));
    }
}

// Expects p with its defaults in place: timeout is written only when the key holds a readable
// integer.
void toDriverConfig(QMap<QString, QVariant> const& s, driver::tagRobotDriverParams& p) {
    p.baundRate = intOf(s, QStringLiteral("baundRate"), 115200);
    p.protocol = stringOf(s, QStringLiteral("protocol"), std::string());
    p.initParams = stringOf(s, QStringLiteral("initParams"), std::string());
    p.portName = stringOf(s, QStringLiteral("portName"), std::string());
    QString timeoutText;
    if (scalarText(s, QStringLiteral("timeout"), timeoutText)) {
        bool ok = false;
        int const t = timeoutText.toInt(&ok);
        if (ok) p.timeout = t;
    }
    // INT_MAX stands for a time-out that was not set. A main link without one gets 100, a
    // configured 250 stays, and links of other protocols keep INT_MAX.
    if (p.protocol == "main" && p.timeout == INT_MAX) p.timeout = 100;
}

// Succeeds with an empty list when there is no driver section; the flag tells warnForeignParsers
// that this parser ran.
bool ParseDriverConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    g_driverParsed = true;
    std::vector<driver::tagRobotDriverParams> links;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("Driver"), groups);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        driver::tagRobotDriverParams p;  // empty texts, no laser forwarding, largest time-out, 1.3 m
        toDriverConfig(it.value().toMap(), p);
        links.push_back(p);
    }
    out = links;
    return true;
}

// The scan angles and the heading are read in degrees and stored in radians; effectiveAngle is
// kept as read.
bool parse_sim_laser(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    g_laserParsed = true;
    std::vector<laser::tagRobotLasersParams> lidars;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("Laser"), groups);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        QMap<QString, QVariant> const s = it.value().toMap();
        laser::tagRobotLasersParams r;
        r.point_num = intOf(s, QStringLiteral("point_num"), 0);
        r.max_angle = doubleOf(s, QStringLiteral("max_angle"), 135) * kDegToRad;
        r.min_angle = doubleOf(s, QStringLiteral("min_angle"), -135) * kDegToRad;
        r.angle_step = doubleOf(s, QStringLiteral("angle_step"), 0.5) * kDegToRad;
        r.max_range = doubleOf(s, QStringLiteral("max_range"), 30.0);
        r.effectiveAngle = doubleOf(s, QStringLiteral("effectiveAngle"), 360.0);
        r.for_localization = boolOf(s, QStringLiteral("for_localization"), false);
        r.isMirror = boolOf(s, QStringLiteral("isMirror"), false);
        // A configured point count other than 0 is taken as it is; 0 or an absent key derives it
        // from the angles.
        if (r.point_num == 0) {
            r.point_num = pointCount(r.max_angle, r.min_angle, r.angle_step);
            if (r.point_num == 0) {
                log(common::warn, "SimulatorClient: [" + it.key().toStdString() +
                                      "] angle_step is no positive number; the lidar gets no points");
            }
        }
        r.laserName = stringOf(s, QStringLiteral("name"), std::string());
        r.laserPort = stringOf(s, QStringLiteral("port"), "None");
        QStringList const pose = joinedText(s.value(QStringLiteral("pose"))).split(QLatin1Char(' '));
        // The pose is one text with its heading in degrees: "0.3 0 90" gives 0.3, 0 and about
        // 1.5708. Fewer than three parts put the lidar at the origin.
        if (s.contains(QStringLiteral("pose")) && pose.size() >= 3) {
            r.laserPose = algo::orientedpoint<double, double>(numberOrZero(pose[0]), numberOrZero(pose[1]),
                                                              numberOrZero(pose[2]) * kDegToRad);
        } else {
            r.laserPose = algo::orientedpoint<double, double>(0.0, 0.0, 0.0);
        }
        r.laserLocation = intOf(s, QStringLiteral("location"), 0);
        // Needs an explicit port and a positive location; since location defaults to 0, a section
        // without it is left out.
        if (r.laserPort != "None" && r.laserLocation > 0) lidars.push_back(r);
    }
    out = lidars;
    return true;
}

// The order decides precedence: the pose of the section is stored first and an -initial_pose
// argument then replaces it. Lidars and links come from whichever parser is in force for their
// code.
bool parseSimulateWith(QMap<QString, QVariant> const& groups, QStringList const& arguments, VosVariant& out) {
    common::ConfigReader& reader = common::ConfigReader::instance();
    stSimulatorClientConf conf;
    stRobotConfig base;
    if (reader.getConfigByCode(QStringLiteral("Base"), base) == 0) conf.config.shape = base.shape;
    conf.comm.online_check_proto = "7";
    conf.comm.online_check_time = 30;
    conf.comm.sticky = true;
    std::vector<laser::tagRobotLasersParams> lidars;
    if (reader.getConfigByCode(QStringLiteral("Laser"), lidars) == 0) conf.config.lasers = lidars;
    to_simulator_conf(groups.value(QStringLiteral("Simulator")).toMap(), conf);
    std::vector<driver::tagRobotDriverParams> links;
    if (reader.getConfigByCode(QStringLiteral("Driver"), links) == 0) {
        for (driver::tagRobotDriverParams const& l : links) {
            // The first main link whose initParams contains "@0=" supplies the driver parameters;
            // without one they keep their default.
            if (l.protocol == "main" && l.initParams.find("@0=") != std::string::npos) {
                conf.config.driver_params = l.initParams;
                break;
            }
        }
    }
    double camera = 0.2;
    QString const poseOption = QStringLiteral("-initial_pose=");
    QString const cameraOption = QStringLiteral("-camera_r=");
    for (QString const& arg : arguments) {
        if (arg.startsWith(poseOption)) {
            // Three numbers are required, as in -initial_pose=1,2,0; another count leaves the
            // earlier pose. Of repeated options the last one with three items wins.
            QStringList const items = arg.mid(poseOption.size()).split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (items.size() == 3)
                setInitialPose(conf, numberOrZero(items[0]), numberOrZero(items[1]), numberOrZero(items[2]));
        } else if (arg.startsWith(cameraOption)) {
            camera = numberOrZero(arg.mid(cameraOption.size()));
        }
    }
    std::cout << "camera_r " << camera << std::endl;
    // One camera is added in each case, with 0.2 when the option is absent and 0 when its value is
    // unreadable.
    conf.config.cameras.push_back({camera, 0.0, 0.0});
    out = conf;
    return true;
}

bool parseSimulate(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    // QCoreApplication::arguments() needs an application object; without one the list is empty and
    // the configuration alone decides.
    QStringList const arguments =
        QCoreApplication::instance() != nullptr ? QCoreApplication::arguments() : QStringList();
    return parseSimulateWith(groups, arguments, out);
}

SimulatorClient::SimulatorClient(QString const& name) : framework::ModuleImpl(name) {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("Driver"), &ParseDriverConfig);
    reader.registerParser(name, &parseSimulate);
    reader.registerParser(QStringLiteral("Laser"), &parse_sim_laser);
}

SimulatorClient::~SimulatorClient() = default;

framework::ModuleImpl* SimulatorClient::create_impl(QString const& name) { return new SimulatorClient(name); }

void SimulatorClient::warnForeignParsers() {
    // The own record reads both codes through the registry: a code that did not reach its simulation
    // parser was parsed by the lidar or driver module, which registered first.
    for (auto const& [parsed, warned, code] :
         {std::tuple<std::atomic<bool>*, std::atomic<bool>*, char const*>{&g_laserParsed, &g_laserWarned, "Laser"},
          {&g_driverParsed, &g_driverWarned, "Driver"}}) {
        // The exchange runs only for a code whose simulation parser did not run, and its old value
        // makes later calls skip, so a code is warned about at most once per process.
        if (parsed->load() || warned->exchange(true)) continue;
        log(common::warn, std::string("SimulatorClient: another module's parser of the configuration code ") + code +
                              " is in force; the simulation takes its records from it");
    }
}

int SimulatorClient::initialize() {
    stSimulatorClientConf conf;
    // A failed read keeps the previous m_conf, and the calls below still go out with it.
    if (common::ConfigReader::instance().getConfigByCode(name(), conf) == 0) m_conf = conf;
    // Has to follow the read above, which is what runs the parsers and sets their flags.
    warnForeignParsers();
    std::vector<comm::stCommConfig> const nodes{m_conf.comm};
    // The connection is announced before the simulation record, and the start state goes last,
    // under the interface name that DefaultTask registers for update_initial_pose.
    framework::ModuleImpl::call(YQ_SENDER, std::string("create_nodes"), nodes);
    framework::ModuleImpl::call(YQ_SENDER, std::string("simulator_configs"), m_conf.config);
    framework::ModuleImpl::call(YQ_SENDER, std::string("initial_pose"), m_conf.config.initial_state);
    return 0;
}

}  // namespace simulator
