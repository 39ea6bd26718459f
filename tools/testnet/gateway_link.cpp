/*
 * Turns the project's asynchronous websocket client into blocking calls: each operation is spawned
 * as a coroutine on the link's private io_context, and the calling thread runs that context until
 * the completion handler stores a result or a deadline passes. open runs the context until it is
 * out of work; send and send_text wait up to ten seconds each. next_text keeps one read
 * outstanding across calls in reading_ and read_result_, so a read that timed out is finished by a
 * later call rather than started twice. The destructor closes the socket and briefly drains the
 * context so a pending read ends before the stream is destroyed.
 */
#include "testnet/gateway_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "client_core/gateway_io.h"
#include "client_core/gateway_ws.h"

namespace quonvel::testnet {

namespace asio = boost::asio;
namespace cc = client_core;

std::expected<std::unique_ptr<GatewayLink>, cc::CoreError> GatewayLink::open(
    const std::string& url) {
  // The constructor is private, so make_unique cannot reach it and plain new is used.
  std::unique_ptr<GatewayLink> link(new GatewayLink());
  std::optional<std::expected<std::unique_ptr<cc::GatewayWs>, cc::CoreError>> result;
  // The handler writes into `result` by reference; run() below returns only once the context has
  // no work left, which is after this handler has run. An exception from the coroutine becomes a
  // generic signaling error.
  asio::co_spawn(link->ioc_, cc::connect_gateway_ws(url), [&](std::exception_ptr e, auto r) {
    if (e) {
      result = std::unexpected(cc::signaling("ws connect: internal error"));
    } else {
      result = std::move(r);
    }
  });
  link->ioc_.run();
  // run() returning leaves the context stopped; restart lets later calls run it again.
  link->ioc_.restart();
  // An empty `result` means the coroutine never reached its completion handler.
  if (!result) return std::unexpected(cc::signaling("ws connect: no result"));
  if (!*result) return std::unexpected(result->error());
  link->ws_ = std::move(**result);
  return link;
}

GatewayLink::GatewayLink() : buffer_(std::make_unique<boost::beast::flat_buffer>()) {}

GatewayLink::~GatewayLink() {
  if (ws_) {
    boost::system::error_code ec;
    // Closing the socket makes any outstanding read complete with an error, which the drain below
    // lets run.
    ws_->tcp().socket().close(ec);
  }
  // Let a pending read finish with its error before the stream goes.
  ioc_.restart();
  // The 200 ms bound keeps destruction from waiting indefinitely on work that does not finish.
  ioc_.run_for(std::chrono::milliseconds(200));
}

std::expected<void, cc::CoreError> GatewayLink::send(cc::ClientMsg msg) {
  // Shared with the completion handler, which outlives this call if the send never finishes.
  auto result = std::make_shared<std::optional<std::expected<void, cc::CoreError>>>();
  asio::co_spawn(ioc_, cc::send_client_msg(*ws_, std::move(msg)),
                 [result](std::exception_ptr e, auto r) {
                   *result = e ? std::expected<void, cc::CoreError>(
                                     std::unexpected(cc::signaling("send: internal error")))
                               : std::move(r);
                 });
  // On timeout the spawned send stays queued on the context and may complete during a later run;
  // the shared `result` stays valid for it.
  if (!run_until([&] { return result->has_value(); },
                 std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    return std::unexpected(cc::signaling("send timeout"));
  }
  // Returns a copy of the stored outcome: success, or the CoreError that send_client_msg produced.
  return **result;
}

std::expected<cc::ServerMsg, cc::CoreError> GatewayLink::next(std::chrono::milliseconds limit,
                                                              const std::string& timeout_text) {
  // The deadline is fixed once, so frames that fail to parse use up the same time budget; the
  // remaining time is clamped to zero, and with a zero limit next_text still returns a read that
  // has already completed before it reports a timeout.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto data = next_text(std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline > now ? deadline - now : std::chrono::milliseconds(0)),
                          timeout_text);
    if (!data) return std::unexpected(data.error());
    auto msg = cc::parse_server_msg(*data);
    // A frame that parse_server_msg rejects is dropped and the loop reads again.
    if (msg) return std::move(*msg);
  }
}

template <typename Done>
bool GatewayLink::run_until(Done done, std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // A context that ran out of work earlier is stopped until restarted.
    ioc_.restart();
    // run_one_for runs at most one handler, so done() is checked after each completion, and the
    // wait never runs past the deadline.
    ioc_.run_one_for(deadline - now);
  }
  return true;
}

std::expected<void, cc::CoreError> GatewayLink::send_text(std::string text) {
  // Shared with the completion handler, which outlives this call if the write never finishes.
  auto result = std::make_shared<std::optional<boost::system::error_code>>();
  asio::co_spawn(ioc_, cc::write_gateway_text(*ws_, std::move(text)),
                 [result](std::exception_ptr e, boost::system::error_code ec) {
                   *result = e ? boost::system::error_code(asio::error::operation_aborted) : ec;
                 });
  if (!run_until([&] { return result->has_value(); },
                 std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    return std::unexpected(cc::signaling("send timeout"));
  }
  // A non-zero error code becomes a signaling error carrying that code's message text.
  if (**result) return std::unexpected(cc::signaling((*result)->message()));
  return {};
}

std::expected<std::string, cc::CoreError> GatewayLink::next_text(std::chrono::milliseconds limit,
                                                                 const std::string& timeout_text) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Only one read is kept outstanding on the stream; after a timeout reading_ stays true, so the
    // next call waits for that same read instead of spawning a second one.
    if (!reading_) {
      reading_ = true;
      // Cleared before spawning so the wait below cannot see the outcome of an earlier read.
      read_result_.reset();
      asio::co_spawn(ioc_, cc::read_gateway_message(*ws_, *buffer_),
                     [this](std::exception_ptr e, boost::system::error_code ec) {
                       read_result_ =
                           e ? boost::system::error_code(asio::error::operation_aborted) : ec;
                     });
    }
    if (!run_until([&] { return read_result_.has_value(); }, deadline)) {
      return std::unexpected(cc::signaling(timeout_text));
    }
    // This read is finished; the next pass of the loop, or the next call, starts a fresh one.
    reading_ = false;
    auto ec = *read_result_;
    // A clean close and an end of stream both map to "ws closed", the text the header lists for
    // next.
    if (ec == boost::beast::websocket::error::closed || ec == asio::error::eof) {
      return std::unexpected(cc::signaling("ws closed"));
    }
    if (ec) return std::unexpected(cc::signaling(ec.message()));
    bool is_text = ws_->ws.got_text();
    std::string data = boost::beast::buffers_to_string(buffer_->data());
    // The buffer is emptied so the next read does not start with this frame's bytes.
    buffer_->consume(buffer_->size());
    // A binary frame is discarded and the loop reads again under the same deadline.
    if (is_text) return data;
  }
}

}  // namespace quonvel::testnet
