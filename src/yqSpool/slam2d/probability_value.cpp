// Value encoding of the occupancy grids and the tables built at load.
#include "yqSpool/slam2d/probability_value.h"

#include <cstring>

namespace slam2d {

namespace {

// Converts between probabilities or correspondence costs and 16-bit cell values, in both
// directions. The slow formula fills two tables during static initialisation by running twice over
// 0..32767, so index v + 32768 holds the same float as v. The two update-table builders read cells
// through those tables, so they can only run once the tables exist.
std::vector<float>* PrecomputeValueToBoundedFloat(uint16_t unknown_value, float unknown_result,
                                                  float lower_bound, float upper_bound) {
    auto* result = new std::vector<float>;
    result->reserve(65536);
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (int value = 0; value != 32768; ++value) {
            result->push_back(SlowValueToBoundedFloat(static_cast<uint16_t>(value), unknown_value,
                                                      unknown_result, lower_bound, upper_bound));
        }
    }
    return result;
}

}  // namespace

// Built during library load, never freed: engine threads may read them until the process ends.
float const kMinLogOdds = std::log(Odds(kMinProbability));
float const kMaxLogOdds = std::log(Odds(kMaxProbability));
std::vector<float> const* const kValueToProbability = PrecomputeValueToBoundedFloat(
    kUnknownProbabilityValue, kMinProbability, kMinProbability, kMaxProbability);
// An unknown cell reads as the highest cost, 0.9, which matches the probability of 0.1 that the
// table above gives it.
std::vector<float> const* const kValueToCorrespondenceCost = PrecomputeValueToBoundedFloat(
    kUnknownCorrespondenceValue, kMaxCorrespondenceCost, kMinCorrespondenceCost, kMaxCorrespondenceCost);

namespace {
float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}
}  // namespace

uint16_t BoundedFloatToValue(float f, float lower_bound, float upper_bound) {
    // The scale of the 0.1 .. 0.9 range, used for both lower bounds, and the scaled upper bound; the
    // exact single-precision values fix which stored value a probability gets.
    static float const kScale = FloatFromBits(0x471ffd81u);        // 40957.504
    static float const kScaledUpper = FloatFromBits(0x46fffc01u);  // 32766.002
    float scaled;
    if (f > upper_bound) {
        scaled = kScaledUpper;
    } else if (f < lower_bound) {
        scaled = 0.f;
    } else {
        scaled = (f - lower_bound) * kScale;
    }
    // The + 1 keeps 0 free for unknown cells: the lower bound gives 1, 0.5 above a lower bound of
    // 0.1 gives 16383 + 1 = 16384, and the upper bound gives 32767, so bit 15 stays clear.
    return static_cast<uint16_t>(static_cast<int>(std::round(scaled)) + 1);
}

float SlowValueToBoundedFloat(uint16_t value, uint16_t unknown_value, float unknown_result, float lower_bound,
                              float upper_bound) {
    if (value == unknown_value) {
        return unknown_result;
    }
    float const kScale = (upper_bound - lower_bound) / 32766.f;
    // Value 1 lands on the lower bound and 32767 on the upper. The scan matcher compares its own
    // fma formula with the table bit for bit and falls back to lookups on a mismatch, so keep this
    // rounding.
    return std::fma(static_cast<float>(value), kScale, lower_bound - kScale);
}

std::vector<uint16_t> ComputeLookupTableToApplyCorrespondenceCostOdds(float odds) {
    std::vector<uint16_t> result;
    result.reserve(32768);
    // An unknown cell has no prior to multiply, so it takes the probability of the odds alone.
    result.push_back(static_cast<uint16_t>(
        CorrespondenceCostToValue(ProbabilityToCorrespondenceCost(ProbabilityFromOdds(odds))) +
        kUpdateMarker));
    for (int cell = 1; cell != 32768; ++cell) {
        float const p =
            CorrespondenceCostToProbability(ValueToCorrespondenceCost(static_cast<uint16_t>(cell)));
        // With odds 2, cell 16384 (cost 0.5) gets q = 2/3, cost 1/3 and value 9558, stored as
        // 42326 with the marker.
        float const q = ProbabilityFromOdds(odds * Odds(p));
        result.push_back(static_cast<uint16_t>(CorrespondenceCostToValue(ProbabilityToCorrespondenceCost(q)) +
                                               kUpdateMarker));
    }
    return result;
}

std::vector<uint16_t> ComputeLookupTableToApplyOdds(float odds) {
    std::vector<uint16_t> result;
    result.reserve(32768);
    result.push_back(static_cast<uint16_t>(ProbabilityToValue(ProbabilityFromOdds(odds)) + kUpdateMarker));
    for (int cell = 1; cell != 32768; ++cell) {
        float const p = ValueToProbability(static_cast<uint16_t>(cell));
        // The encoded value is at most 32767, so adding the marker just sets bit 15 and cannot
        // overflow.
        result.push_back(
            static_cast<uint16_t>(ProbabilityToValue(ProbabilityFromOdds(odds * Odds(p))) + kUpdateMarker));
    }
    return result;
}

}  // namespace slam2d
