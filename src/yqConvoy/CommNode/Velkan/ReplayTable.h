#pragma once
// The node's replay table: the robot's own messages that the dispatch system must acknowledge (ability
// report, lock-space request and release, map-switch success), each kept whole, byte for byte as sent
// (message id included), and sent again on every replay tick until the handler of its reply takes it
// out. At most one message per type; putting one in replaces the pending one.
//
// | key    | message              | bytes | destination                                        |
// | 0x0202 | BASE_ABILITY_REPORT  | 80    | dispatch server                                    |
// | 0x031A | SWITCH_MAP_SUCCESS   | 36    | alternative endpoint, after a SWITCH_MAP_REPLY;    |
// |        |                      |       | only while the robot is registered                 |
// | 0x0800 | APPLY_LOCK_SPACE     | 64    | dispatch server                                    |
// | 0x0802 | RELEASE_APPLY_SPACE  | 60    | dispatch server                                    |
//
// Threading: every function takes the table's lock for writing; resend() holds it for the whole walk
// and calls its send functions under it (lock order: this table, then the node's socket mutex).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <vector>

namespace convoy {

class ReplayTable {
public:
    // Sends one datagram; toAlternative picks the alternative endpoint instead of the dispatch server.
    using Send = std::function<void(std::uint8_t const* data, std::size_t size, bool toAlternative)>;

    // The size of the message kept under `key`; 0 for a type the table does not keep.
    static std::size_t recordSize(std::uint16_t key);

    // Keeps `message` under `key`, replacing a pending one. A message of another size than the key's is
    // kept as a zero-filled message of the key's size. False (nothing kept) for a type the table does
    // not keep.
    bool put(std::uint16_t key, std::vector<std::uint8_t> message);
    // Takes the message of `key` out; false when none was pending.
    bool remove(std::uint16_t key);
    // Takes the message of `key` out when it is pending with the message id `messageId` (the id a reply
    // carries); false, leaving the table as it was, when none is pending or it has another id.
    bool removeAnswered(std::uint16_t key, std::uint32_t messageId);
    bool contains(std::uint16_t key) const;
    std::size_t size() const;

    // One replay tick: every pending message in ascending key order, each logged ("reportReplays replay
    // key：" and the key) and sent again; SWITCH_MAP_SUCCESS only while `registered`, preceded by
    // `switchMapReply()` (the common reply to the map-switch request). Nothing is removed.
    void resend(bool registered, Send const& send, std::function<void()> const& switchMapReply);

private:
    mutable std::shared_mutex lock_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> entries_;  // guarded by lock_
};

}  // namespace convoy
