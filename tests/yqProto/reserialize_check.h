// The property every envelope parser must keep, checked on arbitrary input by the parse-robustness
// test and by the libFuzzer targets: input is either refused, or what was read serialises to bytes
// that parse again and serialise to the very same bytes (unknown fields included), with the size
// the message announces; a copy serialises the same.
#pragma once

#include "proto_wire.h"

#include <string>

namespace yqproto_test {

// Returns an empty string when the property holds for `input` (refusal included), otherwise what
// went wrong.
template <class Msg>
std::string checkReserialization(const std::string& input) {
    Msg message;
    if (!message.ParseFromString(input)) {
        return {};
    }
    const std::string first = serializeDeterministic(message);
    if (first.size() != message.ByteSizeLong()) {
        return "serialised size differs from ByteSizeLong()";
    }
    if (message.SerializeAsString().size() != first.size()) {
        return "plain and deterministic serialisation differ in size";
    }
    Msg again;
    if (!again.ParseFromString(first)) {
        return "re-serialised bytes do not parse: " + toHex(first);
    }
    const std::string second = serializeDeterministic(again);
    if (second != first) {
        return "re-serialisation is not stable: " + toHex(first) + " then " + toHex(second);
    }
    const Msg copy(message);
    if (serializeDeterministic(copy) != first) {
        return "a copy serialises differently";
    }
    return {};
}

}  // namespace yqproto_test
