/*
 * Registers a parser compiled into this library with the reader the library sees, and gives that
 * reader out through unmangled functions that dlsym can find.
 */
#include "config_peer.h"

#define PEER_EXPORT extern "C" __attribute__((visibility("default")))

PEER_EXPORT void config_peer_register() {
    common::ConfigReader::instance().registerParser(
        "Peer", [](QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
            bool ok = false;
            int const v = groups.value("Peer").toMap().value("v").toInt(&ok);
            // A missing or non-numeric v fails the parse.
            if (!ok) return false;
            out = v;
            return true;
        });
}

PEER_EXPORT int config_peer_read(char const* code, int* out) {
    return common::ConfigReader::instance().getConfigByCode(QString::fromUtf8(code), *out);
}

PEER_EXPORT common::ConfigReader* config_peer_reader() { return &common::ConfigReader::instance(); }
