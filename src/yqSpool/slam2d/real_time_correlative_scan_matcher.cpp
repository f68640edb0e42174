// Exhaustive correlative scan matching in a window around the prediction.
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SLAM2D_REAL_TIME_SCORES_AVX2 1
#endif

#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"

namespace slam2d {

namespace {

#if defined(SLAM2D_REAL_TIME_SCORES_AVX2)
// The probability of a cell value as the table holds it, in the steps that build the table: the value
// without its update marker, 0 (unknown) giving 1 - the maximum cost, any other u giving
// 1 - fma(u, scale, lower - scale).
struct ProbabilityOfValue {
    float scale;
    float shifted;
    float unknown;
};

ProbabilityOfValue MakeProbabilityOfValue() {
    float const scale = (kMaxCorrespondenceCost - kMinCorrespondenceCost) / 32766.f;
    return ProbabilityOfValue{scale, kMinCorrespondenceCost - scale, 1.f - kMaxCorrespondenceCost};
}

// The probabilities of the eight cells from `cells` on, by the formula of `f` held in registers.
struct EightProbabilities {
    __m256 scale, shifted, unknown, one;
    __m128i value_bits;
};
__attribute__((target("avx2,fma"), always_inline)) inline EightProbabilities LoadEightProbabilities(
    ProbabilityOfValue const& f) {
    return EightProbabilities{_mm256_set1_ps(f.scale), _mm256_set1_ps(f.shifted), _mm256_set1_ps(f.unknown),
                              _mm256_set1_ps(1.f), _mm_set1_epi16(0x7fff)};
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256 ProbabilitiesOfEight(EightProbabilities const& f,
                                                                                      uint16_t const* cells) {
    __m128i const values = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(cells)), f.value_bits);
    __m256i const u = _mm256_cvtepu16_epi32(values);
    __m256 const cost = _mm256_fmadd_ps(_mm256_cvtepi32_ps(u), f.scale, f.shifted);
    __m256 const is_unknown = _mm256_castsi256_ps(_mm256_cmpeq_epi32(u, _mm256_setzero_si256()));
    return _mm256_blendv_ps(_mm256_sub_ps(f.one, cost), f.unknown, is_unknown);
}

// The sums of SumNextCells<8> with the probabilities worked out eight at a time instead of looked up:
// each lane adds its cell's probability at every offset in the order of `flat`, from 0, as the scalar
// sums do, so every sum is the same float. Only used where the formula gives every table entry (below).
__attribute__((target("avx2,fma"))) void SumEightNextCells(uint16_t const* base, std::vector<ptrdiff_t> const& flat,
                                                           ProbabilityOfValue const& f, float* sum) {
    EightProbabilities const p = LoadEightProbabilities(f);
    __m256 s = _mm256_setzero_ps();
    for (ptrdiff_t const o : flat) s = _mm256_add_ps(s, ProbabilitiesOfEight(p, base + o));
    _mm256_storeu_ps(sum, s);
}

// SumEightNextCells for two rows of eight candidates at once, the second row `row` cells after the
// first: two independent chains of sums, each lane in the order of `flat` as above (the same floats).
__attribute__((target("avx2,fma"))) void SumEightNextCellsOfTwoRows(uint16_t const* base, ptrdiff_t row,
                                                                    std::vector<ptrdiff_t> const& flat,
                                                                    ProbabilityOfValue const& f, float* sum,
                                                                    float* next_sum) {
    EightProbabilities const p = LoadEightProbabilities(f);
    __m256 s = _mm256_setzero_ps();
    __m256 t = _mm256_setzero_ps();
    for (ptrdiff_t const o : flat) {
        s = _mm256_add_ps(s, ProbabilitiesOfEight(p, base + o));
        t = _mm256_add_ps(t, ProbabilitiesOfEight(p, base + o + row));
    }
    _mm256_storeu_ps(sum, s);
    _mm256_storeu_ps(next_sum, t);
}

// SumEightNextCells for eight candidates that may reach past the grid: the cells of candidate j of a
// scan cell c lie at (c.x + x_offset + j, c.y + y_offset). A cell outside the limits adds
// kMinProbability, as GetProbability reads it; the sums run in the order of `scan`, from 0, as
// ComputeCandidateScore sums, so every sum is its float.
__attribute__((target("avx2,fma"))) void SumEightNextCellsChecked(uint16_t const* cells, CellLimits const& limits,
                                                                  DiscretizedScan const& scan, int32_t x_offset,
                                                                  int32_t y_offset, ProbabilityOfValue const& f,
                                                                  float* sum) {
    __m256 const scale = _mm256_set1_ps(f.scale);
    __m256 const shifted = _mm256_set1_ps(f.shifted);
    __m256 const unknown = _mm256_set1_ps(f.unknown);
    __m256 const outside = _mm256_set1_ps(kMinProbability);
    __m256 const one = _mm256_set1_ps(1.f);
    __m128i const value_bits = _mm_set1_epi16(0x7fff);
    __m256i const lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t const nx = limits.num_x_cells;
    int32_t const ny = limits.num_y_cells;
    __m256 s = _mm256_setzero_ps();
    for (CellIndex const& c : scan) {
        int32_t const x = c.x + x_offset;
        int32_t const y = c.y + y_offset;
        bool const row_inside = y >= 0 && y < ny;
        __m128i values;
        __m256 in_grid;
        if (row_inside && x >= 0 && x <= nx - 8) {
            values = _mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + x + static_cast<ptrdiff_t>(y) * nx));
            in_grid = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        } else {
            // Lane j is on the grid when its row is and 0 <= x + j < nx; the others read nothing.
            alignas(16) uint16_t read[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            if (row_inside) {
                for (int32_t j = 0; j < 8; ++j) {
                    if (x + j >= 0 && x + j < nx) read[j] = cells[x + j + static_cast<ptrdiff_t>(y) * nx];
                }
            }
            values = _mm_load_si128(reinterpret_cast<__m128i const*>(read));
            __m256i const lane_x = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
            __m256i const from_left = _mm256_cmpgt_epi32(lane_x, _mm256_set1_epi32(-1));
            __m256i const from_right = _mm256_cmpgt_epi32(_mm256_set1_epi32(nx), lane_x);
            __m256i const row = _mm256_set1_epi32(row_inside ? -1 : 0);
            in_grid = _mm256_castsi256_ps(_mm256_and_si256(row, _mm256_and_si256(from_left, from_right)));
        }
        __m256i const u = _mm256_cvtepu16_epi32(_mm_and_si128(values, value_bits));
        __m256 const cost = _mm256_fmadd_ps(_mm256_cvtepi32_ps(u), scale, shifted);
        __m256 const is_unknown = _mm256_castsi256_ps(_mm256_cmpeq_epi32(u, _mm256_setzero_si256()));
        __m256 const inside_probability = _mm256_blendv_ps(_mm256_sub_ps(one, cost), unknown, is_unknown);
        s = _mm256_add_ps(s, _mm256_blendv_ps(outside, inside_probability, in_grid));
    }
    _mm256_storeu_ps(sum, s);
}

