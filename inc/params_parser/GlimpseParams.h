#pragma once
// visRobotLocalizationParams: the camera settings of visual localization, read from the configuration
// section "Glimpse" by parserGlimpseConfig (registered by the SDK-backed localization module for the
// code "Glimpse"). From the fourth entry on, external_params holds angles: written in degrees, held in
// radians (multiplied by 0.017453292519943). A plain value; copies own their lists.

#include <QMap>
#include <QString>
#include <QVariant>

#include <vector>

class VosVariant;

struct visRobotLocalizationParams {
    int location{0};
    std::vector<double> external_params;
    std::vector<double> internal_params;
    std::vector<double> distort_params;
    double carry_height_diff{0.0};
    double reserved_value{0.0};  // set by no key
};

// Stores a new record read from the section "Glimpse" of `config` in `out`; always true (a missing
// section or key gives the defaults).
bool parserGlimpseConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out);

// Reads "location", "carry_height_diff", "internal_params", "distort_params" and "external_params" of
// one section into params; the lists are appended to. A list word that is no number gives 0.0.
void toGlimpseConfig(QMap<QString, QVariant> const& section, visRobotLocalizationParams& params);
