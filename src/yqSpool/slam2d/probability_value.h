#pragma once
// The 16-bit cell value encoding of the occupancy grids and its conversion tables.
//
// 0 is unknown; 1..32767 map linearly onto [lower, 0.9]; bit 15 (kUpdateMarker) marks a cell already
// updated in the insertion in progress. The value tables have 65536 entries so that a marked value
// reads the same float as an unmarked one. They are built when the library is loaded and only read
// afterwards.

#include <cmath>
#include <cstdint>
#include <vector>

namespace slam2d {

constexpr uint16_t kUnknownProbabilityValue = 0;
constexpr uint16_t kUnknownCorrespondenceValue = 0;
constexpr uint16_t kUpdateMarker = 1u << 15;

constexpr float kMinProbability = 0.1f;
constexpr float kMaxProbability = 0.9f;
constexpr float kMinCorrespondenceCost = 1.f - kMaxProbability;  // 0.100000024
constexpr float kMaxCorrespondenceCost = 1.f - kMinProbability;  // 0.9

extern float const kMinLogOdds;
extern float const kMaxLogOdds;

// Shared value -> float tables, 65536 entries each.
extern std::vector<float> const* const kValueToProbability;
extern std::vector<float> const* const kValueToCorrespondenceCost;

inline float Odds(float probability) { return probability / (1.f - probability); }
inline float ProbabilityFromOdds(float odds) { return odds / (odds + 1.f); }
inline float ProbabilityToCorrespondenceCost(float probability) { return 1.f - probability; }
inline float CorrespondenceCostToProbability(float cost) { return 1.f - cost; }

// f clamped to [lower, 0.9] and scaled to 1..32767 (half away from zero).
uint16_t BoundedFloatToValue(float f, float lower_bound, float upper_bound);
inline uint16_t ProbabilityToValue(float probability) {
    return BoundedFloatToValue(probability, kMinProbability, kMaxProbability);
}
inline uint16_t CorrespondenceCostToValue(float cost) {
    return BoundedFloatToValue(cost, kMinCorrespondenceCost, kMaxCorrespondenceCost);
}
inline float ValueToProbability(uint16_t value) { return (*kValueToProbability)[value]; }
inline float ValueToCorrespondenceCost(uint16_t value) { return (*kValueToCorrespondenceCost)[value]; }

float SlowValueToBoundedFloat(uint16_t value, uint16_t unknown_value, float unknown_result, float lower_bound,
                              float upper_bound);

// Update tables of 32768 entries, each result carrying kUpdateMarker.
std::vector<uint16_t> ComputeLookupTableToApplyCorrespondenceCostOdds(float odds);
std::vector<uint16_t> ComputeLookupTableToApplyOdds(float odds);

}  // namespace slam2d
