#include "basis/sdk_clock.h"

#include <pthread.h>

#include "eventloop/Clock.h"

namespace sdk {

uint64_t getTimeMilli() { return eventloop::currentClock()->nowMs(); }

void set_thread_name(std::string const& name) {
    if (name.empty()) return;
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace sdk
