#pragma once
// The state and the rules of one JSON conversion: how record fields are read from and written to the
// members of a RapidJSON object.
//
// Contract shared by every function here:
// - Every step returns bool. A false result is explained in `message`; nothing throws for any JSON
//   content and nothing is logged.
// - Texts: a value of the wrong JSON kind gives "json-value is <kind> but object is <type>." (kind from
//   GetJsonValueTypeName, type word per field type below); an enumeration that cannot be read gives
//   "unsupported this type."; every member level that fails puts "[<member>] " in front, so the
//   prefixes stand outermost first. Array elements and map keys add nothing.
// - Reading changes fields in place, one after the other; the chain stops at the first failing field,
//   so earlier fields hold the new values and later ones their old values.
// - Threading: a handler belongs to one conversion on one thread and nothing here takes a lock.
//   The only state shared between conversions is each binding function's split member list, made
//   once on first use (thread-safe static initialisation) and never changed afterwards.
// - Records that extend bound bases (JSONMAKER_MEMBERS_BASES) read and write their bases' fields
//   first inside their own RegisterJsonToObject / RegisterObjectToJson, so a pose is complete also
//   when it is the whole document.
//
// Field types and their type words:
//   bool "bool", int "int", unsigned int "unsigned int", 64-bit signed "int64_t", 64-bit unsigned
//   "uint64_t", 8- and 16-bit integers (read from any 32-bit integer, low bits kept) "int64_t",
//   float "float", double "double", std::string "string" (also reads null as empty, objects and
//   numbers as their compact JSON text), std::optional<std::string> (null for no value),
//   std::vector<E> "std::vector<TYPE>", std::map<std::string, E> "std::map<std::string, TYPE>",
//   enumerations (64-bit integers, low 32 bits, which must fit the enumeration's underlying type),
//   bound records (any type with RegisterJsonToObject /
//   RegisterObjectToJson, see JsonRegister.h), std::shared_ptr to a bound record (an empty pointer
//   is written as {} and {} reads back as an empty pointer).

#include "JsonMaker/JsonRegister.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace JsonMaker {

namespace detail {

template <typename T>
struct AlwaysFalse : std::false_type {};

template <typename T, typename = void>
struct HasJsonRead : std::false_type {};
template <typename T>
struct HasJsonRead<T, std::void_t<decltype(std::declval<T&>().RegisterJsonToObject(
                          std::declval<JsonHandlerPrivate&>(), std::declval<rapidjson::Value&>(),
                          std::declval<std::vector<std::string>&>()))>> : std::true_type {};

template <typename T, typename = void>
struct HasJsonWrite : std::false_type {};
template <typename T>
struct HasJsonWrite<T, std::void_t<decltype(std::declval<T&>().RegisterObjectToJson(
                           std::declval<JsonHandlerPrivate&>(), std::declval<rapidjson::Value&>(),
                           std::declval<rapidjson::MemoryPoolAllocator<>&>(),
                           std::declval<std::vector<std::string>&>()))>> : std::true_type {};

inline rapidjson::Value NameRef(const std::string& name) {
    return rapidjson::Value(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
}

}  // namespace detail

class JsonHandlerPrivate {
public:
    using Allocator = rapidjson::MemoryPoolAllocator<>;
    using Defaults = std::map<std::string, std::string>;

    // Names neither read nor written, at any depth. Empty unless the caller fills it.
    std::set<std::string> skipNames;
    // The text of the last failure; written only when a step fails.
    std::string message;

    // ---- Stateless helpers ---------------------------------------------------------------------

    // Splits a member list at its commas into names, in order. Every piece before a comma is a name
    // (also when empty); the piece after the last comma only when it is not empty. Each name loses
    // its leading and trailing blanks (' ' only), then its leading and trailing '"' characters.
    static std::vector<std::string> GetMembersNames(std::string list) {
        std::vector<std::string> names;
        SplitMembersNames(list.data(), list.size(), 0, names);
        return names;
    }

