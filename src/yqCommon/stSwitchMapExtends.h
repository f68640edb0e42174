#pragma once
// stSwitchMapExtends: the extension record a sender attaches to a "task" with command 14 (switch map):
// the id (name) of the map to switch to and the pose at which the robot is to be relocated there.
// Members after the base's descriptor and reserve value: a further text, a further value, the map id,
// the relocation pose (metres, radians), a second further text. The further members have no meaning in
// the system; the map switch reads the task id, map_id and reloc_pose. Senders: the floor-code
// localization worker (the map named by the floor codes it reads) and the fleet links; receiver: the
// robot application core's map switch.
//
// stExtendInfo has no virtual functions, so the receiver cannot ask an extension for its type; the
// record marks itself with its descriptor text instead, and the map switch reads a command-14 task's
// extension only when that mark is present (a task without it is ignored rather than misread).

#include <memory>
#include <string>

#include "algo/foundation/utils.h"
#include "yqCommon/stTask.h"

struct stSwitchMapExtends : public stExtendInfo {
    static constexpr char const* kDescriptor = "stSwitchMapExtends";

    std::string aux_text;
    double aux_value{0.0};
    std::string map_id;
    algo::orientedpoint<double, double> reloc_pose;
    std::string aux_text2;

    stSwitchMapExtends() { descriptor = kDescriptor; }

    // The extension of task as a map-switch record, or null when the task carries none or one of
    // another kind.
    static std::shared_ptr<stSwitchMapExtends const> of(stTask const& task) {
        if (!task.extends || task.extends->descriptor != kDescriptor) return nullptr;
        return std::static_pointer_cast<stSwitchMapExtends const>(task.extends);
    }
};
