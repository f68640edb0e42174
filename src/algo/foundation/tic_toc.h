#pragma once
// The process-wide named stopwatches (tic/toc), on their own: a unit that only times a section for
// its debug output includes this, not timer.h, which brings Boost's time and thread headers. The
// stopwatches themselves, their table and its lock are declared in timer.h.
//
// Threading: tic, toc and tictoc may be called from any thread (see timer.h).

#include <string>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

// Starts (or restarts) the named stopwatch, creating it when new.
void tic(std::string const& name);
// Stops the named stopwatch and returns its time in the unit (1 s, 2 ms, 3 us; any other unit gives 0
// and "s"); prints "name:value unit" when `print`. An unknown name prints "Toc 'name' failed, use tic
// first." (always) and returns the largest double. The entry keeps its start, so a later toc measures
// again from the same tic.
double toc(std::string const& name, int unit = 2, bool print = true);
// First call starts the named stopwatch; the second prints "name: <ms>ms" and removes it.
void tictoc(std::string const& name);

YQ_ALGO_END
