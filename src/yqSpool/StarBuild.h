#pragma once
// The star build of a vision map: the recorded images are annotated (TopCameraInference), then the
// vision-map build service on this machine is asked over XML-RPC ("build_map", two strings: the build
// request {"class2index": <the model's class_names>} as compact JSON, and the work folder ending in '/')
// to compute the stars into the work folder's "top_points.json". Its reply is a string: empty when the
// stars were built, else the reason why not.
//
// Whatever happens, the work folder afterwards holds a star document with "stars" (the default one when
// the service left none usable). The call is bounded by a time-out; a time-out, a refused connection, an
// XML-RPC fault or a reply that is no string is a failed call with its reason logged.
//
// Runs on the mapping task thread; the call blocks it for at most the time-out.

#include <chrono>
#include <string>

#include "yqSpool/VisionMapFiles.h"

namespace Spool {

class TopCameraInference;

struct StarBuildSettings {
    int port{14501};                                // the build service on 127.0.0.1
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

// One "build_map" call. True when the service answered with a string (in `reply`); false with the
// client library's reason in `error` otherwise.
bool CallBuildService(StarBuildSettings const& settings, std::string const& request, std::string const& work_dir,
                      std::string* reply, std::string* error);

// Loads the model when `inference` has none, annotates the images, calls the service and makes sure of
// the star document. True only when the service answered with an empty reason.
bool BuildStar(TopCameraInference& inference, std::string const& work_dir, StarBuildSettings const& settings,
               VisionLog const& log);

}  // namespace Spool
