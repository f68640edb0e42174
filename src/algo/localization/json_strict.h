#pragma once
// Private to the record sources: readers for text members that take only JSON strings (the JSON
// binding's own text reader also takes numbers and objects as their JSON text, which these records
// must refuse). Include only from .cpp files that also include "JsonMaker/JsonMaker.h".

#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN
namespace json_strict {

inline bool readString(::JsonMaker::JsonHandlerPrivate& h, rapidjson::Value& v, std::string& out) {
    if (!v.IsString()) {
        h.message = "json-value is " + ::JsonMaker::JsonHandlerPrivate::GetJsonValueTypeName(v) +
                    " but object is string.";
        return false;
    }
    out.assign(v.GetString(), v.GetStringLength());
    return true;
}

inline bool readStringList(::JsonMaker::JsonHandlerPrivate& h, rapidjson::Value& v,
                           std::vector<std::string>& out) {
    out.clear();
    if (!v.IsArray()) {
        h.message = "json-value is " + ::JsonMaker::JsonHandlerPrivate::GetJsonValueTypeName(v) +
                    " but object is std::vector<TYPE>.";
        return false;
    }
    for (auto it = v.Begin(); it != v.End(); ++it) {
        std::string s;
        if (!readString(h, *it, s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

// One member by the binding's member rules (skip list, null value, non-object value, absent member,
// "[name] " prefix on failure), read with the strict reader above.
template <typename T>
bool member(::JsonMaker::JsonHandlerPrivate& h, std::vector<std::string> const& names, size_t index,
            rapidjson::Value& value, T& field) {
    if (index >= names.size()) {
        h.message = "no member name for field " + std::to_string(index) + ".";
        return false;
    }
    std::string const& name = names[index];
    if (h.skipNames.count(name) != 0) return true;
    if (value.IsNull()) return true;
    if (!value.IsObject()) return false;
    auto m =
        value.FindMember(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    if (m == value.MemberEnd()) return true;
    bool ok;
    if constexpr (std::is_same_v<T, std::string>) {
        ok = readString(h, m->value, field);
    } else {
        ok = readStringList(h, m->value, field);
    }
    if (!ok) h.message.insert(0, "[" + name + "] ");
    return ok;
}

}  // namespace json_strict
YQ_ALGO_END
