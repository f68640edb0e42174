#include "sceneforge/Com/ImgPnt.h"

#include <cmath>
#include <ios>
#include <ostream>

namespace Com {
namespace {

// x truncated toward zero and written as an integer; a value no integer holds (NaN, huge) as it is.
void comWriteTruncated(std::ostream& os, double x) {
    if (std::isfinite(x) && std::fabs(x) < 9.0e18) {
        os << static_cast<long long>(x);
    } else {
        os << x;
    }
}

}  // namespace

ImgPnt::ImgPnt(double x, double y, double value_, int id_) : pnt(x, y), id(id_), value(value_) {}

std::ostream& operator<<(std::ostream& os, ImgPnt const& point) {
    os.setf(std::ios::fixed);
    os.precision(3);
    os << "P(" << point.id << ")[";
    comWriteTruncated(os, point.pnt.x());
    os << ",";
    comWriteTruncated(os, point.pnt.y());
    return os << "]{" << point.value << "}";
}

}  // namespace Com
