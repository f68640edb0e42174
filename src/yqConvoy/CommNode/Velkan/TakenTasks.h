#pragma once
// TakenTasks: the task messages the node has lately taken from a dispatch server, so that the same
// message received again (the server repeating it, or someone replaying it) is answered again but not
// carried out twice. A message counts as the same when it comes from the same server (address and port
// as configured), carries the same message id and holds the same bytes; a message id reused with other
// bytes (a restarted server counting from the start again) is a new task. The newest kCapacity messages
// are kept; an older one received again is taken as new.
//
// Threading: one thread (the node's io thread); no lock of its own.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace convoy {

class TakenTasks {
public:
    static constexpr std::size_t kCapacity = 256;

    // Whether `server` sent `message` (whole datagram, message id included) with `messageId` before and
    // it was recorded.
    bool seen(std::string const& server, std::uint32_t messageId, std::uint8_t const* message, std::size_t size) const;
    // Records a message that was taken; the oldest record goes when kCapacity are kept.
    void record(std::string const& server, std::uint32_t messageId, std::uint8_t const* message, std::size_t size);
    std::size_t size() const { return taken_.size(); }

private:
    struct Taken {
        std::string server;
        std::uint32_t messageId = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Taken> taken_;  // oldest first
};

}  // namespace convoy