    // Merges a record's member list into the caller's `names`: when `names` has no more entries than
    // the list, the list's names from position names.size() on are appended (the caller's first
    // entries rename the first fields); a longer `names` is left as it is.
    static void MergeMembersNames(std::vector<std::string>& names, const char* list) {
        std::size_t length = 0;
        while (list[length] != '\0') ++length;
        SplitMembersNames(list, length, names.size(), names);
    }

    // The word for the kind of a JSON value used in messages: "bool", "object", "array", "number";
    // "string" for strings and for null.
    static std::string GetJsonValueTypeName(const rapidjson::Value& value) {
        switch (value.GetType()) {
            case rapidjson::kFalseType:
            case rapidjson::kTrueType: return "bool";
            case rapidjson::kObjectType: return "object";
            case rapidjson::kArrayType: return "array";
            case rapidjson::kNumberType: return "number";
            default: return "string";
        }
    }

    // The text stored under `name`, or an empty text when there is none.
    static std::string FindStringFromMap(const std::string& name, const Defaults& defaults) {
        auto it = defaults.find(name);
        return it == defaults.end() ? std::string() : it->second;
    }

    // The compact JSON text of a value (no blanks, no line breaks). A value holding a number that
    // is not finite cannot be written as JSON; the result is then empty.
    static std::string GetStringFromJsonValue(const rapidjson::Value& value) {
        std::string text;
        if (!WriteCompact(value, text)) text.clear();
        return text;
    }

    // Writes the compact JSON text of `value` into `text`; false when a number is not finite.
    // (Out of line, in JsonMaker.cpp, as is the parse of Maker::JsonToObject: RapidJSON's writer and
    // reader are then compiled once, not in every unit that converts a record.)
    static bool WriteCompact(const rapidjson::Value& value, std::string& text);

    // As WriteCompact, and also false when a string or a member name is not valid UTF-8: such bytes
    // would be written as they are, and no reader that checks the encoding takes the text back.
    static bool WriteCompactUtf8(const rapidjson::Value& value, std::string& text);

    // ---- Member level --------------------------------------------------------------------------

    // Reads `fields` from the members of the object `value` named by names[index], names[index+1],
    // ... For each field: a skipped name, a null `value` and an absent member succeed and leave the
    // field unchanged (an absent member takes a non-empty default text from `defaults` for bool,
    // int, unsigned int, 64-bit unsigned, float, double and string fields); a `value` that is not an
    // object fails without a text; a present member is read by JsonToObject and a failure gets the
    // prefix "[<name>] ". Stops at the first failure.
    template <typename... Fields>
    bool SetMembers(const std::vector<std::string>& names, int index, rapidjson::Value& value,
                    Defaults defaults, Fields&... fields) {
        return SetMembersWith(names, index, value, defaults.empty() ? nullptr : &defaults, fields...);
    }

    // As SetMembers; `defaults` may be null for none.
    template <typename... Fields>
    bool SetMembersWith(const std::vector<std::string>& names, int index, rapidjson::Value& value,
                        const Defaults* defaults, Fields&... fields) {
        MemberIndex members(value, sizeof...(Fields));
        bool ok = true;
        ((ok = ok && SetMember(names, index++, value, defaults, fields, members)), ...);
        return ok;
    }

    // Writes `fields` as members of the object `object` named by names[index], names[index+1], ...
    // A skipped name is not written; a member of the same name already in the object is removed
    // (the object's last member takes its place) and the new one appended. A nested record that fails
    // leaves the object unchanged and gets the prefix "[<name>] ". Stops at the first failure.
    template <typename... Fields>
    bool GetMembers(const std::vector<std::string>& names, int index, rapidjson::Value& object,
                    Allocator& allocator, const Fields&... fields) {
        WriteChain chain;
        chain.preexisting = object.IsObject() ? object.MemberCount() : 0;
        bool ok = true;
        ((ok = ok && GetMember(names, index++, object, allocator, fields, chain)), ...);
        return ok;
    }

    // ---- Value level, reading ------------------------------------------------------------------
    // Each overload converts one JSON value into the target; on failure `message` is replaced by the
    // type text (scalars unchanged, strings and containers emptied or partly filled).

