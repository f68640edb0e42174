/*
 * Writes the record as JSON, returning an empty string whenever ObjectToJson fails.
 */
#include "params_parser/HistoryLocInfo.h"

#include "JsonMaker/JsonMaker.h"

std::string tagHistoryLocInfo::GetStrFromObject() {
    std::string text;
    if (!JsonMaker::Maker::ObjectToJson(*this, text)) return std::string();
    return text;
}
