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
