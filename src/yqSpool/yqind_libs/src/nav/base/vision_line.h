#pragma once
// A line the camera recognises: start and end (metres; robot frame for an observed line, map frame for
// a map line) and a colour code that tells kinds of map lines apart (the debug views colour codes 14
// and 10 apart from the rest). Plain value; readers copy it whole.

namespace yqind_libs {

struct VisionLine {
    double x1{0.0};
    double y1{0.0};
    double x2{0.0};
    double y2{0.0};
    int type{0};
    // Carried along with the line and not read by the library's base.
    int extra{0};
};

}  // namespace yqind_libs
