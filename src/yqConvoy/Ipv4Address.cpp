// Dotted IPv4 texts and the unicast rule of the dispatch module.
#include "yqConvoy/Ipv4Address.h"

#include <arpa/inet.h>

namespace convoy {

bool parseIpv4(std::string const& text, std::uint32_t& address) {
    in_addr parsed{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

bool isUnicastIpv4(std::uint32_t address) {
    if (address == 0 || address == 0xFFFFFFFFu) return false;
    return (address >> 28) != 0xE;  // 224.0.0.0/4
}

bool isSendablePeer(std::string const& text, std::uint16_t port) {
    std::uint32_t address = 0;
    return port != 0 && parseIpv4(text, address) && isUnicastIpv4(address);
}

}  // namespace convoy
