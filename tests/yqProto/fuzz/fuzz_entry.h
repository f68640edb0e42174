// Body shared by the libFuzzer targets: one input through the re-serialisation property; a broken
// property aborts so that libFuzzer keeps the input as a crash.
#pragma once

#include "reserialize_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace yqproto_test {

template <class Msg>
int fuzzOneInput(const uint8_t* data, size_t size) {
    const std::string problem = checkReserialization<Msg>(std::string(reinterpret_cast<const char*>(data), size));
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", Msg().GetTypeName().c_str(), problem.c_str());
        std::abort();
    }
    return 0;
}

// The runtime logs every string that is not valid UTF-8; under a fuzzer that is most inputs.
inline void silenceProtobufLog() { google::protobuf::SetLogHandler(nullptr); }

}  // namespace yqproto_test
