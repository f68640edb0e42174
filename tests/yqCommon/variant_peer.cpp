#include "variant_peer.h"

extern "C" __attribute__((visibility("default"))) VosVariant* variant_peer_make() {
    return new VosVariant(stVariantPeerRecord{"peer", 42});
}
