#pragma once
// The seam through which the Monte-Carlo localization asks a camera localizer how well each particle's
// pose agrees with what the top camera sees. The SDK's top-camera localizer implements it; without one
// the null provider leaves the caller's weights (zeros) as they are.
//
// Contract of computeGlimpseWeight: the caller sizes both weight lists and the pose list to the
// particle count; an implementation writes one line weight (first list) and one vision weight (second
// list) per pose, in the order the visual-localization library fills them (larger is better), or leaves
// the lists untouched; it may throw an exception derived from std::exception, which
// the caller catches. Called on the localization's thread.

#include <functional>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "glimpse/se2.h"

YQ_ALGO_BEGIN

class VisualWeightProvider {
public:
    virtual ~VisualWeightProvider() = default;
    virtual void computeGlimpseWeight(long stamp, std::vector<double>& line_weights,
                                      std::vector<double>& vision_weights, std::vector<se::SE2> const& poses,
                                      se::SE2 const& current) = 0;
};

// No visual localizer attached: returns at once, the lists keep what the caller put in.
class NullVisualWeightProvider : public VisualWeightProvider {
public:
    void computeGlimpseWeight(long, std::vector<double>&, std::vector<double>&, std::vector<se::SE2> const&,
                              se::SE2 const&) override {}
};

// A provider whose answer tests script: each call runs `script` (when set) with the same arguments and
// counts itself; without a script it behaves like the null provider.
class ScriptedVisualWeightProvider : public VisualWeightProvider {
public:
    using Script = std::function<void(long, std::vector<double>&, std::vector<double>&,
                                      std::vector<se::SE2> const&, se::SE2 const&)>;

    explicit ScriptedVisualWeightProvider(Script script = {}) : script_(std::move(script)) {}
    void setScript(Script script) { script_ = std::move(script); }
    int calls() const { return calls_; }

    void computeGlimpseWeight(long stamp, std::vector<double>& line_weights, std::vector<double>& vision_weights,
                              std::vector<se::SE2> const& poses, se::SE2 const& current) override {
        ++calls_;
        if (script_) script_(stamp, line_weights, vision_weights, poses, current);
    }

private:
    Script script_;
    int calls_{0};
};

YQ_ALGO_END
