#include "yqTwinhost/AsynModulePool.h"

#include "yqFramework/ModuleImpl.h"
#include "yqTwinhost/AsynThreadPool.h"

#include <mutex>

namespace asyn_source {

namespace {

std::mutex& callbackMutex() {
    static std::mutex mutex;
    return mutex;
}

ChannelResultCallback& callbackSlot() {
    static ChannelResultCallback slot;
    return slot;
}

// Provides this runtime to framework::ModuleImpl's static members as soon as a program that carries it
// starts, so modules written against those members run in it.
struct ProvideRuntime {
    ProvideRuntime() {
        framework::ModuleImpl::AsynRuntime runtime;
        runtime.pool = &get_asyn_thread_pool;
        runtime.create = &create_asyn_thread_pool;
        runtime.quit = &quit_asyn_thread_pool;
        runtime.exec = &asyn_exec_channel;
        runtime.get_callback = &get_result_callback;
        runtime.set_callback = &set_result_callback;
        framework::ModuleImpl::provide_asyn_runtime(runtime);
    }
};
ProvideRuntime const g_provide_runtime;

}  // namespace

AsynThreadPool& get_asyn_thread_pool() {
    // A function-local static: created on first use, its destructor stops the threads at exit.
    static AsynThreadPool pool;
    return pool;
}

void create_asyn_thread_pool(int count, std::string const& name) {
    if (count <= 0) {
        return;
    }
    AsynThreadPool& pool = get_asyn_thread_pool();
    pool.SetThreadCount(count);
    pool.SetNamePrefix(name);
    pool.Start();
}

void quit_asyn_thread_pool() { get_asyn_thread_pool().Stop(); }

ChannelResultCallback get_result_callback() {
    std::lock_guard<std::mutex> lock(callbackMutex());
    return callbackSlot();
}

void set_result_callback(ChannelResultCallback cb) {
    std::lock_guard<std::mutex> lock(callbackMutex());
    callbackSlot() = std::move(cb);
}

void asyn_exec_channel(std::shared_ptr<Channel> channel) {
    if (!channel) {
        return;
    }
    // Post() picks the loop and queues under the pool's mutex, so a concurrent Stop() can never leave
    // this call holding a loop that is being destroyed.
    std::shared_ptr<Channel> held = channel;
    if (!get_asyn_thread_pool().Post([held] { held->Exec(); })) {
        channel->MarkNotQueued();
    }
}

}  // namespace asyn_source
