#pragma once
// A single-slot hand-over buffer: a producer thread stores the newest value, a consumer takes it
// together with whether it is new since the last take.
//
// Threading: set and getAndClear may be called from any threads; one mutex guards the value and the
// flag, and every copy is made under it.

#include <mutex>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

template <typename T>
class AtomDataBufferRW {
public:
    // Stores a copy and marks it new.
    void set(T const& v) {
        std::lock_guard<std::mutex> lock(mutex_);
        value = v;
        updated = true;
    }
    // Copies the stored value to `out` (always, also when stale) and returns whether it was new; the
    // mark is cleared.
    bool getAndClear(T& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        out = value;
        bool const was = updated;
        updated = false;
        return was;
    }

private:
    T value{};
    bool updated{false};
    std::mutex mutex_;
};

YQ_ALGO_END
