/*
 * Builds the robot-wide record in layers. The section "Robot" fills the single values first, then
 * non-empty command-line values replace two of them, and last the numbered section families fill
 * the maps. parseBaseConfig only fetches the "Args" record; baseConfigFrom works from its
 * arguments alone. The small readers above it turn blank-separated text into shapes, pairs and
 * points.
 */
#include "yqCommon/config/RobotConfig.h"

#include <QStringList>

#include <algorithm>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/ArgsConf.h"
#include "yqCommon/config/MemberReader.h"

namespace {

QStringList blankPieces(QString const& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Fills shape slot by slot from the pieces (wrapping after slot 14).
void fillShape(algo::RobotShapeRect& shape, QStringList const& pieces) {
    for (QString const& piece : pieces) {
        // A piece that is not a number becomes 0 but still takes its slot, so the numbers after it
        // keep their places.
        shape.fill(piece.toDouble());
    }
}

using config_detail::text;

void readSwitch(QVariantMap const& section, char const* key, bool& field) {
    // The field's current value is the fallback, so an absent key keeps the record's default
    // (need_map stays true). For text, Qt takes empty, "0" and "false" as false and anything else
    // as true, even "no".
    field = section.value(QString::fromLatin1(key), field).toBool();
}

// One piece sets both values; two pieces set one each; any other count (two blanks in a row give an
// empty piece) leaves the pair alone.
void readPair(QVariantMap const& section, char const* key, std::pair<double, double>& pair) {
    // An absent key splits into one empty piece and so sets both values to 0. "0.1" gives (0.1,
    // 0.1) and "0.1 0.2" gives (0.1, 0.2).
    QStringList const pieces = section.value(QString::fromLatin1(key)).toString().split(QLatin1Char(' '));
    if (pieces.size() == 1) {
        pair.first = pair.second = pieces[0].toDouble();
    } else if (pieces.size() == 2) {
        pair.first = pieces[0].toDouble();
        pair.second = pieces[1].toDouble();
    }
}

// The numbers N of the sections "<family>N", ascending; sections whose rest is not a number are skipped.
std::vector<int> familyNumbers(QString const& family, QMap<QString, QVariant> const& groups) {
    std::vector<int> numbers;
    QMap<QString, QVariant> const entries = common::getConfigs(family, groups);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QString rest = it.key();
        rest.remove(family);
        bool ok = false;
        int const n = rest.toInt(&ok, 10);
        if (ok) numbers.push_back(n);
    }
    // The map is ordered by text, which puts "Shelf10" before "Shelf2"; sorting the numbers
    // restores 2, 10.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

template <typename Fill>
void readFamily(QString const& family, char const* key, QMap<QString, QVariant> const& groups, Fill fill) {
    for (int n : familyNumbers(family, groups)) {
        // The name is rebuilt from the number, so a section "Shelf07" yields 7 and is looked up as
        // "Shelf7"; without a section of that name it is skipped.
        auto const found = groups.constFind(family + QString::number(n));
        if (found == groups.cend()) continue;
        fill(n, blankPieces(found.value().toMap().value(QString::fromLatin1(key)).toString()));
    }
}

}  // namespace

stRobotConfig baseConfigFrom(QMap<QString, QVariant> const& groups, stArgsConf const& args, bool readReportMac) {
    stRobotConfig config;
    // Without a section "Robot" this map is empty and the reads below fall back to their defaults.
    QVariantMap const robot = common::getConfigs(QStringLiteral("Robot"), groups).value(QStringLiteral("Robot")).toMap();

    QStringList const shapePieces = blankPieces(robot.value(QStringLiteral("shape")).toString());
    if (!shapePieces.isEmpty()) {
        fillShape(config.shape, shapePieces);
        // Rewinds the fill position, which the copy into filter_shape below then carries as well.
        config.shape.fill_index = 0;
    }
    QStringList const filterPieces = blankPieces(robot.value(QStringLiteral("filter_shape")).toString());
    if (filterPieces.isEmpty()) {
        config.filter_shape = config.shape;
    } else {
        fillShape(config.filter_shape, filterPieces);
        config.filter_shape.fill_index = 0;
    }

    config.map_path = text(robot, "map_path");
    readSwitch(robot, "map_hot_update", config.map_hot_update);
    readSwitch(robot, "charge_reset_motor", config.charge_reset_motor);
    readSwitch(robot, "need_map", config.need_map);
    if (readReportMac) readSwitch(robot, "report_mac", config.report_mac);
    config.uuid = text(robot, "uuid");
    config.robot_type = text(robot, "robot_type");
    config.material_status = robot.value(QStringLiteral("material_status"), 0).toInt();
    config.material_direction = robot.value(QStringLiteral("material_direction"), 0).toInt();
    config.shelf_info = text(robot, "shelf_info");
    readSwitch(robot, "auto_switch_map", config.auto_switch_map);
    config.log_config_path = text(robot, "log_config_path");
    bool budgetIsNumber = false;
    int const budget = robot.value(QStringLiteral("map_memory_mb")).toString().trimmed().toInt(&budgetIsNumber);
    // Text such as "0", "-5" or "512MB" fails this test and leaves the default; " 512 " gives 512.
    if (budgetIsNumber && budget > 0) config.map_memory_mb = budget;

    readPair(robot, "enhance_front_back", config.enhance_front_back);
    readPair(robot, "enhance_left_right", config.enhance_left_right);
    readPair(robot, "empty_enhance_front_back", config.empty_enhance_front_back);
    readPair(robot, "empty_enhance_left_right", config.empty_enhance_left_right);

    // Must come after the section is read, or the file's values would overwrite the command
    // line's.
    if (!args.uuid.empty()) config.uuid = args.uuid;
    if (!args.log_params_path.empty()) config.log_config_path = args.log_params_path;

    auto shapeFamily = [](std::map<int, algo::RobotShapeRect>& target) {
        return [&target](int n, QStringList const& pieces) {
            // A section without pieces makes no entry, so its number stays absent from the map
            // instead of mapping to a default shape.
            if (pieces.isEmpty()) return;
            algo::RobotShapeRect shape;
            fillShape(shape, pieces);
            target.emplace(n, shape);
        };
    };
    readFamily(QStringLiteral("Shelf"), "shelf", groups, shapeFamily(config.shelf));
    readFamily(QStringLiteral("FilterShelf"), "filter", groups, shapeFamily(config.filter));
    readFamily(QStringLiteral("RobotType"), "robot_points", groups, [&config](int n, QStringList const& pieces) {
        if (pieces.size() < 2) return;
        algo::RobotShapePoints shape;
        // Pieces are taken as x, y pairs and an odd last one is dropped: "1 2 3" gives the single
        // point (1, 2).
        for (int i = 0; i + 1 < pieces.size(); i += 2) {
            shape.points.emplace_back(pieces[i].toDouble(), pieces[i + 1].toDouble());
        }
        config.robot_points.emplace(n, shape);
    });
    return config;
}

bool parseBaseConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    stArgsConf args;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Args"), args);
    out = baseConfigFrom(groups, args);
    return true;
}
