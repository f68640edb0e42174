#pragma once
// WCSCodec: the codec of the warehouse-system link (protocol 12, pattern 4). One message is one JSON
// object, whole: the payload of one MQTT message or the body of one HTTP request or reply.
//
// decode recognises nine inbound messages by their top-level keys, first match wins: a register request
// ("b_read", "m_data" and "session_id" all present) -> comm::WCSRequest; "stop_button" or "collision" ->
// the signal map (every member a boolean); "requests" -> comm::WCSCommandRequests; "results" ->
// comm::WCSCommandResults; "position_set", "shape_set", "exception_set", "depots", "wcs_status" -> their
// records (WCSRecords.h). A text that is not valid JSON (or not UTF-8), not an object, matches no rule,
// lacks a required member, holds a member of the wrong JSON type or a register value that is no 32-bit
// integer is refused: false, value untouched, never an exception.
//
// encode writes a comm::WCSResponse, a signal map (the acknowledgements) or comm::WCSCommandResults as
// compact JSON with members in name order and non-ASCII as UTF-8 (invalid UTF-8 in a text becomes the
// replacement character); a std::string is passed unchanged. Other values: false, text untouched.
//
// is_query: a register read (b_read true) and a result query only ask; every other message acts.
//
// No state: any thread, one call at a time per object. nlohmann JSON stays in the .cpp.

#include <string>

#include "yqCommunication/ProtocolCodec.h"

class WCSCodec : public ProtocolCodec {
public:
    WCSCodec() = default;

    bool encode(VosVariant const& value, std::string* text) override;
    bool decode(std::string const& text, VosVariant* value) override;
    bool is_query(VosVariant const& value) const override;
};
