#pragma once
// The estimator's JSON documents (private to the estimator's source files): the tag map and the pose
// log of the run being built, both ordered (members keep their insertion order).

#include <nlohmann/json.hpp>

#include "yqPinpoint/PinpointEstimator.h"

namespace QR_POSE {

struct PinpointEstimator::QrMap {
    nlohmann::ordered_json document;
};

struct PinpointEstimator::PoseData {
    nlohmann::ordered_json document;  // "camera" and "poses" of the pose log last read
};

}  // namespace QR_POSE
