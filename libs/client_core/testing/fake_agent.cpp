/*
 * Runs the far end of a test session on its own thread. The constructor starts run(), which
 * connects and publishes the outcome through a promise that result() waits on. It then echoes
 * sealed messages until the destructor raises stop_ and joins.
 */
#include "client_core/testing/fake_agent.h"

#include "client_core/testing/run_task.h"
#include "session_crypto/session_cipher.h"
#include "transport/kcp_driver.h"

namespace quonvel::client_core::testing {

FakeAgent::FakeAgent(ConnectParams params, ConnectTimings timings)
    : result_(result_promise_.get_future().share()) {
  thread_ =
      std::thread([this, p = std::move(params), timings]() mutable { run(std::move(p), timings); });
}

FakeAgent::~FakeAgent() {
  stop_ = true;
  thread_.join();
}

std::optional<std::string> FakeAgent::result(std::chrono::milliseconds timeout) {
  // A shared future can be read more than once, so result() may be called again after it succeeds.
  if (result_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result_.get();
}

void FakeAgent::run(ConnectParams params, ConnectTimings timings) {
  auto conn = run_task([&]() -> asio::awaitable<std::expected<DeviceConnection, CoreError>> {
    co_return co_await connect_to_device(std::move(params), timings);
  });
  if (!conn) {
    result_promise_.set_value(conn.error().display());
    return;
  }
  // The promise is set once on either branch, before the driver starts, so result() reports a
  // connection even if the driver then fails to start.
  result_promise_.set_value("ok " + std::string(conn->path_label));
  // Copied here because the next line moves the connection away.
  auto relay_stop = conn->relay_stop;
  auto session = transport::start_kcp_driver(std::move(*conn).into_kcp_connection());
  if (!session) return;
  // Polls in 20 ms slices, so a raised stop_ is noticed within about that long. Messages that fail
  // to open get no reply.
  while (!stop_) {
    auto got = session->incoming.recv_timeout(std::chrono::milliseconds(20));
    if (!got) continue;
    auto plain = session_crypto::open_batch(*session->cipher, *got.value);
    if (!plain) continue;
    protocol::Bytes reply = {'e', 'c', 'h', 'o', ':'};
    reply.insert(reply.end(), plain->begin(), plain->end());
    if (auto sealed = session_crypto::seal_batch(*session->cipher, reply)) {
      transport::queue_datagram(session->outbound, std::move(*sealed));
    }
  }
  session->stop->store(true);
  if (relay_stop) relay_stop->store(true);
}

}  // namespace quonvel::client_core::testing
