#include "yqFramework/BusError.h"

namespace framework {
namespace {

// The key is made on first use rather than in the constructor, so that a list asked for during another
// unit's static initialisation is kept under the same key.
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;

void make_key() { pthread_key_create(&g_key, &ErrorHandler::destory_errors); }

}  // namespace

ErrorHandler::ErrorHandler() {
    pthread_once(&g_key_once, &make_key);
    key_ = g_key;
}

ErrorHandler::~ErrorHandler() {
    // Threads that end free their lists through the key's destructor; the thread that runs the static
    // destructors never ends that way, so its list is freed here. The key itself stays, so detached
    // threads that are still calling the bus at exit keep working.
    destory_errors(pthread_getspecific(key_));
    pthread_setspecific(key_, nullptr);
}

std::list<Error>& ErrorHandler::errors() {
    pthread_once(&g_key_once, &make_key);
    auto* list = static_cast<std::list<Error>*>(pthread_getspecific(g_key));
    if (list == nullptr) {
        list = new std::list<Error>();
        pthread_setspecific(g_key, list);
    }
    return *list;
}

void ErrorHandler::destory_errors(void* list) { delete static_cast<std::list<Error>*>(list); }

}  // namespace framework
