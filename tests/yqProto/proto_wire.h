// Small helpers shared by the message tests, the parse-robustness test and the fuzz targets: hex
// text to bytes and back, deterministic serialisation and a scope that silences the protobuf
// runtime's log (it logs every string that is not valid UTF-8).
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <cctype>
#include <stdexcept>
#include <string>

namespace yqproto_test {

// "0A 03 61" (spaces optional, either case) to bytes; throws std::invalid_argument on a stray
// character or an odd number of digits, so that a typo in a table fails loudly.
inline std::string fromHex(const std::string& hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("not a hex digit in: " + hex);
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits in: " + hex);
    }
    return out;
}

// Bytes as upper-case hex pairs separated by single spaces, for readable failure messages.
inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The message's bytes with map entries sorted by key, as a peer gets them when the output stream
// asks for deterministic serialisation.
inline std::string serializeDeterministic(const google::protobuf::MessageLite& message) {
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializeToCodedStream(&coded);
    }
    return out;
}

// While alive, the protobuf runtime's log lines are dropped. Not thread-safe: the handler is
// process-wide, so use it only on the test's own thread.
class ScopedProtobufLogSilence {
public:
    ScopedProtobufLogSilence() : m_previous(google::protobuf::SetLogHandler(nullptr)) {}
    ~ScopedProtobufLogSilence() { google::protobuf::SetLogHandler(m_previous); }
    ScopedProtobufLogSilence(const ScopedProtobufLogSilence&) = delete;
    ScopedProtobufLogSilence& operator=(const ScopedProtobufLogSilence&) = delete;

private:
    google::protobuf::LogHandler* m_previous;
};

}  // namespace yqproto_test