    bool JsonToObject(bool& target, rapidjson::Value& value) {
        if (!value.IsBool()) return TypeError(value, "bool");
        target = value.GetBool();
        return true;
    }
    bool JsonToObject(int& target, rapidjson::Value& value) {
        if (!value.IsInt()) return TypeError(value, "int");
        target = value.GetInt();
        return true;
    }
    bool JsonToObject(unsigned int& target, rapidjson::Value& value) {
        if (!value.IsUint()) return TypeError(value, "unsigned int");
        target = value.GetUint();
        return true;
    }
    bool JsonToObject(long& target, rapidjson::Value& value) { return ReadInt64(target, value); }
    bool JsonToObject(long long& target, rapidjson::Value& value) { return ReadInt64(target, value); }
    bool JsonToObject(unsigned long& target, rapidjson::Value& value) { return ReadUint64(target, value); }
    bool JsonToObject(unsigned long long& target, rapidjson::Value& value) {
        return ReadUint64(target, value);
    }
    bool JsonToObject(unsigned char& target, rapidjson::Value& value) { return ReadSmall(target, value); }
    bool JsonToObject(unsigned short& target, rapidjson::Value& value) { return ReadSmall(target, value); }
    bool JsonToObject(signed char& target, rapidjson::Value& value) { return ReadSmall(target, value); }
    bool JsonToObject(short& target, rapidjson::Value& value) { return ReadSmall(target, value); }
    bool JsonToObject(char& target, rapidjson::Value& value) { return ReadSmall(target, value); }
    bool JsonToObject(float& target, rapidjson::Value& value) {
        if (!value.IsNumber()) return TypeError(value, "float");
        const double d = value.GetDouble();
        // Out of float range the nearest float is the infinity of that sign (and the plain cast
        // would be undefined).
        if (d > static_cast<double>(std::numeric_limits<float>::max())) {
            target = std::numeric_limits<float>::infinity();
        } else if (d < -static_cast<double>(std::numeric_limits<float>::max())) {
            target = -std::numeric_limits<float>::infinity();
        } else {
            target = static_cast<float>(d);
        }
        return true;
    }
    bool JsonToObject(double& target, rapidjson::Value& value) {
        if (!value.IsNumber()) return TypeError(value, "double");
        target = value.GetDouble();
        return true;
    }
    // A string up to its first NUL; null gives the empty text; an object or a number gives its
    // compact JSON text; true, false and arrays fail and leave the target empty.
    bool JsonToObject(std::string& target, rapidjson::Value& value) {
        target.clear();
        if (value.IsNull()) return true;
        if (value.IsString()) {
            target.assign(value.GetString());
            return true;
        }
        if (value.IsObject() || value.IsNumber()) {
            if (WriteCompact(value, target)) return true;
            target.clear();
        }
        return TypeError(value, "string");
    }
    // Null gives no value; otherwise read as a string (no value after a failure).
    bool JsonToObject(std::optional<std::string>& target, rapidjson::Value& value) {
        if (value.IsNull()) {
            target.reset();
            return true;
        }
        std::string text;
        if (!JsonToObject(text, value)) {
            target.reset();
            return false;
        }
        target = std::move(text);
        return true;
    }
    // The vector is emptied first; each array element is read into a fresh E and appended once it
    // was read completely; the first failing element ends the reading.
    template <typename E>
    bool JsonToObject(std::vector<E>& target, rapidjson::Value& value) {
        target.clear();
        if (!value.IsArray()) return TypeError(value, "std::vector<TYPE>");
        target.reserve(value.Size());
        for (auto it = value.Begin(); it != value.End(); ++it) {
            E element{};
            if (!JsonToObject(element, *it)) return false;
            target.push_back(std::move(element));
        }
        return true;
    }
    // The map is emptied first; one entry per member name (up to its first NUL), holding the value of
    // the first member of that name; an existing entry is never replaced.
    template <typename E>
    bool JsonToObject(std::map<std::string, E>& target, rapidjson::Value& value) {
        target.clear();
        if (!value.IsObject()) return TypeError(value, "std::map<std::string, TYPE>");
        rapidjson::Value nullValue;
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            std::string key(it->name.GetString());
            if (target.find(key) != target.end()) continue;  // a later occurrence is never read
            rapidjson::Value* entry = &it->value;
            if (key.size() != it->name.GetStringLength()) {
                // The name holds a NUL: the value is the first member that answers to the cut key.
                auto found = value.FindMember(detail::NameRef(key));
                entry = found == value.MemberEnd() ? &nullValue : &found->value;
            }
            E element{};
            if (!JsonToObject(element, *entry)) return false;
            target.emplace(std::move(key), std::move(element));
        }
        return true;
    }
    // Null leaves the pointer as it is; {} empties it; any other value is read into a fresh record,
    // which replaces the pointer only when it was read completely.
    template <typename T>
    bool JsonToObject(std::shared_ptr<T>& target, rapidjson::Value& value) {
        if (value.IsNull()) return true;
        if (value.IsObject() && value.MemberCount() == 0) {
            target.reset();
            return true;
        }
        auto fresh = std::make_shared<T>();
        if (!JsonToObject(*fresh, value)) return false;
        target = std::move(fresh);
        return true;
    }
    // Records (through their own RegisterJsonToObject with an empty `names`, base records first) and
    // enumerations (a 64-bit integer, low 32 bits kept). Any other type fails with
    // "unsupported this type.". A record sets no text of its own: read from a value that is neither an
    // object nor null it fails at its first field with `message` unchanged.
    template <typename T, int Switch = 0>
    bool JsonToObject(T& target, rapidjson::Value& value) {
        if constexpr (detail::HasJsonRead<T>::value) {
            std::vector<std::string> names;
            return target.RegisterJsonToObject(*this, value, names);
        } else if constexpr (std::is_enum_v<T>) {
            if (!value.IsInt64()) return Unsupported();
            // The low 32 bits, read in the signedness of the enumeration's type. A value the type cannot
            // hold (-1 for one whose values are unsigned, 300 for one held in 8 bits) would make the
            // field an invalid enumeration value: refused.
            using Underlying = std::underlying_type_t<T>;
            std::int64_t const whole = value.GetInt64();
            auto const bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
            std::int64_t const low = std::is_signed_v<Underlying> ? static_cast<std::int64_t>(static_cast<std::int32_t>(bits))
                                                                  : static_cast<std::int64_t>(bits);
            bool const fits = std::is_signed_v<Underlying>
                                  ? low >= static_cast<std::int64_t>(std::numeric_limits<Underlying>::min()) &&
                                        low <= static_cast<std::int64_t>(std::numeric_limits<Underlying>::max())
                                  : whole >= 0 && static_cast<std::uint64_t>(low) <=
                                                      static_cast<std::uint64_t>(std::numeric_limits<Underlying>::max());
            if (!fits) {
                message = "enumeration value " + std::to_string(whole) + " out of range.";
                return false;
            }
            target = static_cast<T>(static_cast<Underlying>(low));
            return true;
        } else {
            return Unsupported();
        }
    }

