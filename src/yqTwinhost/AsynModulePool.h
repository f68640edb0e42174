#pragma once
// The process-wide pool of the asynchronous runtime that the host gives its modules, and the
// process-wide result-callback slot. framework::ModuleImpl's static members get_asyn_thread_pool,
// create_asyn_thread_pool, quit_asyn_thread_pool, get_result_callback, set_result_callback and
// asyn_exec_channel are these functions.

#include "yqTwinhost/Channel.h"

#include <memory>
#include <string>

namespace asyn_source {

class AsynThreadPool;

// The process-wide pool, created with its defaults (5 threads, empty prefix, not started) on first use
// and stopped and destroyed at the end of the process.
AsynThreadPool& get_asyn_thread_pool();

// count > 0: sets the pool's thread count and name prefix and starts it; otherwise nothing.
void create_asyn_thread_pool(int count, std::string const& name);

// Stops every thread of the pool; pending work is destroyed without running.
void quit_asyn_thread_pool();

// The process-wide result callback, empty at first. The runtime itself never reads it.
ChannelResultCallback get_result_callback();
void set_result_callback(ChannelResultCallback cb);

// Queues channel->Exec() on the next loop of the pool; the queued function keeps the channel alive
// until it has run or been dropped. When the pool has no loop the channel gets status 5 at once.
void asyn_exec_channel(std::shared_ptr<Channel> channel);

}  // namespace asyn_source
