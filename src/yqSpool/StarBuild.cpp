// The star build: annotation, the "build_map" call over XML-RPC, the star document afterwards.
#include "yqSpool/StarBuild.h"

#include <algorithm>

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/client.hpp>
#include <xmlrpc-c/girerr.hpp>

#include "yqCommon/log_level.h"
#include "yqSpool/TopCameraInference.h"

namespace Spool {

namespace {
char const kStarBuildCategory[] = "Slam2d";
}  // namespace

bool CallBuildService(StarBuildSettings const& settings, std::string const& request, std::string const& work_dir,
                      std::string* reply, std::string* error) {
    try {
        // At least 1 ms: a zero or negative setting would otherwise reach the unsigned cast below,
        // where -1 becomes a huge time-out.
        long const ms = std::max<long>(1, static_cast<long>(settings.timeout.count()));
        xmlrpc_c::clientXmlTransport_curl transport(
            xmlrpc_c::clientXmlTransport_curl::constrOpt().timeout(static_cast<unsigned int>(ms)));
        xmlrpc_c::client_xml client(&transport);
        xmlrpc_c::paramList params;
        params.add(xmlrpc_c::value_string(request));
        params.add(xmlrpc_c::value_string(work_dir));
        xmlrpc_c::rpcPtr rpc("build_map", params);
        xmlrpc_c::carriageParm_curl0 carriage("http://127.0.0.1:" + std::to_string(settings.port));
        // The call or the reading of its result throws on a transport failure, a time-out or a
        // fault, and value_string throws when the result has another type; the catch turns each of
        // these into false with a reason.
        rpc->call(&client, &carriage);
        *reply = static_cast<std::string>(xmlrpc_c::value_string(rpc->getResult()));
        return true;
    } catch (std::exception const& e) {
        *error = e.what();
        return false;
    }
}

bool BuildStar(TopCameraInference& inference, std::string const& work_dir, StarBuildSettings const& settings,
               VisionLog const& log) {
    std::string const stars = work_dir + "top_points.json";
    // A model loaded by an earlier build is used again; loading is tried only while there is none.
    if (!inference.Loaded() && !inference.LoadOrvex()) {
        EnsureStarDocument(stars, log);
        return false;
    }
    if (!inference.RunInference(work_dir)) {
        EnsureStarDocument(stars, log);
        return false;
    }
    // ClassNames() is JSON text already, so it is pasted in without quotes; a model without class
    // names gives {"class2index":null}.
    std::string const request = "{\"class2index\":" + inference.ClassNames() + "}";
    std::string reply;
    std::string error;
    if (!CallBuildService(settings, request, work_dir, &reply, &error)) {
        log(kStarBuildCategory, common::error, "Spool::call xmlrpc server to build map failed, reason: " + error);
        EnsureStarDocument(stars, log);
        return false;
    }
    if (!reply.empty()) {
        log(kStarBuildCategory, common::error, "Spool::build top vision map failed, reason: " + reply);
        EnsureStarDocument(stars, log);
        return false;
    }
    // Even after an empty reply the result is false when the star document cannot be written back.
    return EnsureStarDocument(stars, log);
}

}  // namespace Spool
