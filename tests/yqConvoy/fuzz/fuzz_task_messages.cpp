// libFuzzer target over the task-message decoders: the first byte of an input picks the message type
// (one of the types the decoders take), the second the vehicle kind, the rest is the datagram (header
// included). Properties checked on every input: no crash and no read outside the datagram (address
// sanitizer), and a refused message carries neither a task nor a reply. Run with a seed directory; an
// empty one is filled with one golden message per type first.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yqConvoy/CommNode/Velkan/RuvTaskMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::vector<std::uint16_t> const types = convoy::taskMessageTypes();
    std::uint16_t const type = types[data[0] % types.size()];
    convoy::RuvTaskContext context;
    context.vehicleKind = data[1] % 4;
    // Exactly the datagram's bytes on the heap, so that the sanitizer sees any read past them.
    std::vector<std::uint8_t> datagram(data + 2, data + size);
    convoy::RuvTaskDecode const out = convoy::decodeTaskMessage(type, 1, datagram.data(), datagram.size(), context);
    if (out.refused && (out.queue || out.replyType != 0 || out.setsPrecision)) {
        std::fprintf(stderr, "refused message of type %u still carries a task or a reply\n", type);
        std::abort();
    }
    if (out.task.arc_points.size() > 8) std::abort();
    return 0;
}
