#pragma once
// framework::Error, one bus error, and framework::ErrorHandler, which keeps one error list per thread.

#include <pthread.h>

#include <cstdint>
#include <list>
#include <string>

#include "yqFramework/framework_export.h"

namespace framework {

// Results of the bus calls (ModuleImpl::call, call_module).
enum BusResult : int {
    kBusOk = 0,              // at least one module answered (or nobody holds the name)
    kBusNoInterface = -1,    // only other argument types, or no module; records kErrorNoInterface
    kBusAccessDenied = -13,  // a managed resource held by another owner; records kErrorAccessDenied
};

// Codes of the errors the bus records (kind 1).
enum BusErrorCode : std::int32_t {
    kErrorNoInterface = -2,    // "没有对应的接口: " and the name
    kErrorAccessDenied = -13,  // "没有访问权限: " and the name
};

// One error recorded on the calling thread. The bus records kind 1 with a BusErrorCode.
struct Error {
    std::int64_t kind = 1;
    std::int32_t code = 0;
    std::string message;
};

// Owns the thread-specific key under which every thread keeps its std::list<Error>. The list of a
// thread is created empty on its first use and freed with its entries when the thread ends.
// Threading: every member may be used from any thread; each thread only ever sees its own list.
class YQ_FRAMEWORK_API ErrorHandler {
public:
    ErrorHandler();
    ~ErrorHandler();
    ErrorHandler(ErrorHandler const&) = delete;
    ErrorHandler& operator=(ErrorHandler const&) = delete;

    // The calling thread's list; never absent.
    std::list<Error>& errors();

    // Destructor of the thread key: frees a thread's list and its entries; a null list is left alone.
    static void destory_errors(void* list);

private:
    pthread_key_t key_;
};

// The process-wide handler (defined in the framework).
extern YQ_FRAMEWORK_API ErrorHandler s_err_handler;

}  // namespace framework
