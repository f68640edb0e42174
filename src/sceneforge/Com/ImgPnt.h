#pragma once
// An image point of the utility library Com: a position, an identifier and a value.
//
// A plain value; any thread.

#include <iosfwd>

#include <Eigen/Core>

namespace Com {

class ImgPnt {
public:
    ImgPnt(double x, double y, double value, int id);

    Eigen::Vector2d pnt;
    int id;
    double value;
};

// Switches the stream to fixed-point with 3 decimals (kept after the call), then writes
// "P(" id ")[" x "," y "]{" value "}" with x and y truncated toward zero: ImgPnt(12.7, −3.9, 0.5, 7)
// prints P(7)[12,-3]{0.500}.
std::ostream& operator<<(std::ostream& os, ImgPnt const& point);

}  // namespace Com
