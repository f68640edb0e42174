#pragma once
// Reading and writing JSON text with nlohmann's value types, compiled once (JsonText.cpp, library
// yqJsonText). nlohmann's parser and serializer are templates: every unit that calls json::parse or
// dump() instantiates and optimises them again, some 4 to 5 s of compile time each. Units call these
// instead; each does exactly what the nlohmann call named beside it does (same values, same
// exceptions, same discarded value when exceptions are off).
//
// Stateless; any thread.

#include <iosfwd>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace common {

// nlohmann::json::parse(text, nullptr, allow_exceptions).
nlohmann::json parseJson(std::string const& text, bool allow_exceptions = true);
// nlohmann::json::parse(in, nullptr, allow_exceptions): reads the stream as that call does.
nlohmann::json parseJson(std::istream& in, bool allow_exceptions = true);
// nlohmann::ordered_json::parse(text, nullptr, allow_exceptions).
nlohmann::ordered_json parseOrderedJson(std::string const& text, bool allow_exceptions = true);
// in >> value: one value from the stream's position, what follows it left unread; raises as that does.
void readJson(std::istream& in, nlohmann::json& value);

// value.dump(indent): indent -1 gives the compact form.
std::string dumpJson(nlohmann::json const& value, int indent = -1);
std::string dumpJson(nlohmann::ordered_json const& value, int indent = -1);
// value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace): compact, and bytes that are not
// valid UTF-8 written as U+FFFD instead of raising.
std::string dumpJsonReplacingInvalid(nlohmann::json const& value);

}  // namespace common
