#pragma once
// A library built like a module (hidden visibility, framework headers only) that uses the process's
// configuration reader, to show that it reaches the host's one reader.

#include "yqCommon/ConfigReader.h"

// Registers the parser of the code "Peer" (section "Peer", key "v", as int) in the reader it sees.
extern "C" void config_peer_register();
// Reads a code as int through the reader it sees: getConfigByCode's result.
extern "C" int config_peer_read(char const* code, int* out);
// The reader it sees.
extern "C" common::ConfigReader* config_peer_reader();