// Whether the processor has AVX2 and FMA and the formula gives every entry of `table` bit for bit.
bool CanWorkOutEight(std::vector<float> const& table) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
    ProbabilityOfValue const f = MakeProbabilityOfValue();
    for (size_t v = 0; v < table.size(); ++v) {
        unsigned const u = static_cast<unsigned>(v) & 0x7fffu;
        float const p = u == 0 ? f.unknown : 1.f - std::fma(static_cast<float>(u), f.scale, f.shifted);
        uint32_t a = 0, b = 0;
        std::memcpy(&a, &p, sizeof(a));
        std::memcpy(&b, &table[v], sizeof(b));
        if (a != b) return false;
    }
    return true;
}
#endif

float ComputeCandidateScore(ProbabilityGrid const& grid, DiscretizedScan const& scan, int32_t x_offset,
                            int32_t y_offset) {
    float candidate_score = 0.f;
    for (CellIndex const& c : scan) {
        candidate_score += grid.GetProbability(CellIndex(c.x + x_offset, c.y + y_offset));
    }
    candidate_score /= static_cast<float>(scan.size());
    if (!(candidate_score > 0.f)) LogUtils::Log(LOG_LEVEL_FATAL, "candidate_score > 0.f");
    return candidate_score;
}

// For each of the N cells next to each other from `base`: the sum, in single precision and in the
// order of `flat`, of the table's probability of the cell value at every offset of `flat`.
template <size_t N>
void SumNextCells(uint16_t const* base, std::vector<ptrdiff_t> const& flat, float const* table, float* sum) {
    float s[N];
    for (size_t j = 0; j < N; ++j) s[j] = 0.f;
    for (ptrdiff_t const o : flat) {
        uint16_t const* const p = base + o;
        for (size_t j = 0; j < N; ++j) s[j] += table[p[j]];
    }
    for (size_t j = 0; j < N; ++j) sum[j] = s[j];
}

}  // namespace

