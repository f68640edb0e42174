#pragma once
// stSwitchMapExtends: the extension record a sender attaches to a "task" with command 14 (switch map):
// the target map's name and the relocation pose there. Members after the base's descriptor and reserve
// value: map name, pose x, y, theta, a further text.
//
// stExtendInfo has no virtual functions, so the receiver cannot ask an extension for its type; the
// record marks itself with its descriptor text instead, and the map switch reads a command-14 task's
// extension only when that mark is present (a task without it is ignored rather than misread).

#include <string>

#include "yqCommon/stTask.h"

struct stSwitchMapExtends : public stExtendInfo {
    static constexpr char const* kDescriptor = "stSwitchMapExtends";

    std::string map_name;
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    std::string text;

    stSwitchMapExtends() { descriptor = kDescriptor; }
};