    // ---- Value level, writing ------------------------------------------------------------------
    // Each overload makes `value` the JSON form of the field. Only records (and containers of them)
    // can fail, and only because one of their own fields failed.

    bool ObjectToJson(const bool& field, rapidjson::Value& value, Allocator&) {
        value.SetBool(field);
        return true;
    }
    bool ObjectToJson(const int& field, rapidjson::Value& value, Allocator&) {
        value.SetInt(field);
        return true;
    }
    bool ObjectToJson(const unsigned int& field, rapidjson::Value& value, Allocator&) {
        value.SetUint(field);
        return true;
    }
    bool ObjectToJson(const long& field, rapidjson::Value& value, Allocator&) {
        value.SetInt64(static_cast<std::int64_t>(field));
        return true;
    }
    bool ObjectToJson(const long long& field, rapidjson::Value& value, Allocator&) {
        value.SetInt64(static_cast<std::int64_t>(field));
        return true;
    }
    bool ObjectToJson(const unsigned long& field, rapidjson::Value& value, Allocator&) {
        value.SetUint64(static_cast<std::uint64_t>(field));
        return true;
    }
    bool ObjectToJson(const unsigned long long& field, rapidjson::Value& value, Allocator&) {
        value.SetUint64(static_cast<std::uint64_t>(field));
        return true;
    }
    bool ObjectToJson(const unsigned char& field, rapidjson::Value& value, Allocator&) {
        value.SetUint(field);
        return true;
    }
    bool ObjectToJson(const unsigned short& field, rapidjson::Value& value, Allocator&) {
        value.SetUint(field);
        return true;
    }
    bool ObjectToJson(const signed char& field, rapidjson::Value& value, Allocator&) {
        value.SetInt(field);
        return true;
    }
    bool ObjectToJson(const short& field, rapidjson::Value& value, Allocator&) {
        value.SetInt(field);
        return true;
    }
    bool ObjectToJson(const char& field, rapidjson::Value& value, Allocator&) {
        value.SetInt(field);
        return true;
    }
    bool ObjectToJson(const float& field, rapidjson::Value& value, Allocator&) {
        value.SetDouble(static_cast<double>(field));
        return true;
    }
    bool ObjectToJson(const double& field, rapidjson::Value& value, Allocator&) {
        value.SetDouble(field);
        return true;
    }
    // The full length of the text, copied into the allocator (a NUL inside stays part of it).
    bool ObjectToJson(const std::string& field, rapidjson::Value& value, Allocator& allocator) {
        value.SetString(field.data(), static_cast<rapidjson::SizeType>(field.size()), allocator);
        return true;
    }
    bool ObjectToJson(const std::optional<std::string>& field, rapidjson::Value& value,
                      Allocator& allocator) {
        if (!field) {
            value.SetNull();
            return true;
        }
        return ObjectToJson(*field, value, allocator);
    }
    template <typename E>
    bool ObjectToJson(const std::vector<E>& field, rapidjson::Value& value, Allocator& allocator) {
        rapidjson::Value array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(field.size()), allocator);
        for (const auto& element : field) {
            rapidjson::Value item;
            if (!ObjectToJson(element, item, allocator)) return false;
            array.PushBack(item, allocator);
        }
        value = array;
        return true;
    }
    // One member per entry, in the map's (byte-wise ascending) key order.
    template <typename E>
    bool ObjectToJson(const std::map<std::string, E>& field, rapidjson::Value& value,
                      Allocator& allocator) {
        rapidjson::Value object(rapidjson::kObjectType);
        for (const auto& entry : field) {
            rapidjson::Value item;
            if (!ObjectToJson(entry.second, item, allocator)) return false;
            rapidjson::Value key(entry.first.data(), static_cast<rapidjson::SizeType>(entry.first.size()),
                                 allocator);
            object.AddMember(key, item, allocator);
        }
        value = object;
        return true;
    }
    // The pointed-to record, or an empty object for an empty pointer.
    template <typename T>
    bool ObjectToJson(const std::shared_ptr<T>& field, rapidjson::Value& value, Allocator& allocator) {
        if (!field) {
            value.SetObject();
            return true;
        }
        return ObjectToJson(*field, value, allocator);
    }
    // Records: `value` becomes an object if it is not one (an object keeps its members) and gets the
    // record's fields, base records first, through the record's RegisterObjectToJson with an empty
    // `names`. Enumerations: their integer value.
    template <typename T, int Switch = 0>
    bool ObjectToJson(const T& field, rapidjson::Value& value, Allocator& allocator) {
        if constexpr (detail::HasJsonWrite<T>::value) {
            if (!value.IsObject()) value.SetObject();
            std::vector<std::string> names;
            // Writing never changes the record; the cast lets hand-written writers lack const.
            return const_cast<T&>(field).RegisterObjectToJson(*this, value, allocator, names);
        } else if constexpr (std::is_enum_v<T>) {
            value.SetInt64(static_cast<std::int64_t>(field));
            return true;
        } else {
            static_assert(detail::AlwaysFalse<T>::value,
                          "JsonMaker: this field type has no JSON form (bind the record with "
                          "JSONMAKER_MEMBERS or use a supported type)");
            return false;
        }
    }

