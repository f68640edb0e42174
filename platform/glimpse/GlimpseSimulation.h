#pragma once
// The control panel of the simulated visual-localization library (GlimpseLocalizer.h): what its
// localizers answer and what they were asked. Tests and demonstrations drive it; the localizers read it
// at each call, so a script installed now applies to localizers already built.
//
// Threading: every function from any thread; one lock guards the panel, and scripts are called outside
// it (a script may itself read the panel).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glimpse/se2.h"

namespace Glimpse {

class GlimpseLocalizer;

// One call made on a simulated localizer.
struct CallRecord {
    uint64_t localizer = 0;  // GlimpseLocalizer::id()
    std::string call;        // the operation's name, "addOdom", "computeGlimpseWeight", ...
    std::thread::id thread;
    int64_t t = 0;       // the sample time passed, 0 when the call has none
    std::string detail;  // the other arguments in short
};

// Where the robot truly is at a time.
class TruthSource {
public:
    virtual ~TruthSource() = default;
    // True with the pose at t; false when unknown.
    virtual bool truePose(int64_t t, se::SE2& pose) = 0;
};

// A robot that stands at one pose.
class FixedTruth : public TruthSource {
public:
    explicit FixedTruth(se::SE2 const& pose) : pose_(pose) {}
    bool truePose(int64_t, se::SE2& pose) override {
        pose = pose_;
        return true;
    }

private:
    se::SE2 pose_;
};

class Simulation {
public:
    // Answers checkRelocalization(image, out) from the seeded pose: 0 with out filled, or a failure code.
    using RelocScript = std::function<int(cv::Mat const& image, se::SE2 const& seeded, se::SE2& out)>;
    using WeightScript =
        std::function<void(long t, std::vector<double>& lineWeights, std::vector<double>& visionWeights,
                           std::vector<se::SE2> const& candidates, se::SE2 const& pose)>;
    // Runs first in every call with the call's name; may throw in the call's place.
    using FaultScript = std::function<void(std::string const& call)>;
    struct Speeds {
        double inferred = 0.0, odom = 0.0, inferred_angular = 0.0, odom_angular = 0.0;
    };
    static constexpr size_t kMaxRecords = 20000;  // the oldest records are dropped beyond this

    // Back to the start: no scripts, no truth, no records, nothing built.
    static void reset();
    static void setTruth(std::shared_ptr<TruthSource> truth);
    static void setRelocScript(RelocScript script);
    static void setWeightScript(WeightScript script);
    static void setFaultScript(FaultScript script);
    static void setStatusWords(std::vector<std::string> words);
    static void setSpeeds(std::optional<Speeds> speeds);

    static std::vector<CallRecord> calls();
    static std::vector<CallRecord> calls(std::string const& name);
    static void clearCalls();
    // Localizers built since reset() that are still alive, oldest first; the number ever built.
    static std::vector<std::shared_ptr<GlimpseLocalizer>> built();
    static std::shared_ptr<GlimpseLocalizer> lastBuilt();
    static int builds();

    // Used by the simulated localizers.
    static void record(uint64_t localizer, std::string const& call, int64_t t, std::string const& detail);
    static void fault(std::string const& call);
    static void addBuilt(std::shared_ptr<GlimpseLocalizer> const& localizer);
    static std::shared_ptr<TruthSource> truth();
    static RelocScript relocScript();
    static WeightScript weightScript();
    static std::vector<std::string> statusWords();
    static std::optional<Speeds> speeds();
};

}  // namespace Glimpse
