#pragma once
// The algorithm foundation is compiled twice from one source: as namespace algo for the modules and
// tools, and as namespace sdk::algo inside the localization SDK (built with YQ_ALGO_IN_SDK), so that a
// host that loads both holds two distinct sets of symbols. Every foundation file opens its namespace
// with YQ_ALGO_BEGIN and closes it with YQ_ALGO_END.

#if defined(YQ_ALGO_IN_SDK)
#define YQ_ALGO_BEGIN \
    namespace sdk {   \
    namespace algo {
#define YQ_ALGO_END \
    }               \
    }
#else
#define YQ_ALGO_BEGIN namespace algo {
#define YQ_ALGO_END }
#endif

// The SDK's Monte-Carlo localization and laser odometry (and their frame records) are also compiled for
// the localization module, whose own variants of these classes carry the same names in namespace algo.
// Their files open YQ_ALGO_FILTER_BEGIN instead: sdk::algo in the SDK build as before, algo::shared in
// the module build, where the variants wrap them.
#if defined(YQ_ALGO_IN_SDK)
#define YQ_ALGO_FILTER_BEGIN YQ_ALGO_BEGIN
#define YQ_ALGO_FILTER_END YQ_ALGO_END
#else
#define YQ_ALGO_FILTER_BEGIN \
    namespace algo {         \
    namespace shared {
#define YQ_ALGO_FILTER_END \
    }                      \
    }
#endif
