#include "client_core/session_keepalive.h"

#include <algorithm>
#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "client_core/gateway_io.h"
#include "client_core/server_msg.h"

namespace quonvel::client_core {
namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Shared by the loop and the reader coroutine, both on the same single-threaded io_context.
// The reader keeps one read outstanding for the whole session (a read cannot be abandoned
// without breaking the websocket) and wakes the loop by cancelling its timer.
struct KeepaliveState {
  KeepaliveState(std::unique_ptr<GatewayWs> c, const asio::any_io_executor& ex)
      : conn(std::move(c)), wake(ex) {}

  std::unique_ptr<GatewayWs> conn;
  asio::steady_timer wake;
  std::deque<std::string> texts;
  bool ended = false;
};

asio::awaitable<void> read_frames(std::shared_ptr<KeepaliveState> state) {
  beast::flat_buffer buffer;
  for (;;) {
    error_code ec = co_await read_gateway_message(*state->conn, buffer);
    if (ec) {
      state->ended = true;
      state->wake.cancel();
      co_return;
    }
    if (state->conn->ws.got_text()) {
      state->texts.push_back(beast::buffers_to_string(buffer.data()));
      state->wake.cancel();
    }
    buffer.consume(buffer.size());
  }
}

asio::awaitable<void> keepalive(std::string url, std::string key, std::string path, bool relayed,
                                std::shared_ptr<const base::WatchedFlag> stop,
                                std::shared_ptr<std::atomic<bool>> peer_resuming,
                                KeepaliveOptions options) {
  auto conn = co_await connect_gateway_ws(url, options.connect);
  if (!conn) co_return;
  // The heartbeat grid is counted from the announcement: taken before it goes out, so a gateway
  // that answers at once cannot shift it.
  const base::Clock& clock = *options.clock;
  auto next_tick = clock.steady_now() + options.heartbeat_interval;
  ClientMsg hello = ClientMsg::SessionKeepalive{key, path, relayed};
  auto sent = co_await send_client_msg(**conn, std::move(hello));
  if (!sent) co_return;

  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<KeepaliveState>(std::move(*conn), ex);
  asio::co_spawn(ex, read_frames(state), asio::detached);
  // The stop, raised on another thread, ends the wait below through the loop's own executor.
  base::FlagWatch stop_watch(*stop, [ex, weak = std::weak_ptr<KeepaliveState>(state)] {
    asio::post(ex, [weak] {
      if (auto s = weak.lock()) s->wake.cancel();
    });
  });
  const bool fake_clock = &clock != &base::system_clock();

  // The grid's first tick is due at once and sends nothing; later ticks that fall due while
  // the loop is busy are sent one after the other, so the grid does not drift.
  for (;;) {
    if (stop->load()) {
      // A close frame without code or reason; a gateway that never answers it is not waited for.
      state->conn->tcp().expires_after(options.close_wait);
      co_await close_gateway_ws(*state->conn);
      break;
    }
    if (!state->texts.empty()) {
      std::string text = std::move(state->texts.front());
      state->texts.pop_front();
      auto msg = parse_server_msg(text);
      if (peer_resuming && msg && msg->get_if<ServerMsg::PeerResuming>()) {
        peer_resuming->exchange(true);
      }
      continue;
    }
    if (state->ended) break;
    const auto now = clock.steady_now();
    if (now >= next_tick) {
      next_tick += options.heartbeat_interval;
      ClientMsg beat = ClientMsg::SessionHeartbeat{key};
      auto beat_sent = co_await send_client_msg(*state->conn, std::move(beat));
      if (!beat_sent) break;
      continue;
    }
    const Clock::duration left = next_tick - now;
    state->wake.expires_after(fake_clock ? std::min<Clock::duration>(options.fake_clock_poll, left)
                                         : left);
    error_code ec;
    co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Ends the reader's outstanding read as well; the connection is dropped here.
  state->conn->tcp().close();
}

}  // namespace

asio::awaitable<void> run_session_keepalive(std::string url, std::string key, std::string path,
                                            bool relayed,
                                            std::shared_ptr<const base::WatchedFlag> stop,
                                            KeepaliveOptions options) {
  std::shared_ptr<std::atomic<bool>> no_flag;
  co_await keepalive(std::move(url), std::move(key), std::move(path), relayed, std::move(stop),
                     std::move(no_flag), std::move(options));
}

asio::awaitable<void> session_keepalive_loop(std::string url, std::string key, std::string path,
                                             bool relayed,
                                             std::shared_ptr<const base::WatchedFlag> stop,
                                             std::shared_ptr<std::atomic<bool>> peer_resuming,
                                             KeepaliveOptions options) {
  co_await keepalive(std::move(url), std::move(key), std::move(path), relayed, std::move(stop),
                     std::move(peer_resuming), std::move(options));
}

}  // namespace quonvel::client_core