private:
    static void SplitMembersNames(const char* text, std::size_t length, std::size_t skip,
                                  std::vector<std::string>& names) {
        std::size_t pieces = 1;
        for (std::size_t i = 0; i < length; ++i) pieces += text[i] == ',' ? 1 : 0;
        if (pieces > skip) names.reserve(names.size() + pieces - skip);
        std::size_t position = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= length; ++i) {
            if (i < length && text[i] != ',') continue;
            // The piece after the last comma counts only when it is not empty.
            if (i == length && i == start) break;
            if (position++ >= skip) {
                std::size_t first = start;
                std::size_t last = i;
                while (first < last && text[first] == ' ') ++first;
                while (last > first && text[last - 1] == ' ') --last;
                while (first < last && text[first] == '"') ++first;
                while (last > first && text[last - 1] == '"') --last;
                names.emplace_back(text + first, last - first);
            }
            start = i + 1;
        }
    }

    bool TypeError(const rapidjson::Value& value, const char* expected) {
        message = "json-value is ";
        message += GetJsonValueTypeName(value);
        message += " but object is ";
        message += expected;
        message += '.';
        return false;
    }

    bool Unsupported() {
        message = "unsupported this type.";
        return false;
    }

    bool MissingName(int index) {
        message = "no member name for field " + std::to_string(index) + ".";
        return false;
    }

    template <typename T>
    bool ReadInt64(T& target, rapidjson::Value& value) {
        if (!value.IsInt64()) return TypeError(value, "int64_t");
        target = static_cast<T>(value.GetInt64());
        return true;
    }

    template <typename T>
    bool ReadUint64(T& target, rapidjson::Value& value) {
        if (!value.IsUint64()) return TypeError(value, "uint64_t");
        target = static_cast<T>(value.GetUint64());
        return true;
    }

    // 8- and 16-bit integers take any 32-bit signed integer and keep its low bits (-1 gives 255).
    template <typename T>
    bool ReadSmall(T& target, rapidjson::Value& value) {
        if (!value.IsInt()) return TypeError(value, "int64_t");
        target = static_cast<T>(static_cast<std::make_unsigned_t<T>>(value.GetInt()));
        return true;
    }

    // Default texts apply to the types of this list only; any other type ignores them.
    static void ApplyDefault(bool& field, const std::string& text) { field = text == "true"; }
    static void ApplyDefault(int& field, const std::string& text) {
        field = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    }
    static void ApplyDefault(unsigned int& field, const std::string& text) {
        field = static_cast<unsigned int>(std::strtoul(text.c_str(), nullptr, 10));
    }
    static void ApplyDefault(unsigned long& field, const std::string& text) {
        field = static_cast<unsigned long>(std::strtoull(text.c_str(), nullptr, 10));
    }
    static void ApplyDefault(unsigned long long& field, const std::string& text) {
        field = std::strtoull(text.c_str(), nullptr, 10);
    }
    static void ApplyDefault(double& field, const std::string& text) {
        field = std::strtod(text.c_str(), nullptr);
    }
    static void ApplyDefault(float& field, const std::string& text) {
        field = static_cast<float>(std::strtod(text.c_str(), nullptr));
    }
    static void ApplyDefault(std::string& field, const std::string& text) { field = text; }
    template <typename T>
    static void ApplyDefault(T&, const std::string&) {}

    // Finds members of one object by name: the first member of each name, as a linear scan would.
    // Objects with many members get a hash table of their names, built once per reading chain, so
    // that reading n fields costs O(n) name comparisons instead of O(n * members). Reading never
    // changes the object, so the table stays valid for the whole chain.
    class MemberIndex {
    public:
        // `lookups`: how many names the chain will look up; a table pays off only for several
        // lookups in a large object.
        MemberIndex(rapidjson::Value& object, std::size_t lookups) : object_(object) {
            if (lookups < kLookupsFrom || !object.IsObject() || object.MemberCount() < kMembersFrom) return;
            std::size_t size = 16;
            while (size < 2 * static_cast<std::size_t>(object.MemberCount())) size *= 2;
            if (size <= kInlineSlots) {
                slots_ = inline_;
            } else {
                heap_.assign(size, 0);
                slots_ = heap_.data();
            }
            std::fill(slots_, slots_ + size, 0U);
            mask_ = size - 1;
            const auto begin = object.MemberBegin();
            for (rapidjson::SizeType i = 0; i < object.MemberCount(); ++i) {
                const rapidjson::Value& name = begin[i].name;
                std::size_t slot = Hash(name.GetString(), name.GetStringLength()) & mask_;
                for (;; slot = (slot + 1) & mask_) {
                    if (slots_[slot] == 0) {
                        slots_[slot] = i + 1;
                        break;
                    }
                    if (Same(begin[slots_[slot] - 1].name, name.GetString(), name.GetStringLength())) break;
                }
            }
        }

        // The first member named `name`, or MemberEnd(). `object` must be an object.
        rapidjson::Value::MemberIterator Find(const std::string& name) {
            if (slots_ == nullptr) return object_.FindMember(detail::NameRef(name));
            const auto begin = object_.MemberBegin();
            for (std::size_t slot = Hash(name.data(), name.size()) & mask_; slots_[slot] != 0;
                 slot = (slot + 1) & mask_) {
                if (Same(begin[slots_[slot] - 1].name, name.data(), name.size())) return begin + (slots_[slot] - 1);
            }
            return object_.MemberEnd();
        }

    private:
        static constexpr std::size_t kLookupsFrom = 4;
        static constexpr rapidjson::SizeType kMembersFrom = 12;
        static constexpr std::size_t kInlineSlots = 128;

        static std::size_t Hash(const char* text, std::size_t length) {
            std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
            for (std::size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
            return static_cast<std::size_t>(hash ^ (hash >> 32));
        }
        static bool Same(const rapidjson::Value& name, const char* text, std::size_t length) {
            return name.GetStringLength() == length && std::memcmp(name.GetString(), text, length) == 0;
        }

        rapidjson::Value& object_;
        std::uint32_t* slots_ = nullptr;
        std::size_t mask_ = 0;
        std::uint32_t inline_[kInlineSlots];
        std::vector<std::uint32_t> heap_;
    };

    template <typename T>
    bool SetMember(const std::vector<std::string>& names, int index, rapidjson::Value& value,
                   const Defaults* defaults, T& field, MemberIndex& members) {
        if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return MissingName(index);
        const std::string& name = names[static_cast<std::size_t>(index)];
        if (!skipNames.empty() && skipNames.count(name) != 0) return true;
        if (value.IsNull()) return true;
        if (!value.IsObject()) return false;
        auto member = members.Find(name);
        if (member == value.MemberEnd()) {
            if (defaults != nullptr) {
                const std::string text = FindStringFromMap(name, *defaults);
                if (!text.empty()) ApplyDefault(field, text);
            }
            return true;
        }
        if (JsonToObject(field, member->value)) return true;
        message.insert(0, "[" + name + "] ");
        return false;
    }

    // What one writing chain knows about its target object, so that the existing-member test need
    // not compare every written name with every member: the members present before the chain
    // started stay among the first `preexisting` positions (removal only moves the last member
    // down), and a name whose bit is not marked was not written by this chain. A marked bit (a
    // repeated name, or a hash collision) falls back to the full scan, so the outcome is always that
    // of scanning the whole object for the first member of that name.
    struct WriteChain {
        rapidjson::SizeType preexisting = 0;
        std::uint64_t seen[16] = {};

        static unsigned Bit(const std::string& name) {
            std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
            for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
            return static_cast<unsigned>((hash ^ (hash >> 29) ^ (hash >> 47)) & 1023U);
        }
        bool Seen(unsigned bit) const { return (seen[bit >> 6] >> (bit & 63U)) & 1U; }
        void Mark(unsigned bit) { seen[bit >> 6] |= std::uint64_t{1} << (bit & 63U); }
    };

    template <typename T>
    bool GetMember(const std::vector<std::string>& names, int index, rapidjson::Value& object,
                   Allocator& allocator, const T& field, WriteChain& chain) {
        if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return MissingName(index);
        const std::string& name = names[static_cast<std::size_t>(index)];
        if (!skipNames.empty() && skipNames.count(name) != 0) return true;
        if (!object.IsObject()) {
            if (!object.IsNull()) return TypeError(object, "object");
            object.SetObject();
        }
        rapidjson::Value item;
        if (!ObjectToJson(field, item, allocator)) {
            message.insert(0, "[" + name + "] ");
            return false;
        }
        const unsigned bit = chain.Bit(name);
        auto existing = chain.Seen(bit) ? object.FindMember(detail::NameRef(name))
                                         : FindAmongFirst(object, chain.preexisting, name);
        if (existing != object.MemberEnd()) object.RemoveMember(existing);
        rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
        object.AddMember(key, item, allocator);
        chain.Mark(bit);
        return true;
    }

    // Finds `name` among the first `count` members of `object`, or returns MemberEnd().
    static rapidjson::Value::MemberIterator FindAmongFirst(rapidjson::Value& object, rapidjson::SizeType count,
                                                           const std::string& name) {
        if (count > object.MemberCount()) count = object.MemberCount();
        for (auto it = object.MemberBegin(), end = it + count; it != end; ++it) {
            if (it->name.GetStringLength() == name.size() &&
                std::memcmp(it->name.GetString(), name.data(), name.size()) == 0) {
                return it;
            }
        }
        return object.MemberEnd();
    }
};

