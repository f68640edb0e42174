#pragma once
// stPathTracks: one sampled point of a planned path (the Bezier and straight-line planners fill lists of
// it, one point per sampling step); task records only hold and copy such lists. In JSON a track is an
// empty object (a list of tracks is an array of empty objects).

#include <cstdint>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"

struct stPathTracks {
    double x{0.0};            // m
    double y{0.0};            // m
    double theta{0.0};        // heading, rad
    double dist{0.0};         // planner's per-point distance value; 0 in a fresh record
    double curvature{0.0};    // 1/m, signed, positive where the path turns left
    double speed_ratio{1.0};  // planner's per-point ratio; 1.0 in a fresh record
    std::vector<double> values;  // further per-point values of the planner; empty in a fresh record
    int64_t stamp{0};
    // Two further per-point values the planners may set; zero here so that a copy never reads
    // indeterminate memory.
    double reserve1{0.0};
    double reserve2{0.0};

    // JSON form: always an empty object; reading ignores the content.
    template <int JsonMakerSwitch_ = 0>
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate&, ::rapidjson::Value&, std::vector<std::string>&) {
        return true;
    }
    template <int JsonMakerSwitch_ = 0>
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate&, ::rapidjson::Value&, ::JsonMaker::JsonAllocator&,
                              std::vector<std::string>&) const {
        return true;
    }
};
