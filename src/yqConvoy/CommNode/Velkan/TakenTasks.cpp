// The node's record of the task messages it has taken, against repeats and replays.
#include "yqConvoy/CommNode/Velkan/TakenTasks.h"

#include <algorithm>

namespace convoy {

bool TakenTasks::seen(std::string const& server, std::uint32_t messageId, std::uint8_t const* message,
                      std::size_t size) const {
    return std::any_of(taken_.begin(), taken_.end(), [&](Taken const& t) {
        return t.messageId == messageId && t.server == server && t.bytes.size() == size &&
               std::equal(t.bytes.begin(), t.bytes.end(), message);
    });
}

void TakenTasks::record(std::string const& server, std::uint32_t messageId, std::uint8_t const* message,
                        std::size_t size) {
    if (taken_.size() >= kCapacity) taken_.pop_front();
    taken_.push_back(Taken{server, messageId, std::vector<std::uint8_t>(message, message + size)});
}

}  // namespace convoy
