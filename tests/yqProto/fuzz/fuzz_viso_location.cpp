// libFuzzer target: comm_protocol::visoLocationProtol parser.
#include "fuzz_entry.h"

#include "proto/glimpse.pb.h"

// Applies the shared re-serialisation check to visoLocationProtol for each libFuzzer input, with
// protobuf logging switched off once at start-up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yqproto_test::silenceProtobufLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return yqproto_test::fuzzOneInput<comm_protocol::visoLocationProtol>(data, size);
}
