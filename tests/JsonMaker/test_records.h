#pragma once
// Small records shared by the binding tests: stand-ins for the system's point, pose and robot state
// (same member lists and base order), a nested record, a record that fails on purpose, and one record
// with every supported field kind.

#include "JsonMaker/JsonRegister.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace jmtest {

template <typename T>
struct point {
    T x{};
    T y{};
    JSONMAKER_MEMBERS(x, y)
};

template <typename T, typename A>
struct orientedpoint : point<T> {
    A theta{};
    JSONMAKER_MEMBERS_BASES((point<T>), theta)
};

using Pose = orientedpoint<double, double>;

struct RobotSpeed {
    double vx = 0;
    double vy = 0;
    double w = 0;
    JSONMAKER_MEMBERS(vx, vy, w)
};

struct RobotState : orientedpoint<double, double>, RobotSpeed {
    std::uint64_t timestamp = 0;
    int locationType = 0;
    bool blind_mode = false;
    JSONMAKER_MEMBERS_BASES((orientedpoint<double, double>, RobotSpeed), timestamp, locationType, blind_mode)
};

inline bool operator==(const Pose& a, const Pose& b) { return a.x == b.x && a.y == b.y && a.theta == b.theta; }
inline bool operator==(const point<double>& a, const point<double>& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const RobotState& a, const RobotState& b) {
    return static_cast<const Pose&>(a) == static_cast<const Pose&>(b) && a.vx == b.vx && a.vy == b.vy &&
           a.w == b.w && a.timestamp == b.timestamp && a.locationType == b.locationType &&
           a.blind_mode == b.blind_mode;
}

enum emColour { kRed = 0, kGreen = 1, kBlue = 2, kBlack = 3 };
enum class emLevel : std::uint8_t { kLow = 1, kHigh = 200 };
// An unscoped enumeration with a fixed unsigned type: every 32-bit value is one of its values.
enum emMask : std::uint32_t { kNoBits = 0, kAllBits = 0xFFFFFFFFu };

struct stItem {
    int value = 0;
    std::string name = "start";
    JSONMAKER_MEMBERS(value, name)
};
inline bool operator==(const stItem& a, const stItem& b) { return a.value == b.value && a.name == b.name; }

struct stHolder {
    int id = 0;
    Pose pose;
    std::string tail = "old";
    JSONMAKER_MEMBERS(id, pose, tail)
};

struct stOuter {
    std::string label;
    stHolder holder;
    JSONMAKER_MEMBERS(label, holder)
};

// A record whose binding always fails with the text "broken", to drive the failure paths of writing.
struct stFailing {
    bool RegisterJsonToObject(JsonMaker::JsonHandlerPrivate& handler, rapidjson::Value&,
                              std::vector<std::string>&);
    bool RegisterObjectToJson(JsonMaker::JsonHandlerPrivate& handler, rapidjson::Value&,
                              JsonMaker::JsonAllocator&, std::vector<std::string>&) const;
};

struct stOuterFailingForMaker {
    int before = 1;
    stFailing bad;
    JSONMAKER_MEMBERS(before, bad)
};

// JSON names given as their own text, different from the field names.
struct stRenamed {
    static constexpr char const* kJsonMembers = "for_localization, \"camera id\"";
    bool forLocalization = false;
    int cameraId = 0;
    JSONMAKER_MEMBERS_LIST(kJsonMembers, forLocalization, cameraId)
};

struct stRenamedPose : Pose {
    std::string tag;
    JSONMAKER_MEMBERS_LIST_BASES((Pose), "label", tag)
};

// Every field kind the binding supports, for round trips.
struct stEverything {
    bool flag = false;
    int count = 0;
    unsigned int mask = 0;
    std::int64_t offset = 0;
    std::uint64_t stamp = 0;
    std::uint8_t trust = 0;
    std::uint16_t port = 0;
    std::int8_t small = 0;
    std::int16_t medium = 0;
    float ratio = 0;
    double length = 0;
    std::string text;
    emColour colour = kRed;
    emLevel level = emLevel::kLow;
    std::optional<std::string> maybe;
    std::optional<std::string> nothing;
    std::vector<double> numbers;
    std::vector<int> ints;
    std::vector<std::string> words;
    std::vector<std::vector<double>> zone;
    std::vector<stItem> items;
    std::vector<point<double>> outline;
    std::map<std::string, std::string> settings;
    std::map<std::string, int> counters;
    std::map<std::string, Pose> poses;
    std::map<std::string, std::vector<double>> series;
    Pose pose;
    point<double> spot;
    RobotState state;
    stItem item;
    std::shared_ptr<stItem> shared;
    std::shared_ptr<stItem> unset;
    JSONMAKER_MEMBERS(flag, count, mask, offset, stamp, trust, port, small, medium, ratio, length, text,
                      colour, level, maybe, nothing, numbers, ints, words, zone, items, outline, settings,
                      counters, poses, series, pose, spot, state, item, shared, unset)
};

inline bool operator==(const stEverything& a, const stEverything& b) {
    const bool sharedSame = (a.shared == nullptr) == (b.shared == nullptr) &&
                            (a.shared == nullptr || *a.shared == *b.shared);
    const bool unsetSame = (a.unset == nullptr) == (b.unset == nullptr) &&
                           (a.unset == nullptr || *a.unset == *b.unset);
    return std::tie(a.flag, a.count, a.mask, a.offset, a.stamp, a.trust, a.port, a.small, a.medium, a.ratio,
                    a.length, a.text, a.colour, a.level, a.maybe, a.nothing, a.numbers, a.ints, a.words,
                    a.zone, a.items, a.outline, a.settings, a.counters, a.poses, a.series, a.pose, a.spot,
                    a.state, a.item) ==
               std::tie(b.flag, b.count, b.mask, b.offset, b.stamp, b.trust, b.port, b.small, b.medium,
                        b.ratio, b.length, b.text, b.colour, b.level, b.maybe, b.nothing, b.numbers, b.ints,
                        b.words, b.zone, b.items, b.outline, b.settings, b.counters, b.poses, b.series,
                        b.pose, b.spot, b.state, b.item) &&
           sharedSame && unsetSame;
}

// A record with one field `f` of type T, the smallest fixture for the per-type rules.
template <typename T>
struct Single {
    T f{};
    JSONMAKER_MEMBERS(f)
};

}  // namespace jmtest
