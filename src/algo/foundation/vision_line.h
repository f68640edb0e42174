#pragma once
// A line seen by the camera or stored in a vision map: two end points (metres; vehicle frame for an
// observed line, map frame for a map line) and a type code that tells kinds of map lines apart.

namespace algo {

struct VisionLine {
    double x1{0.0};
    double y1{0.0};
    double x2{0.0};
    double y2{0.0};
    int line_code{14};
};

}  // namespace algo
