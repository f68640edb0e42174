// Compiled with YQ_ALGO_IN_SDK: sees the foundation as the localization SDK does (namespace sdk::algo).
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/utils.h"

#include "sdk_variant_probe.h"

#include <sstream>

namespace foundation_test {

static_assert(sizeof(sdk::algo::RobotState) > 0, "the SDK build lives in namespace sdk::algo");

std::string sdkStreamState(double x, double y, double theta)
{
    sdk::algo::RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    std::ostringstream os;
    os << s;
    return os.str();
}

void const* sdkStreamOperatorAddress()
{
    // The typed pointer selects the RobotState overload from the overload set; without that type
    // the address would be ambiguous.
    std::ostream& (*op)(std::ostream&, sdk::algo::RobotState const&) = &sdk::algo::operator<<;
    // Turning a function pointer into an object pointer is only conditionally supported in C++,
    // but POSIX platforms allow it.
    return reinterpret_cast<void const*>(op);
}

std::vector<std::string> sdkDirFilesWithoutExtension(std::string const& folder)
{
    return sdk::algo::dirFiles(folder, "", true);
}

}  // namespace foundation_test
