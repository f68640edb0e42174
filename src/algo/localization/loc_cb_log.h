#pragma once
// The localization module's callback bundle (common::CommonCbFunctions) as the log bundle that the
// shared localization stages take (common::CommonLogFunctions): same category, same sink and clock.
// Module-only.

#include "algo/localization/common_log_functions.h"
#include "yqCommon/CommonCbFunctions.h"

namespace algo {

common::CommonLogFunctions toLogFunctions(common::CommonCbFunctions const& cb);

}  // namespace algo
