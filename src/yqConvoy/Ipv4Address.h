#pragma once
// Dotted IPv4 texts of the dispatch module: parsing (four decimal parts, as inet_pton takes them) and
// the rule for an address a datagram may be sent to or a configuration may name as a peer: not
// 0.0.0.0, not the broadcast address 255.255.255.255, not multicast (224.0.0.0/4).
// Pure functions; any thread.

#include <cstdint>
#include <string>

namespace convoy {

// The address of a dotted text in host order; false for anything else (empty, blanks, names, three
// parts, a part beyond 255).
bool parseIpv4(std::string const& text, std::uint32_t& address);

// True for an address in host order that is neither 0.0.0.0, broadcast nor multicast.
bool isUnicastIpv4(std::uint32_t address);

// A peer a datagram may go to: a dotted unicast address and a port other than 0.
bool isSendablePeer(std::string const& text, std::uint16_t port);

// True for an address in host order of this machine (the whole of 127/8 among them): a socket can be
// bound to it.
bool isOwnIpv4(std::uint32_t address);

}  // namespace convoy
