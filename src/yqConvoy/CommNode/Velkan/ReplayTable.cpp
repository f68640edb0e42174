// The node's table of messages resent until the dispatch system acknowledges them.
#include "yqConvoy/CommNode/Velkan/ReplayTable.h"

#include <mutex>
#include <string>
#include <utility>

#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

// Keeps one pending message per type in a map and sends them all again on each call of resend()
// until a reply handler removes them. put() accepts just the types that have a size here, and
// swaps a message of another size for zeros, so these numbers must stay equal to the sizes of the
// matching builders in RuvMessages. Access to the map goes through lock_, taken exclusively even
// by the readers.
std::size_t ReplayTable::recordSize(std::uint16_t key) {
    switch (key) {
        case BASE_ABILITY_REPORT:
            return 80;
        case SWITCH_MAP_SUCCESS:
            return 36;
        case APPLY_LOCK_SPACE:
            return 64;
        case RELEASE_APPLY_SPACE:
            return 60;
        default:
            return 0;
    }
}

bool ReplayTable::put(std::uint16_t key, std::vector<std::uint8_t> message) {
    std::size_t const size = recordSize(key);
    if (size == 0) return false;
    if (message.size() != size) message.assign(size, 0);
    std::unique_lock<std::shared_mutex> lock(lock_);
    entries_[key] = std::move(message);
    return true;
}

bool ReplayTable::remove(std::uint16_t key) {
    std::unique_lock<std::shared_mutex> lock(lock_);
    return entries_.erase(key) > 0;
}

bool ReplayTable::removeAnswered(std::uint16_t key, std::uint32_t messageId) {
    std::unique_lock<std::shared_mutex> lock(lock_);
    // Comparing the id under the same lock as the erase keeps a late reply to a replaced message
    // from removing its successor: with id 8 pending, a reply carrying id 7 returns false and 8
    // goes on being resent.
    auto const it = entries_.find(key);
    // The message is kept as sent: its id is the big-endian word at offset 8 of the header.
    if (it == entries_.end() || it->second.size() < 12 || readBigEndian32(it->second.data() + 8) != messageId)
        return false;
    entries_.erase(it);
    return true;
}

bool ReplayTable::contains(std::uint16_t key) const {
    std::unique_lock<std::shared_mutex> lock(lock_);
    return entries_.count(key) > 0;
}

std::size_t ReplayTable::size() const {
    std::unique_lock<std::shared_mutex> lock(lock_);
    return entries_.size();
}

void ReplayTable::resend(bool registered, Send const& send, std::function<void()> const& switchMapReply) {
    // The lock is held while send and switchMapReply run, and std::shared_mutex is not recursive,
    // so neither may call back into this table.
    std::unique_lock<std::shared_mutex> lock(lock_);
    for (auto const& [key, message] : entries_) {
        nodeLog(common::info, __PRETTY_FUNCTION__, "reportReplays", __LINE__,
                "reportReplays replay key：" + std::to_string(key));
        switch (key) {
            case APPLY_LOCK_SPACE:
                send(message.data(), message.size(), false);
                nodeLog(common::info, __PRETTY_FUNCTION__, "reportReplays", __LINE__, "发送锁格申请");
                break;
            case RELEASE_APPLY_SPACE:
                send(message.data(), message.size(), false);
                nodeLog(common::info, __PRETTY_FUNCTION__, "reportReplays", __LINE__, "发送锁格释放申请");
                break;
            case BASE_ABILITY_REPORT:
                send(message.data(), message.size(), false);
                nodeLog(common::info, __PRETTY_FUNCTION__, "reportReplays", __LINE__, "发送基础能力集");
                break;
            case SWITCH_MAP_SUCCESS:
                // The notice waits for registration; until then it stays pending untouched.
                if (!registered) break;
                // The reply goes out before the success notice. An empty function is allowed and
                // skips just the reply.
                if (switchMapReply) switchMapReply();
                send(message.data(), message.size(), true);
                nodeLog(common::info, __PRETTY_FUNCTION__, "reportReplays", __LINE__, "发送切地图成功");
                break;
            default:
                break;
        }
    }
}

}  // namespace convoy
