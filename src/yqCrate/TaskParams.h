#pragma once
// The params text of task 2211 ("store these pairs") read as one JSON object into key-value pairs.

#include <map>
#include <string>

namespace Crate {

// Reads text as one JSON document (RapidJSON's default flags). Returns false, with pairs empty, when it
// is no JSON, is JSON null or is no object. Otherwise converts the members in document order: a text
// gives its text, null the empty text, an object or a number its compact JSON text; a boolean or an
// array stops the conversion (the members converted before it remain). A repeated name keeps its first
// value. Returns true unless the document could not be taken at all. A text nested deeper than
// kMaxParamsNesting arrays or objects is refused with a log line before it is parsed.
constexpr int kMaxParamsNesting = 256;
bool ParseParamsPairs(std::string const& text, std::map<std::string, std::string>& pairs);

}  // namespace Crate
