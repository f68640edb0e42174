#pragma once
// algo::Pose3D: one named entry of a visual map: seven numbers carried in file order (their meaning
// belongs to the visual localization that uses them) and a 4 x 4 transform, the identity when read
// from a file.

#include <array>

namespace algo {

struct Pose3D {
    std::array<double, 7> values{};
    std::array<double, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

}  // namespace algo