RealTimeCorrelativeScanMatcher::RealTimeCorrelativeScanMatcher(
    RealTimeCorrelativeScanMatcherParams const& params)
    : params_(params) {}

std::vector<Candidate> RealTimeCorrelativeScanMatcher::GenerateExhaustiveSearchCandidates(
    SearchParameters const& sp) const {
    int64_t num_candidates = 0;
    for (int32_t s = 0; s < sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        num_candidates += static_cast<int64_t>(b.max_x - b.min_x + 1) * (b.max_y - b.min_y + 1);
    }
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<size_t>(std::max<int64_t>(num_candidates, 0)));
    for (int32_t s = 0; s < sp.num_scans; ++s) {
        auto const& b = sp.linear_bounds[s];
        for (int32_t x = b.min_x; x <= b.max_x; ++x) {
            for (int32_t y = b.min_y; y <= b.max_y; ++y) {
                candidates.emplace_back(s, x, y, sp);
            }
        }
    }
    if (!(static_cast<int64_t>(candidates.size()) == num_candidates)) {
        LogUtils::Log(LOG_LEVEL_FATAL, "candidates.size() == num_candidates");
    }
    return candidates;
}

void RealTimeCorrelativeScanMatcher::ScoreCandidates(Grid const& grid,
                                                     std::vector<DiscretizedScan> const& discretized_scans,
                                                     SearchParameters const& search_parameters,
                                                     std::vector<Candidate>* candidates) const {
    std::vector<CellBox> boxes(discretized_scans.size());
    for (size_t i = 0; i < discretized_scans.size(); ++i) {
        for (CellIndex const& c : discretized_scans[i]) boxes[i].extend(c);
    }
    ScoreCandidates(grid, discretized_scans, boxes, search_parameters, candidates);
}

