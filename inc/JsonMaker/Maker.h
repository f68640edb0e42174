#pragma once
// Whole-document entry points of the JSON binding: a JSON text to a bound record and back.
//
// Both functions create their own document and handler, so calls on different threads are
// independent; a record object must not be converted by two threads at once. Nothing throws and
// nothing is logged: a false result is explained in *message when `message` is not null.

#include "JsonMaker/JsonHandlerPrivate.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace JsonMaker {

class Maker {
public:
    // Documents nested deeper than this are refused: the parser and the compact writer recurse once
    // per level, and a hostile text of a few kilobytes must not exhaust a thread's stack.
    static constexpr int kMaxNesting = 256;

    // Parses `json` (ParseText: the text ends at its first NUL), walks down the members
    // named by `keys` and reads the record from the value found there with its RegisterJsonToObject.
    // Returns false with "Json string can't parse." for a text that is not one JSON value (empty,
    // blanks only, a syntax error, more text after the value, invalid UTF-8, nesting deeper than
    // kMaxNesting) or that is null; with "Can't parse the path [k1->k2]." when a key is missing or
    // its parent is not an object (the path ends with the failing key); with the binding's text when
    // reading fails (empty for a value that is neither an object nor null). The record is untouched
    // unless reading started; then the fields before a failing one hold the new values.
    template <typename T>
    static bool JsonToObject(T& record, const std::string& json, std::vector<std::string> keys = {},
                             std::string* message = nullptr) {
        rapidjson::Document document;
        if (!ParseText(document, json) || document.IsNull()) {
            if (message != nullptr) *message = "Json string can't parse.";
            return false;
        }
        rapidjson::Value* current = &document;
        std::string path;
        for (const std::string& key : keys) {
            if (!path.empty()) path += "->";
            path += key;
            rapidjson::Value::MemberIterator member;
            if (!current->IsObject() ||
                (member = current->FindMember(detail::NameRef(key))) == current->MemberEnd()) {
                if (message != nullptr) *message = "Can't parse the path [" + path + "].";
                return false;
            }
            current = &member->value;
        }
        JsonHandlerPrivate handler;
        std::vector<std::string> names;
        const bool ok = record.RegisterJsonToObject(handler, *current, names);
        if (!ok && message != nullptr) *message = handler.message;
        return ok;
    }

    // Writes the record into a new empty object with its RegisterObjectToJson and replaces `json`
    // with the compact text (one line, no blanks). On failure `json` keeps its previous content and
    // *message gets the binding's text, or "Json value can't be written: a number is not finite."
    // when a float or double field holds NaN or an infinity, which JSON cannot express, or "Json value
    // can't be written: a string is not valid UTF-8." when a text field, map key or name holds bytes
    // that are not UTF-8, which JsonToObject would refuse to read back.
    template <typename T>
    static bool ObjectToJson(T& record, std::string& json, std::string* message = nullptr) {
        rapidjson::Document document;
        document.SetObject();
        JsonHandlerPrivate handler;
        std::vector<std::string> names;
        if (!record.RegisterObjectToJson(handler, document, document.GetAllocator(), names)) {
            if (message != nullptr) *message = handler.message;
            return false;
        }
        std::string text;
        if (!JsonHandlerPrivate::WriteCompactUtf8(document, text)) {
            // Which rule failed decides the text; the plain writer only refuses numbers.
            if (message != nullptr) {
                *message = JsonHandlerPrivate::WriteCompact(document, text)
                               ? "Json value can't be written: a string is not valid UTF-8."
                               : "Json value can't be written: a number is not finite.";
            }
            return false;
        }
        json.swap(text);
        return true;
    }

    // Parses `text` into `document`: standard JSON as RapidJSON parses it by default, plus: strings must
    // be valid UTF-8 (a text that is not cannot be written back as JSON), numbers are converted exactly,
    // so that a written double reads back as the same double, and nesting is at most kMaxNesting. The
    // text ends at its first NUL or at its end, whichever comes first; nothing beyond is read, so the
    // text need not end with a NUL. Returns false for a text that is not one such value (`document`
    // is then left as it was); true otherwise. Out of line, in JsonMaker.cpp: RapidJSON's reader is compiled
    // once, not in every unit that converts a record.
    static bool ParseText(rapidjson::Document& document, std::string_view text);

    // True when no '[' or '{' outside strings opens more than `limit` levels in `text` (up to its
    // first NUL or its end).
    static bool NestingWithin(std::string_view text, int limit) {
        int depth = 0;
        bool inString = false;
        const std::size_t end = std::min(text.find('\0'), text.size());
        for (std::size_t i = 0; i < end; ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\') {
                    if (i + 1 == end) break;
                    ++i;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (++depth > limit) return false;
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
        return true;
    }
};

}  // namespace JsonMaker
