/*
 * Forwards JSON reading and writing to nlohmann's templates through plain functions without state,
 * so a failure shows itself only as nlohmann's exception or discarded value.
 */
#include "yqCommon/JsonText.h"

#include <istream>

#include <nlohmann/json.hpp>

namespace common {

nlohmann::json parseJson(std::string const& text, bool allow_exceptions) {
    return nlohmann::json::parse(text, nullptr, allow_exceptions);
}

nlohmann::json parseJson(std::istream& in, bool allow_exceptions) {
    return nlohmann::json::parse(in, nullptr, allow_exceptions);
}

nlohmann::ordered_json parseOrderedJson(std::string const& text, bool allow_exceptions) {
    // ordered_json keeps object keys in insertion order, where json sorts them.
    return nlohmann::ordered_json::parse(text, nullptr, allow_exceptions);
}

void readJson(std::istream& in, nlohmann::json& value) { in >> value; }

std::string dumpJson(nlohmann::json const& value, int indent) { return value.dump(indent); }

std::string dumpJson(nlohmann::ordered_json const& value, int indent) { return value.dump(indent); }

std::string dumpJsonReplacingInvalid(nlohmann::json const& value) {
    // The error handler is dump's fourth parameter, so the defaults before it are spelled out.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace common
