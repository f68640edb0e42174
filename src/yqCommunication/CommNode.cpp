/*
 * Supplies the do-nothing defaults of a transport node, the locked access to its host and local
 * address, and the step from a connection record to a new node. InferCommNode turns the record
 * into a name, and CreateCommNode looks that name up in the factory.
 */
#include "yqCommunication/CommNode.h"

int CommNode::send_data(VosVariant const& /*value*/, unsigned long /*client*/) { return 0; }

int CommNode::initial() { return 0; }

void CommNode::uninitialized() {}

void CommNode::SetLocalIp(std::string const& ip) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_localIp = ip;
}

void CommNode::close(unsigned long /*client*/) {}

std::string CommNode::peer_address(unsigned long /*client*/) const { return {}; }

void CommNode::set_proven(unsigned long /*client*/) {}

// Copies under the lock, so a concurrent SetHost can't change the host string halfway through the
// copy.
comm::stCommConfig CommNode::config() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

void CommNode::SetHost(std::string const& host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.host = host;
}

std::string CommNode::LocalIp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_localIp;
}

namespace comm {

std::string InferCommNode(stCommConfig const& record) {
    // Tested first, so port 0 wins over every type and mode.
    if (record.port == 0) return "None";
    switch (record.type) {
        case 1:
            return "Udp";
        case 2:
            if (record.mode == MODE_CLIENT) return "TcpClient";
            if (record.mode == MODE_SERVER) return "TcpServer";
            return "None";
        case 4:
            return record.mode == MODE_THIRD ? "Ros" : "None";
        case 5:
            return "Mqtt";
        case 6:
            return "Http";
        default:
            return "None";
    }
}

CommNode* CreateCommNode(std::string const& name) {
    NodeCreator const creator = NodeFactory::instance().getCreator(name);
    return creator != nullptr ? creator() : nullptr;
}

}  // namespace comm
