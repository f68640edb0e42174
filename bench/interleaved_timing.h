#pragma once
// Side-by-side timing for the ratio summaries the benchmark programs print after their runs: the
// functions take turns sample by sample, so load on the machine falls on every side alike, and the
// median of each side's samples is compared.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace benchkit {

// Median nanoseconds per call of each function over `runs` samples; each sample times `repeats`
// calls in a row (many for calls of a few nanoseconds, one for calls of milliseconds).
inline std::vector<double> interleavedMedianNs(std::vector<std::function<void()>> const& fs, int runs,
                                               int repeats = 1) {
    std::vector<std::vector<double>> t(fs.size());
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < fs.size(); ++i) {
            auto const t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < repeats; ++k) fs[i]();
            t[i].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                           repeats);
        }
    }
    std::vector<double> out;
    for (auto& v : t) {
        std::sort(v.begin(), v.end());
        out.push_back(v[v.size() / 2]);
    }
    return out;
}

}  // namespace benchkit
