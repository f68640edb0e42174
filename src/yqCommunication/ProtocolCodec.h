#pragma once
// ProtocolCodec: the base of every codec, and the codec factory.
//
// A codec turns one outgoing value into the bytes of one message (encode) and the bytes of one incoming
// message into a value (decode); codecs whose messages may share or span reads also cut the message at
// the front of a byte stream (multi_decode). One codec serves one node; it keeps no state between calls
// beyond its members.
//
// Two flags tell a TCP server node how to read its accepted connections: the stream flag (keep each
// connection's rest between reads and cut with multi_decode) and the sticky flag (frame messages with
// start and end markers). The TCP client takes its framing from the record's sticky member instead.
//
// CreateCodec picks the class from the pattern and protocol (see codecClassFor); each concrete codec
// registers its creator under its class name in the codec factory while its library loads, so codecs
// join the table as they are built. A covered pair whose class has no creator yet gives null and one
// log line.
//
// Threading: the factory may be used from any thread; a codec object is used by its node's threads one
// call at a time.

#include <map>
#include <optional>
#include <string>

#include "yqCommon/ClassFactory.h"
#include "yqCommunication/CommConfig.h"
#include "yqCommunication/CommNode.h"

class VosVariant;

class ProtocolCodec {
public:
    // Stream flag false, sticky flag true, pattern 0.
    ProtocolCodec();
    virtual ~ProtocolCodec() = default;
    ProtocolCodec(ProtocolCodec const&) = delete;
    ProtocolCodec& operator=(ProtocolCodec const&) = delete;

    // True when it produced the bytes of one message for value.
    virtual bool encode(VosVariant const& value, std::string* bytes) = 0;
    // True when it decoded bytes into value.
    virtual bool decode(std::string const& bytes, VosVariant* value) = 0;
    // Decodes the message at the front of bytes into value and returns the bytes that remain; no value
    // when nothing remains. Base: no value, value unchanged.
    virtual std::optional<std::string> multi_decode(std::string const& bytes, VosVariant* value);
    // True when a decoded value only asks for information and changes nothing on the robot, so a node
    // may serve it to a peer it would not take orders from. Base: false (every message may act).
    virtual bool is_query(VosVariant const& value) const;
    // True when the rest that multi_decode left can never become a message (a header announcing an
    // impossible length), so the node drops the connection instead of waiting for ever; *why then names
    // the reason. Base: false.
    virtual bool stream_dead(std::string const& rest, std::string* why) const;

    // A new codec for the pair with its pattern set, or null when the table names none (or the named
    // class is not registered, which is logged). The caller owns the result; every call makes a new one.
    static ProtocolCodec* CreateCodec(comm::emCodecPattern pattern, comm::emProtocolType protocol);
    // Deletes codec; null is ignored.
    static void DestroyCodec(ProtocolCodec* codec);

    bool m_stream = false;
    bool m_sticky = true;
    comm::emCodecPattern m_pattern = comm::PATTERN_NONE;
};

namespace comm {

// The codec class the factory table names for a pair, or empty when it names none:
// pattern 2: protocol 1 comm::SimulatorProto3, 3 comm::RobotDataProto3, 7 comm::RCSv2Proto3,
//   10 and 11 comm::GlimpseProto3, any other comm::DisplayProto3;
// pattern 3: 6 comm::SimSignalFMT, 17 comm::NewLandRFIDCodec, others none;
// pattern 4: 12 WCSCodec, 15 PickerCodec, others none;
// pattern 5: comm::VelkanRemote for every protocol; any other pattern: none.
std::string codecClassFor(emCodecPattern pattern, emProtocolType protocol);

using CodecCreator = ProtocolCodec* (*)();
// Codec class name -> creator of a new codec of that class.
using CodecFactory =
    common::ClassFactory<std::string, ProtocolCodec, CodecCreator, std::map<std::string, CodecCreator>>;

}  // namespace comm

// Registers codec class T under its class name text while the library that holds this line is loaded.
#define YQ_REGISTER_CODEC(T, name) \
    YQ_COMM_REGISTRAR(::comm::CodecFactory, ProtocolCodec, T, name, __COUNTER__)
