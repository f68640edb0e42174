#pragma once
// algo::SteeringWheel: the values of one steering wheel as the bus name "steering_wheel_speed" carries
// them (a std::map from the wheel number). The robot application passes them on unchanged.

#include "algo/foundation/utils.h"

namespace algo {

struct SteeringWheel {
    double value1{0.0};
    double value2{0.0};
    double value3{0.0};
    point<double> pose;  // the wheel's position on the vehicle
};

}  // namespace algo
