// Table-driven wire tests: encode cases (a message built in code against its expected bytes) and
// decode cases (bytes against parse success, field checks and the bytes written back).
#pragma once

#include "proto_wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yqproto_test {

// -1 as an int32, int64 or enumeration varint: sign-extended to ten bytes.
inline const std::string kMinusOneVarint = "FF FF FF FF FF FF FF FF FF 01";
// Little-endian doubles used in the tables.
inline const std::string kDoubleOne = "00 00 00 00 00 00 F0 3F";
inline const std::string kDoubleHalf = "00 00 00 00 00 00 E0 3F";
inline const std::string kDoubleTwo = "00 00 00 00 00 00 00 40";

using Encoder = std::function<std::string()>;
// Parses the bytes; nullopt when the parse is refused, else the message serialised again
// (deterministically). Field checks run inside, with gtest assertions.
using Reader = std::function<std::optional<std::string>(const std::string&)>;

// A message of type Msg filled by `fill`, serialised the way the codecs do (SerializeAsString).
template <class Msg, class Fill>
Encoder encoded(Fill fill) {
    return [fill] {
        Msg message;
        fill(message);
        EXPECT_EQ(message.ByteSizeLong(), message.SerializeAsString().size());
        return message.SerializeAsString();
    };
}

// The same, serialised with deterministic output (map entries sorted by key).
template <class Msg, class Fill>
Encoder encodedDeterministic(Fill fill) {
    return [fill] {
        Msg message;
        fill(message);
        return serializeDeterministic(message);
    };
}

template <class Msg>
Reader readAs(std::function<void(const Msg&)> check = {}) {
    return [check](const std::string& bytes) -> std::optional<std::string> {
        Msg message;
        if (!message.ParseFromString(bytes)) {
            return std::nullopt;
        }
        if (check) {
            check(message);
        }
        return serializeDeterministic(message);
    };
}

struct EncodeCase {
    const char* label;
    Encoder encode;
    std::string bytes;  // expected, hex
};

struct DecodeCase {
    const char* label;
    Reader read;
    std::string input;  // hex
    bool parses;
    // Hex of the bytes written back after a successful parse; none: the input itself.
    std::optional<std::string> rewritten = std::nullopt;
};

inline void runEncodeCases(const std::vector<EncodeCase>& cases) {
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toHex(c.encode()), toHex(fromHex(c.bytes)));
    }
}

inline void runDecodeCases(const std::vector<DecodeCase>& cases) {
    ScopedProtobufLogSilence quiet;
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<std::string> written = c.read(fromHex(c.input));
        ASSERT_EQ(written.has_value(), c.parses);
        if (written) {
            EXPECT_EQ(toHex(*written), toHex(fromHex(c.rewritten.value_or(c.input))));
        }
    }
}

}  // namespace yqproto_test