void RealTimeCorrelativeScanMatcher::ScoreCandidates(Grid const& grid,
                                                     std::vector<DiscretizedScan> const& discretized_scans,
                                                     std::vector<CellBox> const& boxes,
                                                     SearchParameters const& search_parameters,
                                                     std::vector<Candidate>* candidates) const {
    ProbabilityGrid const& probability_grid = static_cast<ProbabilityGrid const&>(grid);
    // The probability of every cell value, as GetProbability computes it, for the unchecked reads below.
    static std::vector<float> const value_to_probability = [] {
        std::vector<float> table(65536);
        for (size_t v = 0; v < table.size(); ++v) {
            table[v] = CorrespondenceCostToProbability(ValueToCorrespondenceCost(static_cast<uint16_t>(v)));
        }
        return table;
    }();
#if defined(SLAM2D_REAL_TIME_SCORES_AVX2)
    static bool const eight_at_once = CanWorkOutEight(value_to_probability);
    static ProbabilityOfValue const probability_of_value = MakeProbabilityOfValue();
#endif
    CellLimits const& limits = grid.limits().cell_limits();
    ptrdiff_t const row = limits.num_x_cells;
    uint16_t const* const cells = grid.correspondence_cost_cells().data();
    ptrdiff_t const num_cells = static_cast<ptrdiff_t>(grid.correspondence_cost_cells().size());
    // Each rotation's cells as flat offsets, worked out once for all its candidates, in vectors that
    // the calls on this thread reuse.
    thread_local std::vector<std::vector<ptrdiff_t>> offsets;
    offsets.resize(discretized_scans.size());
    for (size_t i = 0; i < discretized_scans.size(); ++i) {
        offsets[i].clear();
        offsets[i].reserve(discretized_scans[i].size());
        for (CellIndex const& cell : discretized_scans[i])
            offsets[i].push_back(cell.x + static_cast<ptrdiff_t>(cell.y) * row);
    }
    auto const inside = [&](CellBox const& box, Candidate const& c) {
        return !box.empty() && box.min.x + c.x_offset >= 0 && box.min.y + c.y_offset >= 0 &&
               box.max.x + c.x_offset < limits.num_x_cells && box.max.y + c.y_offset < limits.num_y_cells;
    };
    std::vector<Candidate>& all = *candidates;
    // exp(-d^2) of a candidate depends on its offsets and, through the rotation weight, on its
    // rotation. Without a rotation weight every rotation has the same factors: each is worked out once
    // per pair of offsets of the window (the same value as for each candidate).
    bool const per_offset = params_.rotation_delta_cost_weight == 0.0 && !search_parameters.linear_bounds.empty();
    SearchParameters::LinearBounds const window =
        per_offset ? search_parameters.linear_bounds.front() : SearchParameters::LinearBounds{0, -1, 0, -1};
    size_t const window_y = per_offset ? static_cast<size_t>(std::max(window.max_y - window.min_y + 1, 0)) : 0;
    std::vector<double> factors(
        per_offset ? static_cast<size_t>(std::max(window.max_x - window.min_x + 1, 0)) * window_y : 0);
    std::vector<bool> known(factors.size(), false);
    auto const weighted = [&](Candidate& c, float raw) {
        auto const factor = [&] {
            double const d = std::hypot(c.x, c.y) * params_.translation_delta_cost_weight +
                             std::fabs(c.orientation) * params_.rotation_delta_cost_weight;
            return std::exp(-d * d);
        };
        double f = 0.0;
        if (per_offset && c.x_offset >= window.min_x && c.x_offset <= window.max_x && c.y_offset >= window.min_y &&
            c.y_offset <= window.max_y) {
            size_t const at = static_cast<size_t>(c.x_offset - window.min_x) * window_y +
                              static_cast<size_t>(c.y_offset - window.min_y);
            if (!known[at]) {
                factors[at] = factor();
                known[at] = true;
            }
            f = factors[at];
        } else {
            f = factor();
        }
        c.score = static_cast<float>(static_cast<double>(raw) * f);
    };
    constexpr size_t kGroup = 8;
    // The candidates' scores from their sums over a scan of `points` cells.
    auto const take_sums = [&](Candidate* const* group, size_t size, float const* sum, size_t points) {
        for (size_t j = 0; j < size; ++j) {
            float const raw = sum[j] / static_cast<float>(points);
            if (!(raw > 0.f)) LogUtils::Log(LOG_LEVEL_FATAL, "candidate_score > 0.f");
            weighted(*group[j], raw);
        }
    };
    // Up to kGroup candidates of one rotation at the same y offset and consecutive x offsets, all
    // inside the grid, summed side by side in one pass over the scan: their cells lie next to each
    // other in memory, so the reads of one scan cell share a cache line. Each sum runs over the scan
    // in the order ComputeCandidateScore sums (the same floats), without the checks.
    auto const score_group = [&](Candidate* const* group, size_t size) {
        Candidate const& first = *group[0];
        DiscretizedScan const& scan = discretized_scans[first.scan_index];
        uint16_t const* const base = cells + first.x_offset + static_cast<ptrdiff_t>(first.y_offset) * row;
        float sum[kGroup] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
        std::vector<ptrdiff_t> const& flat = offsets[first.scan_index];
        float const* const table = value_to_probability.data();
#if defined(SLAM2D_REAL_TIME_SCORES_AVX2)
        // Eight cells from every offset, also for a smaller group: the sums past `size` are dropped.
        // The reads must stay on the grid's cells: no offset lies past the box's highest cell.
        CellBox const& box = boxes[static_cast<size_t>(first.scan_index)];
        ptrdiff_t const last_read = first.x_offset + box.max.x + static_cast<ptrdiff_t>(kGroup) - 1 +
                                    static_cast<ptrdiff_t>(first.y_offset + box.max.y) * row;
        bool const summed = eight_at_once && size >= 2 && last_read < num_cells;
        if (summed) SumEightNextCells(base, flat, probability_of_value, sum);
#else
        bool const summed = false;
#endif
        switch (summed ? 0 : size) {
            case 0:
                break;
            case 8:
                SumNextCells<8>(base, flat, table, sum);
                break;
            case 7:
                SumNextCells<7>(base, flat, table, sum);
                break;
            case 6:
                SumNextCells<6>(base, flat, table, sum);
                break;
            case 5:
                SumNextCells<5>(base, flat, table, sum);
                break;
            case 4:
                SumNextCells<4>(base, flat, table, sum);
                break;
            case 3:
                SumNextCells<3>(base, flat, table, sum);
                break;
            case 2:
                SumNextCells<2>(base, flat, table, sum);
                break;
            default:
                SumNextCells<1>(base, flat, table, sum);
                break;
        }
        take_sums(group, size, sum, scan.size());
    };
#if defined(SLAM2D_REAL_TIME_SCORES_AVX2)
    // Two whole rows of a rotation (offsets y and y + 1), each of two to eight candidates all inside
    // the grid, summed in one pass over the scan as score_group sums each: two independent chains of
    // additions instead of one. Scored row by row, as score_group would in turn. False (nothing
    // scored) where the rows do not qualify.
    auto const score_two_rows = [&](Candidate* const* first_row, Candidate* const* second_row, size_t size) {
        if (!eight_at_once || size < 2 || size > kGroup) return false;
        Candidate const& first = *first_row[0];
        CellBox const& box = boxes[static_cast<size_t>(first.scan_index)];
        ptrdiff_t const last_read = first.x_offset + box.max.x + static_cast<ptrdiff_t>(kGroup) - 1 +
                                    static_cast<ptrdiff_t>(first.y_offset + 1 + box.max.y) * row;
        if (last_read >= num_cells) return false;
        DiscretizedScan const& scan = discretized_scans[first.scan_index];
        uint16_t const* const base = cells + first.x_offset + static_cast<ptrdiff_t>(first.y_offset) * row;
        float sum[kGroup];
        float next_sum[kGroup];
        SumEightNextCellsOfTwoRows(base, row, offsets[first.scan_index], probability_of_value, sum, next_sum);
        take_sums(first_row, size, sum, scan.size());
        take_sums(second_row, size, next_sum, scan.size());
        return true;
    };
    // Up to eight candidates as score_group takes them, of which some reach past the grid.
    bool const border_eight = eight_at_once;
    auto const score_border = [&](Candidate* const* group, size_t size) {
        Candidate const& first = *group[0];
        DiscretizedScan const& scan = discretized_scans[first.scan_index];
        float sum[kGroup];
        SumEightNextCellsChecked(cells, limits, scan, first.x_offset, first.y_offset, probability_of_value, sum);
        take_sums(group, size, sum, scan.size());
    };
#else
    bool const border_eight = false;
    auto const score_border = [&](Candidate* const*, size_t) {};
#endif
    auto const score_alone = [&](Candidate& c) {
        weighted(c, ComputeCandidateScore(probability_grid, discretized_scans[c.scan_index], c.x_offset, c.y_offset));
    };
    // Candidates gathered for one scoring call of up to kGroup, scored when full or flushed.
    struct Batch {
        Candidate* items[kGroup];
        size_t size = 0;
    };
    auto const flush = [](Batch& batch, auto const& score) {
        if (batch.size > 0) score(batch.items, batch.size);
        batch.size = 0;
    };
    auto const add = [&flush](Batch& batch, Candidate* c, auto const& score) {
        batch.items[batch.size++] = c;
        if (batch.size == kGroup) flush(batch, score);
    };
    // The candidates in the order GenerateExhaustiveSearchCandidates gives for the search parameters:
    // then the neighbours in x of a candidate lie one row of the window apart in the vector.
    size_t expected = 0;
    bool generated =
        search_parameters.linear_bounds.size() == static_cast<size_t>(std::max(search_parameters.num_scans, 0));
    for (int32_t s = 0; generated && s < search_parameters.num_scans; ++s) {
        auto const& b = search_parameters.linear_bounds[static_cast<size_t>(s)];
        if (b.max_x < b.min_x || b.max_y < b.min_y || static_cast<size_t>(s) >= discretized_scans.size()) {
            generated = false;
            break;
        }
        expected += static_cast<size_t>(b.max_x - b.min_x + 1) * static_cast<size_t>(b.max_y - b.min_y + 1);
    }
    generated = generated && expected == all.size();
    if (generated) {
        size_t block = 0;  // the first candidate of rotation s
        for (int32_t s = 0; s < search_parameters.num_scans; ++s) {
            auto const& b = search_parameters.linear_bounds[static_cast<size_t>(s)];
            size_t const ny = static_cast<size_t>(b.max_y - b.min_y + 1);
            size_t const nx = static_cast<size_t>(b.max_x - b.min_x + 1);
            CellBox const& box = boxes[static_cast<size_t>(s)];
#if defined(SLAM2D_REAL_TIME_SCORES_AVX2)
            // Whether candidate (xi, yi) is where the generation puts it and all inside the grid.
            auto const in_place_inside = [&](size_t xi, size_t yi) {
                Candidate const& c = all[block + xi * ny + yi];
                return c.scan_index == s && c.x_offset == b.min_x + static_cast<int32_t>(xi) &&
                       c.y_offset == b.min_y + static_cast<int32_t>(yi) && inside(box, c);
            };
#endif
            for (size_t yi = 0; yi < ny; ++yi) {
#if defined(SLAM2D_REAL_TIME_SCORES_AVX2)
                if (yi + 1 < ny && nx <= kGroup) {
                    bool rows_inside = true;
                    for (size_t xi = 0; xi < nx && rows_inside; ++xi) {
                        rows_inside = in_place_inside(xi, yi) && in_place_inside(xi, yi + 1);
                    }
                    Candidate* first_row[kGroup];
                    Candidate* second_row[kGroup];
                    for (size_t xi = 0; xi < nx && rows_inside; ++xi) {
                        first_row[xi] = &all[block + xi * ny + yi];
                        second_row[xi] = &all[block + xi * ny + yi + 1];
                    }
                    if (rows_inside && score_two_rows(first_row, second_row, nx)) {
                        ++yi;
                        continue;
                    }
                }
#endif
                Batch group;
                Batch border;  // consecutive candidates of the row that reach past the grid, read checked
                for (size_t xi = 0; xi < nx; ++xi) {
                    Candidate& c = all[block + xi * ny + yi];
                    bool const in_place = c.scan_index == s && c.x_offset == b.min_x + static_cast<int32_t>(xi) &&
                                          c.y_offset == b.min_y + static_cast<int32_t>(yi);
                    if (in_place && inside(box, c)) {
                        flush(border, score_border);
                        add(group, &c, score_group);
                        continue;
                    }
                    flush(group, score_group);
                    if (in_place && border_eight) {
                        add(border, &c, score_border);
                        continue;
                    }
                    flush(border, score_border);
                    score_alone(c);
                }
                flush(group, score_group);
                flush(border, score_border);
            }
            block += nx * ny;
        }
        return;
    }
    for (Candidate& c : all) score_alone(c);
}

