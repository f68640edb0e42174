// Dotted IPv4 texts and the unicast rule of the dispatch module.
#include "yqConvoy/Ipv4Address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool isOwnIpv4(std::uint32_t address) {
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = 0;
    // Binding (port 0, nothing sent) succeeds only for an address one of the machine's interfaces holds.
    bool const own = ::bind(fd, reinterpret_cast<sockaddr const*>(&local), sizeof local) == 0;
    ::close(fd);
    return own;
}

}  // namespace convoy
