#pragma once
// A record made inside a separately built, hidden-visibility library and read by the test program,
// to show that VosVariant's type test holds across libraries of one process.

#include <string>

#include "yqCommon/VosVariant.h"

struct stVariantPeerRecord {
    std::string name;
    int number = 0;
};

// Exported by libyqVariantPeer.so: a new variant holding {"peer", 42}; the caller deletes it.
extern "C" VosVariant* variant_peer_make();
