// Serialised sample envelopes, one per oneof member with its fields filled: seeds for the
// parse-robustness test and for the libFuzzer corpora.
#pragma once

#include <string>
#include <vector>

namespace yqproto_test {

std::vector<std::string> robotMessageSamples();      // rcs_proto3::RobotMessage
std::vector<std::string> robotDataSamples();         // comm_protocol::RobotData
std::vector<std::string> uiDatagramSamples();        // comm_protocol::UiDatagram
std::vector<std::string> visoLocationSamples();      // comm_protocol::visoLocationProtol
std::vector<std::string> simulateProtocolSamples();  // comm_protocol::SimulateProtocol

}  // namespace yqproto_test
