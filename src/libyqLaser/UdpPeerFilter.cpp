/*
 * Decides for each datagram, by its sender's IPv4 address, whether the driver takes it, and
 * reports new strangers through a callback up to a cap.
 */
#include "libyqLaser/UdpPeerFilter.h"

#include <arpa/inet.h>

namespace laser {

namespace {
constexpr std::size_t kMaxReportedStrangers = 64;
}

UdpPeerFilter::UdpPeerFilter(std::string const& configuredAddress, std::function<void(std::string const&)> report)
    : m_report(std::move(report)) {
    in_addr parsed{};
    if (!configuredAddress.empty() && inet_pton(AF_INET, configuredAddress.c_str(), &parsed) == 1) {
        m_restricted = true;
        // inet_pton() gives network byte order while accept() gets host order, so the address is
        // swapped once here.
        m_address = ntohl(parsed.s_addr);
    }
}

std::string UdpPeerFilter::dotted(std::uint32_t address) {
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool UdpPeerFilter::accept(std::uint32_t address) {
    if (!m_restricted || address == m_address) return true;
    // The size test comes first, so a full set neither grows nor reports; insert().second is true
    // only for a sender not yet in the set.
    if (m_strangers.size() < kMaxReportedStrangers && m_strangers.insert(address).second && m_report) {
        m_report("Dropping datagrams from " + dotted(address) + ", not the lidar's address " + dotted(m_address));
    }
    return false;
}

}  // namespace laser
