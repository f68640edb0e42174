#include "yqCommunication/WCSCodec.h"

#include "yqCommunication/CommLog.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "yqCommon/JsonText.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/WCSRecords.h"

YQ_REGISTER_CODEC(WCSCodec, "WCSCodec");

namespace {

using nlohmann::json;

// A member of the wrong kind or a missing required member: the message is refused.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

json const& member(json const& object, char const* key) {
    auto const it = object.find(key);
    if (it == object.end()) throw Refused(std::string("missing ") + key);
    return *it;
}

json const& objectOf(json const& value, char const* what) {
    if (!value.is_object()) throw Refused(std::string(what) + " is no object");
    return value;
}

json const& arrayOf(json const& value, char const* what) {
    if (!value.is_array()) throw Refused(std::string(what) + " is no array");
    return value;
}

double number(json const& value) {
    if (!value.is_number()) throw Refused("no number");
    return value.get<double>();
}

// Any JSON number within the target's range, truncated toward zero as the integer conversion does.
template <class T>
T integer(json const& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto const v = value.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw Refused("integer out of range");
            return static_cast<T>(v);
        }
        auto const v = value.get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) throw Refused("negative");
        } else {
            if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
                throw Refused("integer out of range");
            }
        }
        return static_cast<T>(v);
    }
    if (value.is_number_float()) {
        double const v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || v < static_cast<double>(std::numeric_limits<T>::min()) ||
            v >= static_cast<double>(std::numeric_limits<T>::max())) {
            throw Refused("number out of range");
        }
        return static_cast<T>(v);
    }
    throw Refused("no integer");
}

bool boolean(json const& value) {
    if (!value.is_boolean()) throw Refused("no boolean");
    return value.get<bool>();
}

std::string text(json const& value) {
    if (!value.is_string()) throw Refused("no text");
    return value.get<std::string>();
}

// Optional members: read when present, else the target keeps its value.
void optNumber(json const& o, char const* key, double& out) {
    if (auto it = o.find(key); it != o.end()) out = number(*it);
}
template <class T>
void optInteger(json const& o, char const* key, T& out) {
    if (auto it = o.find(key); it != o.end()) out = integer<T>(*it);
}
void optBool(json const& o, char const* key, bool& out) {
    if (auto it = o.find(key); it != o.end()) out = boolean(*it);
}
void optText(json const& o, char const* key, std::string& out) {
    if (auto it = o.find(key); it != o.end()) out = text(*it);
}

algo::orientedpoint<double, double> pose(json const& value) {
    json const& o = objectOf(value, "pose");
    algo::orientedpoint<double, double> p;
    optNumber(o, "x", p.x);
    optNumber(o, "y", p.y);
    optNumber(o, "theta", p.theta);
    return p;
}

void state(json const& value, algo::RobotState& s) {
    json const& o = objectOf(value, "state");
    optNumber(o, "x", s.x);
    optNumber(o, "y", s.y);
    optNumber(o, "theta", s.theta);
    optNumber(o, "vx", s.vx);
    optNumber(o, "vy", s.vy);
    optNumber(o, "w", s.w);
    optInteger(o, "timestamp", s.timestamp);
}

void pathProperty(json const& value, stPathProperty& p) {
    json const& o = objectOf(value, "path_property");
    optInteger(o, "move_mode", p.move_mode);
    optNumber(o, "path_width", p.path_width);
    optNumber(o, "safe_dist", p.safe_dist);
    optNumber(o, "min_turn_radius", p.min_turn_radius);
    optInteger(o, "route_mode", p.route_mode);
    optNumber(o, "deviation", p.deviation);
    optNumber(o, "guess_stop_dist", p.guess_stop_dist);
    optInteger(o, "turn_info", p.turn_info);
    optNumber(o, "path_dist", p.path_dist);
    optText(o, "path_extends", p.path_extends);
}

