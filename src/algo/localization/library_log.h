#pragma once
// The library-wide log sink through which the free utility functions of the localization filters log
// (the scan-variety decision, for example). Every laser odometry installs its own bundle here when it
// is constructed; until then the sink is empty and logging through it does nothing.
//
// Threading: installing and logging take one mutex, so a bundle replaced on one thread while another
// thread logs is never seen half-copied. The sink's log callback runs with that mutex held; it must
// not install a bundle itself.

#include <string>

#include "algo/foundation/algo_namespace.h"
#include "algo/localization/common_log_functions.h"

YQ_ALGO_BEGIN

// Replaces the library-wide bundle by a copy of `functions`.
void setCommonLogFunctions(common::CommonLogFunctions const& functions);
// A copy of the library-wide bundle (empty until one was installed).
common::CommonLogFunctions getCommonLogFunctions();
// Logs one message through the library-wide bundle, with its name as category; nothing without a sink.
void logCommon(common::LogLevel level, std::string const& text);

YQ_ALGO_END
