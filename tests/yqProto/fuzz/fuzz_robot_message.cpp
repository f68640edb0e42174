// libFuzzer target: rcs_proto3::RobotMessage parser.
#include "fuzz_entry.h"

#include "proto/rcs.pb.h"

// Feeds each libFuzzer input to the re-serialisation check for RobotMessage, after a start-up hook
// has silenced the protobuf log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yqproto_test::silenceProtobufLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return yqproto_test::fuzzOneInput<rcs_proto3::RobotMessage>(data, size);
}
