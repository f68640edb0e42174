#pragma once
// Named poses of the simulator's side files (namespace simulator, beside the link's records).

#include <string>

namespace simulator {

// One named pose of a map's QR-info file: metres and radians.
struct PointWithName {
    double x{0.0};
    double y{0.0};
    double heading{0.0};
    std::string name;
};

}  // namespace simulator
