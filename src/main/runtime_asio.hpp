#pragma once
// For modules that run coroutines on the async runtime (the engine host). Include only from .cpp
// files: it pulls in Asio.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace app::runtime {

// The io_context that the runtime's worker threads run. Lives until shutdown().
boost::asio::io_context& io();

}  // namespace app::runtime
