/*
 * Turns a JSON object text into a flat string map in three steps: measure the nesting, parse,
 * convert member by member. The nesting check comes first because the recursion it guards against
 * happens inside the parser itself.
 */
#include "yqCrate/TaskParams.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "yqCrate/CrateLog.h"

namespace Crate {
namespace {

// The deepest nesting of arrays and objects in text, counted outside strings; stops counting once
// past limit. The parser and the writer recurse once per level, so this is checked before either runs.
int NestingDepth(std::string const& text, int limit) {
    // An unmatched closer can take depth below zero, which does no harm: the parser stops with an
    // error at that same closer.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets inside strings are not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                // At most limit + 1 is returned, which is enough for the caller's comparison. For
                // example {"a":[1]} gives 2.
                if (deepest > limit) {
                    break;
                }
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

bool ParseParamsPairs(std::string const& text, std::map<std::string, std::string>& pairs) {
    pairs.clear();
    if (NestingDepth(text, kMaxParamsNesting) > kMaxParamsNesting) {
        Log(kError, "任务参数嵌套超过" + std::to_string(kMaxParamsNesting) + "层, 已拒绝", Echo::Plain);
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || doc.IsNull() || !doc.IsObject()) {
        return false;
    }
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        std::string name(it->name.GetString(), it->name.GetStringLength());
        rapidjson::Value const& v = it->value;
        std::string value;
        if (v.IsString()) {
            // Assigned with its length, so a text holding a zero character is kept whole.
            value.assign(v.GetString(), v.GetStringLength());
        } else if (v.IsNull()) {
            value.clear();
        } else if (v.IsObject() || v.IsNumber()) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            v.Accept(writer);
            value.assign(buffer.GetString(), buffer.GetSize());
        } else {
            break;  // a boolean or an array ends the conversion
        }
        // emplace leaves an existing entry alone, which is why the first of two equal names wins.
        pairs.emplace(std::move(name), std::move(value));
    }
    return true;
}

}  // namespace Crate