stRobotPath wayPoint(json const& value) {
    json const& o = objectOf(value, "way point");
    stRobotPath p;
    optText(o, "point_name", p.point_name);
    if (auto it = o.find("pose"); it != o.end()) state(*it, p.pose);
    optBool(o, "is_lock", p.is_lock);
    if (auto it = o.find("control_limit"); it != o.end()) {
        json const& c = objectOf(*it, "control_limit");
        optNumber(c, "max_vel", p.control_limit.max_vel);
        optNumber(c, "max_w", p.control_limit.max_w);
    }
    if (auto it = o.find("path_property"); it != o.end()) pathProperty(*it, p.path_property);
    if (auto it = o.find("reach_thres"); it != o.end()) {
        json const& r = objectOf(*it, "reach_thres");
        optNumber(r, "reach_angle", p.reach_thres.reach_angle);
        optNumber(r, "reach_dist", p.reach_thres.reach_dist);
    }
    if (auto it = o.find("min_dist_point"); it != o.end()) state(*it, p.min_dist_point);
    optText(o, "point_extends", p.point_extends);
    return p;
}

comm::WCSRequest registerRequest(json const& o) {
    comm::WCSRequest r;
    r.b_read = boolean(member(o, "b_read"));
    for (json const& group : arrayOf(member(o, "m_data"), "m_data")) {
        comm::WCSRegisters regs;
        for (auto const& [name, value] : objectOf(group, "register map").items()) {
            // Register values are 32-bit integers; anything else is no register value.
            if (!value.is_number_integer()) throw Refused("register value is no integer");
            regs[name] = integer<int32_t>(value);
        }
        r.m_data.push_back(std::move(regs));
    }
    r.session_id = integer<uint64_t>(member(o, "session_id"));
    return r;
}

comm::WCSSignals signalMap(json const& o) {
    comm::WCSSignals flags;
    for (auto const& [name, value] : o.items()) flags[name] = boolean(value);
    return flags;
}

comm::WCSCommandRequests orders(json const& value) {
    comm::WCSCommandRequests out;
    for (json const& element : arrayOf(value, "requests")) {
        json const& o = objectOf(element, "order");
        comm::WCSCommandRequest r;
        r.task_id = text(member(o, "task_id"));
        r.command = integer<int32_t>(member(o, "command"));
        optText(o, "robot_id", r.robot_id);
        optInteger(o, "sub_command", r.sub_command);
        optText(o, "params", r.params);
        optInteger(o, "priority", r.priority);
        if (auto it = o.find("initial_pose"); it != o.end()) r.initial_pose = pose(*it);
        if (auto it = o.find("target_pose"); it != o.end()) r.target_pose = pose(*it);
        if (auto it = o.find("way_points"); it != o.end()) {
            for (json const& p : arrayOf(*it, "way_points")) r.way_points.push_back(wayPoint(p));
        }
        optBool(o, "precise_reach", r.precise_reach);
        optInteger(o, "timeStamp", r.timeStamp);
        optBool(o, "need_response", r.need_response);
        out.requests.push_back(std::move(r));
    }
    return out;
}

comm::WCSCommandResults resultQuery(json const& value) {
    comm::WCSCommandResults out;
    for (json const& element : arrayOf(value, "results")) {
        json const& o = objectOf(element, "result");
        stTaskResultExtra r;
        r.task_id = text(member(o, "task_id"));
        optText(o, "robot_id", r.robot_id);
        optInteger(o, "command", r.command);
        optInteger(o, "result", r.result);
        optText(o, "extra", r.extra);
        out.results.push_back(std::move(r));
    }
    return out;
}

comm::shapeSetReq shape(json const& value) {
    json const& o = objectOf(value, "shape_set");
    comm::shapeSetReq r;
    algo::RobotShapeRect& s = r.shape;
    optNumber(o, "front", s.front);
    optNumber(o, "back", s.back);
    optNumber(o, "left", s.left);
    optNumber(o, "right", s.right);
    optNumber(o, "left_front", s.left_front);
    optNumber(o, "right_front", s.right_front);
    optNumber(o, "left_back", s.left_back);
    optNumber(o, "right_back", s.right_back);
    optNumber(o, "height", s.height);
    optNumber(o, "inner_front", s.inner_front);
    optNumber(o, "inner_back", s.inner_back);
    optNumber(o, "inner_left", s.inner_left);
    optNumber(o, "inner_right", s.inner_right);
    return r;
}

