#pragma once
// A console reporter that also keeps the real time of every benchmark's iteration run, in nanoseconds per
// iteration, by function name, so that a program can print its ratios against the peer it runs beside in
// Finalize().

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchtools {

class RealTimeRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            times_[r.run_name.function_name] =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        }
    }

protected:
    std::map<std::string, double> times_;
};

}  // namespace benchtools
