#pragma once
// Functions of the test program that are compiled against the SDK build of the foundation.

#include <string>
#include <vector>

namespace foundation_test {

// Streams a robot state built with sdk::algo types.
std::string sdkStreamState(double x, double y, double theta);
// Address of sdk::algo::operator<<(std::ostream&, RobotState const&).
void const* sdkStreamOperatorAddress();
// sdk::algo::dirFiles of a folder with an empty extension.
std::vector<std::string> sdkDirFilesWithoutExtension(std::string const& folder);

}  // namespace foundation_test