VosVariant decodeObject(json const& o) {
    if (o.contains("b_read") && o.contains("m_data") && o.contains("session_id")) {
        return VosVariant(registerRequest(o));
    }
    if (o.contains("stop_button") || o.contains("collision")) return VosVariant(signalMap(o));
    if (auto it = o.find("requests"); it != o.end()) return VosVariant(orders(*it));
    if (auto it = o.find("results"); it != o.end()) return VosVariant(resultQuery(*it));
    if (auto it = o.find("position_set"); it != o.end()) return VosVariant(comm::positionSetReq{pose(*it)});
    if (auto it = o.find("shape_set"); it != o.end()) return VosVariant(shape(*it));
    if (auto it = o.find("exception_set"); it != o.end()) {
        json const& e = objectOf(*it, "exception_set");
        return VosVariant(comm::exceptionSetReq{integer<int32_t>(member(e, "module")), integer<int32_t>(member(e, "code"))});
    }
    if (auto it = o.find("depots"); it != o.end()) {
        comm::depots out;
        for (json const& element : arrayOf(*it, "depots")) {
            json const& d = objectOf(element, "depot");
            comm::depot slot;
            optInteger(d, "grooveId", slot.grooveId);
            optText(d, "storeContent", slot.storeContent);
            out.list.push_back(std::move(slot));
        }
        return VosVariant(out);
    }
    if (auto it = o.find("wcs_status"); it != o.end()) {
        json const& s = objectOf(*it, "wcs_status");
        comm::WcsStatusReq r;
        optInteger(s, "state", r.status.state);
        optInteger(s, "exception", r.status.exception);
        return VosVariant(r);
    }
    return VosVariant();
}

std::string dumpCompact(json const& value) { return common::dumpJsonReplacingInvalid(value); }

}  // namespace

bool WCSCodec::decode(std::string const& textIn, VosVariant* value) {
    json const document = common::parseJson(textIn, false);
    if (document.is_discarded() || !document.is_object()) {
        comm::commLog(common::warn,
                      "WCSCodec decode : not a JSON object, " + std::to_string(textIn.size()) + " bytes dropped.");
        return false;
    }
    VosVariant decoded;
    try {
        decoded = decodeObject(document);
    } catch (std::exception const& e) {
        // A member of the wrong kind or a missing required member: refused like invalid JSON.
        comm::commLog(common::warn, std::string("WCSCodec decode : message dropped, ") + e.what());
        return false;
    }
    if (decoded.IsEmpty()) {
        comm::commLog(common::warn, "WCSCodec decode : message matches no rule, dropped.");
        return false;
    }
    if (value != nullptr) *value = decoded;
    return true;
}

bool WCSCodec::encode(VosVariant const& value, std::string* out) {
    if (value.IsEmpty() || out == nullptr) return false;
    if (value.IsType<comm::WCSResponse>()) {
        comm::WCSResponse const r = value.Data<comm::WCSResponse>();
        json data = json::array();
        for (comm::WCSRegisters const& regs : r.m_data) {
            json group = json::object();
            for (auto const& [name, v] : regs) group[name] = v;
            data.push_back(std::move(group));
        }
        json const message = {{"b_read", r.b_read}, {"b_success", r.b_success}, {"m_data", std::move(data)},
                              {"session_id", r.session_id}};
        *out = dumpCompact(message);
        return true;
    }
    if (value.IsType<comm::WCSSignals>()) {
        json message = json::object();
        for (auto const& [name, on] : value.Data<comm::WCSSignals>()) message[name] = on;
        *out = dumpCompact(message);
        return true;
    }
    if (value.IsType<comm::WCSCommandResults>()) {
        json list = json::array();
        for (stTaskResultExtra const& r : value.Data<comm::WCSCommandResults>().results) {
            list.push_back({{"command", r.command},
                            {"extra", r.extra},
                            {"result", r.result},
                            {"robot_id", r.robot_id},
                            {"task_id", r.task_id}});
        }
        *out = dumpCompact(json{{"results", std::move(list)}});
        return true;
    }
    if (value.IsType<std::string>()) {
        *out = value.Data<std::string>();
        return true;
    }
    return false;
}

bool WCSCodec::is_query(VosVariant const& value) const {
    if (value.IsType<comm::WCSRequest>()) return value.Data<comm::WCSRequest>().b_read;
    return value.IsType<comm::WCSCommandResults>();
}
