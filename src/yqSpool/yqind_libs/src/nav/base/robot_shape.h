#pragma once
// The navigation library's footprint rectangle about the robot's rotation centre (x forward, y to the
// left, metres). Sixteen doubles in a fixed order; the library reads only `left`, `right`, `front`,
// `back` and `radius`, the other slots are carried along for the owner. A plain value.

namespace yqind_libs {

struct RobotShapeRect {
    double value1{0.0};
    double value2{0.0};
    double value3{0.0};
    double left{0.0};   // rotation centre to the left side (>= 0)
    double right{0.0};  // to the right side (>= 0)
    double front{0.0};  // to the front side (>= 0)
    double back{0.0};   // to the back side (>= 0)
    double value8{0.0};
    double value9{0.0};
    double value10{0.0};
    double value11{0.0};
    double value12{0.0};
    double value13{0.0};
    double value14{0.0};
    double value15{0.0};
    double radius{0.0};  // circle swept when turning on the spot

    // True when (x, y) lies strictly inside: -back < x < front and -right < y < left.
    bool contains(double x, double y) const { return -back < x && x < front && -right < y && y < left; }
};

}  // namespace yqind_libs
