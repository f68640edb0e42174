#pragma once
// Processor features found at run time, for the loops that have a wider path beside the SSE2 one.

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

// Whether the processor runs AVX2 (asked once). Code compiled for AVX2 with
// __attribute__((target("avx2"))) runs only where this holds.
inline bool cpuHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    static bool const has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

YQ_ALGO_END
