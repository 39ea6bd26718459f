#pragma once
// Runs one coroutine to completion on a fresh single-threaded io_context, the way the viewer's
// worker threads run a gateway operation. The result must not hold I/O objects of that context.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quonvel::client_core::testing {

template <typename MakeTask>
auto run_task(MakeTask&& make_task) {
  boost::asio::io_context ioc;
  auto result = boost::asio::co_spawn(ioc, std::forward<MakeTask>(make_task)(),
                                      boost::asio::use_future);
  ioc.run();
  return result.get();
}

}  // namespace quonvel::client_core::testing
