#pragma once
// stRelocateExtends: the extension record a sender attaches to a "task" with command 1 (relocation):
// the candidate poses, in the sender's order, and the localization mode the relocation is meant for.
// Members after the base's descriptor and reserve value: the candidates, a further text, the mode.
//
// change_loc_type: -1 the sender names no mode (every running localizer relocates, the active mode
// stays), 0 laser localization, 1 floor-code localization.
//
// stExtendInfo has no virtual functions, so a receiver cannot ask an extension for its type; the
// record marks itself with its descriptor text, and receivers read a command-1 task's extension as
// this record only when the mark is present (a task without it is answered as a failed relocation
// rather than misread).

#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/robot_pose_with_cov.h"
#include "yqCommon/stTask.h"

struct stRelocateExtends : public stExtendInfo {
    static constexpr char const* kDescriptor = "stRelocateExtends";

    std::vector<algo::RobotPoseWithCov> candidates;
    std::string text;
    int change_loc_type{-1};

    stRelocateExtends() { descriptor = kDescriptor; }

    // The extension of task as a relocation record, or null when the task carries none or one of
    // another kind.
    static std::shared_ptr<stRelocateExtends const> of(stTask const& task) {
        if (!task.extends || task.extends->descriptor != kDescriptor) return nullptr;
        return std::static_pointer_cast<stRelocateExtends const>(task.extends);
    }
};
