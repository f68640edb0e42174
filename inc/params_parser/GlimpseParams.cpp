/*
 * Turns one configuration section into a camera settings record, splitting each list setting into
 * words and wrapping the finished record in a variant.
 */
#include "params_parser/GlimpseParams.h"

#include "algo/foundation/angle_units.h"
#include "params_parser/ParserText.h"
#include "yqCommon/CopyValue.h"
#include "yqCommon/VosVariant.h"

namespace {

void appendNumbers(QVariant const& value, std::vector<double>& list) {
    for (QString const& word : params_parser::wordsOf(value)) list.push_back(word.toDouble());
}

}  // namespace

void toGlimpseConfig(QMap<QString, QVariant> const& section, visRobotLocalizationParams& params) {
    common::CopyValue(params.location, section.value(QStringLiteral("location")), 0);
    common::CopyValue(params.carry_height_diff, section.value(QStringLiteral("carry_height_diff")), 0.0);
    appendNumbers(section.value(QStringLiteral("internal_params")), params.internal_params);
    appendNumbers(section.value(QStringLiteral("distort_params")), params.distort_params);
    appendNumbers(section.value(QStringLiteral("external_params")), params.external_params);
    // Entries 0 to 2 stay as written; "1 2 3 90 0 0" turns the fourth into about 1.5708. The loop
    // covers the whole list, not just the new words, so external_params must be empty on entry.
    if (params.external_params.size() > 3) {
        for (std::size_t i = 3; i < params.external_params.size(); ++i) {
            params.external_params[i] *= algo::kDegToRad;
        }
    }
}

bool parserGlimpseConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out) {
    (void)code;
    // A fresh record, because toGlimpseConfig appends to the lists.
    visRobotLocalizationParams params;
    toGlimpseConfig(config.value(QStringLiteral("Glimpse")).toMap(), params);
    out = VosVariant(params);
    return true;
}
