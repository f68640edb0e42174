#pragma once
// Functions of the test program that are compiled against the SDK build of the foundation.

#include <string>

namespace foundation_test {

// Streams a robot state built with sdk::algo types.
std::string sdkStreamState(double x, double y, double theta);
// Address of sdk::algo::operator<<(std::ostream&, RobotState const&).
void const* sdkStreamOperatorAddress();

}  // namespace foundation_test
