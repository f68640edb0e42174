#pragma once
// One task message of every family the dispatch node takes, with the reply it gets at receipt and the
// recording controller's line for its record: shared by the host suites ConvoyTasks and ConvoyLink.

#include <cstdint>
#include <string>
#include <vector>

namespace convoytest {

using TaskBytes = std::vector<std::uint8_t>;

struct TaskSend {
    char const* label;
    std::uint16_t type;
    TaskBytes body;
    std::uint16_t reply;   // 0: none at receipt
    std::string taskLine;  // the controller's line, "" when no task
};

// The messages in the order the suites send them (bodies: bytes 32 on; the header is the peer's).
std::vector<TaskSend> everyTaskFamily();

}  // namespace convoytest