double RealTimeCorrelativeScanMatcher::Match(Rigid2d const& initial_pose_estimate, PointCloud const& points,
                                             Grid const& grid, Rigid2d* pose_estimate) const {
    SLAM2D_CHECK(pose_estimate != nullptr);
    SearchParameters const sp(params_.linear_search_window, params_.angular_search_window,
                              GetPointCloudMaxRange(points), grid.limits().resolution());
    // The rotations' cells and boxes of the last match on this thread lend their vectors to this one.
    thread_local std::vector<DiscretizedScan> reusable_scans;
    thread_local std::vector<CellBox> boxes;
    std::vector<DiscretizedScan> scans = std::move(reusable_scans);
    GenerateRotatedDiscretizeScansInto(points, initial_pose_estimate, sp, grid.limits(), &scans, &boxes);
    std::vector<Candidate> candidates = GenerateExhaustiveSearchCandidates(sp);
    ScoreCandidates(grid, scans, boxes, sp, &candidates);
    reusable_scans = std::move(scans);
    if (candidates.empty()) {
        if (pose_estimate != nullptr) *pose_estimate = initial_pose_estimate;
        return 0.0;
    }
    Candidate const* best = &candidates.front();
    for (Candidate const& c : candidates) {
        if (c.score > best->score) best = &c;
    }
    if (pose_estimate != nullptr) {
        *pose_estimate = Rigid2d(Vector2d(initial_pose_estimate.translation.x + best->x,
                                          initial_pose_estimate.translation.y + best->y),
                                 initial_pose_estimate.angle + best->orientation);
    }
    return static_cast<double>(best->score);
}

}  // namespace slam2d

#undef SLAM2D_REAL_TIME_SCORES_AVX2
