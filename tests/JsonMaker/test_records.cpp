/*
 * Both binding functions of stFailing give up at once: each stores the text "broken" in the
 * handler and returns false, touching neither the JSON value nor the name list.
 */
#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

namespace jmtest {

bool stFailing::RegisterJsonToObject(JsonMaker::JsonHandlerPrivate& handler, rapidjson::Value&,
                                     std::vector<std::string>&) {
    handler.message = "broken";
    return false;
}

bool stFailing::RegisterObjectToJson(JsonMaker::JsonHandlerPrivate& handler, rapidjson::Value&,
                                     JsonMaker::JsonAllocator&, std::vector<std::string>&) const {
    handler.message = "broken";
    return false;
}

}  // namespace jmtest
