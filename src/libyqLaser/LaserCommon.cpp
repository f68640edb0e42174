/*
 * Looks up a mounting code in an eight-entry table; code 10 reads entry 1, 180 degrees.
 */
#include "libyqLaser/LaserCommon.h"

namespace laser {

double Loaction2Angle(int code) {
    static double const kAngles[8] = {0, 180, 90, 45, 135, -90, -45, -135};
    if (code >= 1 && code <= 8) return kAngles[code - 1];
    if (code >= 9 && code <= 16) return kAngles[code - 9];
    return 0;
}

}  // namespace laser
