/*
 * Supplies the defaults a codec inherits and the path from a pattern and protocol pair to a codec
 * object. CreateCodec asks codecClassFor for a class name, looks that name up in the codec factory
 * and calls the creator found there. The names are therefore lookup keys and must match the
 * registered text exactly, namespace prefix included.
 */
#include "yqCommunication/ProtocolCodec.h"

#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommLog.h"

ProtocolCodec::ProtocolCodec() = default;

bool ProtocolCodec::is_query(VosVariant const& /*value*/) const { return false; }

bool ProtocolCodec::stream_dead(std::string const& /*rest*/, std::string* /*why*/) const { return false; }

std::optional<std::string> ProtocolCodec::multi_decode(std::string const& /*bytes*/, VosVariant* /*value*/) {
    return std::nullopt;
}

ProtocolCodec* ProtocolCodec::CreateCodec(comm::emCodecPattern pattern, comm::emProtocolType protocol) {
    std::string const name = comm::codecClassFor(pattern, protocol);
    if (name.empty()) return nullptr;
    comm::CodecCreator const creator = comm::CodecFactory::instance().getCreator(name);
    if (creator == nullptr) {
        comm::commLog(common::warn, "ProtocolCodec::CreateCodec: codec " + name + " for pattern " +
                                        std::to_string(pattern) + " and protocol " +
                                        std::to_string(protocol) +
                                        " is not available; the connection passes text unchanged");
        return nullptr;
    }
    ProtocolCodec* codec = creator();
    // Creators take no arguments, so the pattern is filled in after construction; a codec's
    // constructor still sees PATTERN_NONE in m_pattern.
    if (codec != nullptr) codec->m_pattern = pattern;
    return codec;
}

// Deletion goes through the virtual destructor, so the derived codec's own part is released too.
void ProtocolCodec::DestroyCodec(ProtocolCodec* codec) { delete codec; }

namespace comm {

std::string codecClassFor(emCodecPattern pattern, emProtocolType protocol) {
    switch (pattern) {
        case PATTERN_PROTO3:
            switch (protocol) {
                case PROTO_SIMULATOR:
                    return "comm::SimulatorProto3";
                case PROTO_ROBOT_DATA:
                    return "comm::RobotDataProto3";
                case PROTO_RCS_V2:
                    return "comm::RCSv2Proto3";
                case PROTO_GLIMPSE_CLIENT:
                case PROTO_GLIMPSE_SERVER:
                    return "comm::GlimpseProto3";
                default:
                    // Pattern 2 names a class for every protocol: 12, for example, matches no case
                    // above and lands here, whereas under pattern 4 it gives WCSCodec.
                    return "comm::DisplayProto3";
            }
        case PATTERN_FRAME:
            if (protocol == PROTO_ROBOT_DATA_SIM) return "comm::SimSignalFMT";
            if (protocol == PROTO_NEWLAND_RFID) return "comm::NewLandRFIDCodec";
            return "";
        case PATTERN_JSON:
            if (protocol == PROTO_WCS) return "WCSCodec";
            if (protocol == PROTO_PICKER) return "PickerCodec";
            return "";
        case PATTERN_VELKAN:
            return "comm::VelkanRemote";
        default:
            return "";
    }
}

}  // namespace comm