namespace detail {

// A member list split once per binding function (and so per record type), for speed: splitting a
// 50-name list costs as much as writing a third of the record. The split is a pure function of the
// text, and the text is compared on every use, so a call with another text is split afresh and the
// result is always that of GetMembersNames. Immutable after construction, so safe to share
// between threads.
class DeclaredNames {
public:
    explicit DeclaredNames(const char* list) : text_(list), names_(JsonHandlerPrivate::GetMembersNames(text_)) {}

    // MergeMembersNames(names, list), from the stored split when `list` is the stored text.
    void MergeInto(std::vector<std::string>& names, const char* list) const {
        if (std::strcmp(list, text_.c_str()) != 0) {
            JsonHandlerPrivate::MergeMembersNames(names, list);
            return;
        }
        if (names.size() > names_.size()) return;
        names.insert(names.end(), names_.begin() + static_cast<std::ptrdiff_t>(names.size()), names_.end());
    }

private:
    std::string text_;
    std::vector<std::string> names_;
};

template <int Switch>
struct Binder {
    template <typename... Bases, typename Self, typename... Fields>
    static bool Read(JsonHandlerPrivate& handler, rapidjson::Value& value, std::vector<std::string>& names,
                     const char* list, BaseList<Bases...>, Self& self, Fields&... fields) {
        static const DeclaredNames declared(list);
        declared.MergeInto(names, list);
        if (!(ReadBase<Bases>(handler, value, self) && ...)) return false;
        return handler.SetMembersWith(names, 0, value, nullptr, fields...);
    }

