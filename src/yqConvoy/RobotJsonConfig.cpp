// The robot JSON file's text form and the device number of a uuid.
#include "yqConvoy/RobotJsonConfig.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cctype>
#include <climits>

#include "JsonMaker/JsonMaker.h"

namespace convoy {

std::string robotJsonText(sRobotJsonConfig const& config) {
    rapidjson::Document document;
    document.SetObject();
    JsonMaker::JsonHandlerPrivate handler;
    std::vector<std::string> names;
    if (!config.RegisterObjectToJson(handler, document, document.GetAllocator(), names)) return std::string();
    // A text that is not UTF-8 would be written as it is, and no reader would take the file back.
    std::string compact;
    // The compact text is thrown away; this call serves only as a check on the strings, before the
    // indented text is built.
    if (!JsonMaker::JsonHandlerPrivate::WriteCompactUtf8(document, compact)) return std::string();
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    if (!document.Accept(writer)) return std::string();
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool readRobotJson(std::string const& text, sRobotJsonConfig& config, std::string* message) {
    return JsonMaker::Maker::JsonToObject(config, text, {}, message);
}

bool deviceNumberFromUuid(std::string const& uuid, std::int32_t& number) {
    std::size_t at = 0;
    while (at < uuid.size() && std::isspace(static_cast<unsigned char>(uuid[at]))) ++at;
    bool negative = false;
    if (at < uuid.size() && (uuid[at] == '+' || uuid[at] == '-')) negative = uuid[at++] == '-';
    // A digit must follow directly, so "", "-" and "- 5" all fail here with number untouched.
    if (at >= uuid.size() || !std::isdigit(static_cast<unsigned char>(uuid[at]))) return false;
    long long value = 0;
    // The bound is on the magnitude and differs by sign: "-2147483648" is accepted, "2147483648"
    // is not. INT_MIN is widened before it is negated, because its magnitude does not fit an int.
    long long const limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; at < uuid.size() && std::isdigit(static_cast<unsigned char>(uuid[at])); ++at) {
        value = value * 10 + (uuid[at] - '0');
        // Checking after every digit keeps the accumulator small: it enters a step at 2147483648
        // at most, so the next value stays below 21474836490 and long long cannot overflow,
        // however many digits follow.
        if (value > limit) return false;
    }
    number = static_cast<std::int32_t>(negative ? -value : value);
    return true;
}

}  // namespace convoy
