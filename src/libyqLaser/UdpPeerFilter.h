#pragma once
// UdpPeerFilter: which senders a UDP lidar driver takes datagrams from. A driver whose lidar has a
// configured network address (the record's laserName, a dotted IPv4 address) takes datagrams only from
// that address; every other sender is dropped, and each stranger is reported once (the first 64 of
// them; later ones are dropped silently so that a scan of the network cannot flood the log). A lidar
// without a configured address (empty name, or a name that is not an IPv4 address) takes every sender.
//
// Threading: accept() is called by one thread at a time (the driver's receive thread or its worker).

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace laser {

class UdpPeerFilter {
public:
    // `report` receives the log text for each new stranger.
    explicit UdpPeerFilter(std::string const& configuredAddress = {},
                           std::function<void(std::string const&)> report = {});

    // Sender address in host byte order. True when the datagram is to be taken.
    bool accept(std::uint32_t address);
    // True when a device address is configured.
    bool restricted() const { return m_restricted; }
    // The dotted text of a host-order address.
    static std::string dotted(std::uint32_t address);

private:
    bool m_restricted = false;
    std::uint32_t m_address = 0;
    std::function<void(std::string const&)> m_report;
    std::set<std::uint32_t> m_strangers;
};

}  // namespace laser