    template <typename... Bases, typename Self, typename... Fields>
    static bool Write(JsonHandlerPrivate& handler, rapidjson::Value& value,
                      rapidjson::MemoryPoolAllocator<>& allocator, std::vector<std::string>& names,
                      const char* list, BaseList<Bases...>, const Self& self, const Fields&... fields) {
        static const DeclaredNames declared(list);
        declared.MergeInto(names, list);
        if (!(WriteBase<Bases>(handler, value, allocator, self) && ...)) return false;
        return handler.GetMembers(names, 0, value, allocator, fields...);
    }

private:
    // A base is converted through its own functions, which handle its own bases first.
    template <typename Base, typename Self>
    static bool ReadBase(JsonHandlerPrivate& handler, rapidjson::Value& value, Self& self) {
        std::vector<std::string> names;
        return static_cast<Base&>(self).RegisterJsonToObject(handler, value, names);
    }

    template <typename Base, typename Self>
    static bool WriteBase(JsonHandlerPrivate& handler, rapidjson::Value& value,
                          rapidjson::MemoryPoolAllocator<>& allocator, const Self& self) {
        std::vector<std::string> names;
        return const_cast<Base&>(static_cast<const Base&>(self))
            .RegisterObjectToJson(handler, value, allocator, names);
    }
};

}  // namespace detail
}  // namespace JsonMaker
