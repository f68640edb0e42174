// The binding's parts that do not depend on the record: RapidJSON's reader and writers, compiled here
// once instead of in every unit that converts a record.
#include "JsonMaker/JsonMaker.h"

namespace JsonMaker {

void Maker::ParseText(rapidjson::Document& document, const char* text) { document.Parse<kParseFlags>(text); }

bool JsonHandlerPrivate::WriteCompact(const rapidjson::Value& value, std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer)) return false;
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

bool JsonHandlerPrivate::WriteCompactUtf8(const rapidjson::Value& value, std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteValidateEncodingFlag>
        writer(buffer);
    if (!value.Accept(writer)) return false;
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

}  // namespace JsonMaker
