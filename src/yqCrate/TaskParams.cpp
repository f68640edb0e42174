#include "yqCrate/TaskParams.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Crate {

bool ParseParamsPairs(std::string const& text, std::map<std::string, std::string>& pairs) {
    pairs.clear();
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
        pairs.emplace(std::move(name), std::move(value));
    }
    return true;
}

}  // namespace Crate
