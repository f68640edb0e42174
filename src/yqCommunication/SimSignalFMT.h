#pragma once
// comm::SimSignalFMT: the receive-only text codec of simulated robot signals (protocol 6, pattern 3).
//
// A text names one robot and carries numbered integer signals in groups:
//   <robot id>:<group>,<signal>,<value> <group>,<signal>,<value> ...
// decode turns it into a two-element list (robot id as QString, signals as
// QMap<QString, QMap<int, QVariant>> of ints) for the fleet-server handler. Nothing is sent through it.
//
// No state: any thread, one call at a time per object.

#include <string>

#include "yqCommunication/ProtocolCodec.h"

namespace comm {

class SimSignalFMT : public ProtocolCodec {
public:
    // Always false; bytes untouched.
    bool encode(VosVariant const& value, std::string* bytes) override;
    // False and value untouched when the text has no colon or starts with one (no robot id). Otherwise
    // true, also without any entry. Pieces that are not three non-empty comma-separated parts are
    // skipped; numbers that are not integers read 0; the last entry of a (group, signal) pair wins.
    bool decode(std::string const& bytes, VosVariant* value) override;
};

}  // namespace comm
