#pragma once
// Inside of EventLoop, shared by the layer's own .cpp files only (it pulls in Boost.Asio).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "EventLoop.h"

namespace eventloop {

struct EventLoop::Impl {
    boost::asio::io_context context{1};
    // Keeps run() going while no handler is pending; reset by quit().
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
};

}  // namespace eventloop
