#pragma once
// framework::Sender: the identity of a bus caller, and YQ_SENDER, which builds one at a call site.

#include <pthread.h>

#include <cstdint>
#include <string>

namespace framework {

// Who makes a bus call: the calling function's full signature text, a number that identifies the call
// site (the calling function's own return address, so every call made during one run of a function
// carries the same number and the same function reached from two places carries two numbers) and the
// calling thread's id. The resource manager also stores owner records in this shape: then the caller
// text names a bus function and the number holds the owner module's address.
struct Sender {
    std::string caller;
    std::uint64_t number = 0;
    std::uint64_t thread = 0;

    Sender() = default;
    Sender(std::string caller_text, std::uint64_t call_site, std::uint64_t thread_id)
        : caller(std::move(caller_text)), number(call_site), thread(thread_id) {}
};

// The calling thread's id as a Sender carries it.
inline std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(pthread_self()); }

// A return address as a plain number, with any pointer-authentication bits removed.
inline std::uint64_t call_site_number(void* return_address) {
    return reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(return_address));
}

}  // namespace framework

// The Sender of the function in which it is written: its signature text, its return address and the
// current thread. Use it right where the bus is called:
//   framework::ModuleImpl::call(YQ_SENDER, "loaded", 1);
#define YQ_SENDER                                                                                   \
    ::framework::Sender(__PRETTY_FUNCTION__, ::framework::call_site_number(__builtin_return_address(0)), \
                        ::framework::current_thread_id())
