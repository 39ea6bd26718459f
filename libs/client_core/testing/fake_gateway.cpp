/*
 * Serves TLS websockets on loopback for tests. The io thread accepts, then runs the TLS and
 * websocket handshakes and gives each connection a FakeGatewayConn. That connection's read_frames
 * coroutine queues incoming frames while a handler thread takes them through read. Writes from
 * handler threads are posted to the io thread and waited for, so the stream is touched only there.
 * One mutex guards the count of handshakes under way and the list of handler threads, which is how
 * join_handlers and the destructor wait for every handler.
 */
#include "client_core/testing/fake_gateway.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client_core/gateway_io.h"

namespace quonvel::client_core::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

FakeGatewayConn::FakeGatewayConn(asio::io_context& ioc, std::shared_ptr<Stream> stream)
    : ioc_(ioc), ws_(std::move(stream)) {}

void FakeGatewayConn::start_reading() {
  // Pongs arrive as control frames while a read is pending. Their payloads are kept so wait_pong
  // can match one that came before it was called.
  ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    std::lock_guard lock(mutex_);
    pongs_.emplace_back(payload);
    cv_.notify_all();
  });
  // The coroutine holds its own shared pointer, so the connection stays alive while reads
  // continue.
  asio::co_spawn(ioc_, read_frames(shared_from_this()), asio::detached);
}

asio::awaitable<void> FakeGatewayConn::read_frames(std::shared_ptr<FakeGatewayConn> self) {
  for (;;) {
    error_code ec = co_await read_ws_message(*self->ws_, self->buffer_);
    std::lock_guard lock(self->mutex_);
    if (ec) {
      // Only a received close frame counts as the client closing. A reset or end of stream just
      // ends the reads, which read then reports as Closed.
      if (ec == websocket::error::closed) self->client_closed_ = true;
      self->ended_ = true;
      self->cv_.notify_all();
      co_return;
    }
    Frame f;
    f.kind = self->ws_->got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
    f.data = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    self->frames_.push_back(std::move(f));
    self->cv_.notify_all();
  }
}

FakeGatewayConn::Frame FakeGatewayConn::read(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [this] { return !frames_.empty() || ended_; });
  // Frames queued before the end are still handed out before Closed is reported.
  if (!frames_.empty()) {
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }
  return Frame{ended_ ? Frame::Kind::Closed : Frame::Kind::Timeout, {}};
}

std::optional<std::string> FakeGatewayConn::read_text(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Clamped at zero, so a deadline already passed gives one check without waiting. Binary frames
    // are skipped and the wait resumes with what is left.
    Frame f = read(std::max(left, std::chrono::milliseconds(0)));
    if (f.kind == Frame::Kind::Text) return std::move(f.data);
    if (f.kind != Frame::Kind::Binary) return std::nullopt;
  }
}

bool FakeGatewayConn::run_write(std::function<asio::awaitable<error_code>()> start) {
  auto done = std::make_shared<std::promise<error_code>>();
  auto result = done->get_future();
  auto self = shared_from_this();
  asio::post(ioc_, [self, start = std::move(start), done] {
    // The connection stays alive until its operation ends, even past the wait below.
    asio::co_spawn(self->ioc_, start(), [self, done](std::exception_ptr e, error_code ec) {
      // An exception from the operation is reported as an I/O error, so the waiting side always
      // gets a value.
      done->set_value(e ? make_error_code(boost::system::errc::io_error) : ec);
    });
  });
  // Returns false on a failed operation or one not done within 5 s; the operation itself is not
  // cancelled.
  if (result.wait_for(5s) != std::future_status::ready) return false;
  return !result.get();
}

namespace {

asio::awaitable<error_code> send_ping(FakeGatewayConn::Stream& ws, websocket::ping_data payload) {
  error_code ec;
  co_await ws.async_ping(payload, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace

bool FakeGatewayConn::send_text(std::string text) {
  return run_write([this, text = std::move(text)] { return write_ws_message(*ws_, text, true); });
}

bool FakeGatewayConn::send_binary(std::string bytes) {
  return run_write(
      [this, bytes = std::move(bytes)] { return write_ws_message(*ws_, bytes, false); });
}

bool FakeGatewayConn::ping(std::string payload) {
  websocket::ping_data data(payload.data(), payload.size());
  return run_write([this, data] { return send_ping(*ws_, data); });
}

bool FakeGatewayConn::wait_pong(const std::string& payload, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::find(pongs_.begin(), pongs_.end(), payload) != pongs_.end();
  });
}

bool FakeGatewayConn::close() {
  return run_write([this] { return close_ws(*ws_, websocket::close_code::normal); });
}

void FakeGatewayConn::drop() {
  auto self = shared_from_this();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(ioc_, [self, done] {
    error_code ec;
    // Both run on the io thread, where the stream lives, and their errors are ignored. The pending
    // read then fails and marks the connection ended.
    beast::get_lowest_layer(*self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*self->ws_).close();
    done->set_value();
  });
  finished.wait_for(5s);
}

bool FakeGatewayConn::client_closed() const {
  std::lock_guard lock(mutex_);
  return client_closed_;
}

FakeGateway::FakeGateway(Handler handler, Options options)
    : handler_(std::move(handler)),
      options_(std::move(options)),
      pki_(make_test_pki(options_.cert)),
      tls_(asio::ssl::context::tls_server),
      acceptor_(ioc_) {
  tls_.use_certificate_chain(asio::buffer(pki_.server_cert_pem));
  tls_.use_private_key(asio::buffer(pki_.server_key_pem), asio::ssl::context::pem);
  // No TLS 1.3 session tickets: a client that sends and closes without reading would leave
  // them unread, and closing with unread data resets the connection, which can discard the
  // client's last message on this side before the test reads it.
  SSL_CTX_set_num_tickets(tls_.native_handle(), 0);
  // With port 0 the system picks a free port, which is read back below for url().
  tcp::endpoint ep(asio::ip::make_address(options_.address), options_.port);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Queued before the io thread starts, so run() has work and does not return at once.
  accept_next();
  io_thread_ = std::thread([this] { ioc_.run(); });
}

FakeGateway::~FakeGateway() {
  std::vector<std::shared_ptr<FakeGatewayConn>> conns;
  {
    // Under the lock that a finished handshake takes to start its handler: after this no
    // handler starts, so the join below sees every one.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    conns = conns_;
  }
  // Dropping each connection makes a handler blocked in read see Closed and return, so the join
  // below can finish.
  for (auto& c : conns) c->drop();
  // Closed on the io thread, where its accept is pending; the failed accept then stops re-arming.
  asio::post(ioc_, [this] {
    error_code ec;
    acceptor_.close(ec);
  });
  // Handshakes still under way are dropped with the io thread, not waited for.
  join_started_handlers();
  ioc_.stop();
  io_thread_.join();
}

std::string FakeGateway::url() const {
  if (options_.address.find(':') != std::string::npos) {
    return fmt::format("wss://[{}]:{}", options_.address, port_);
  }
  return fmt::format("wss://{}:{}", options_.address, port_);
}

void FakeGateway::join_handlers() {
  {
    // The server's handshake has its own 10 s limit, so this wait always ends.
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return unsettled_ == 0; });
  }
  join_started_handlers();
}

void FakeGateway::settle_one() {
  std::lock_guard lock(mutex_);
  --unsettled_;
  settled_.notify_all();
}

void FakeGateway::join_started_handlers() {
  // Threads are joined outside the lock, because a handshake finishing meanwhile takes the lock to
  // add its thread. The loop then picks up such late threads.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(handler_threads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

void FakeGateway::accept_next() {
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) return;  // closed
    // Counts TCP accepts, including those whose TLS handshake later fails.
    ++accepted_;
    on_accept(std::move(socket));
    accept_next();
  });
}

void FakeGateway::on_accept(tcp::socket socket) {
  {
    std::lock_guard lock(mutex_);
    // Raised before the handshake starts, so join_handlers waits for this connection even if the
    // client has already sent and left.
    ++unsettled_;
  }
  auto ws = std::make_shared<FakeGatewayConn::Stream>(std::move(socket), tls_);
  // Bounds the TLS and websocket handshakes together. It is cleared on success so an idle
  // handler's connection never times out.
  beast::get_lowest_layer(*ws).expires_after(10s);
  ws->next_layer().async_handshake(asio::ssl::stream_base::server, [this, ws](error_code ec) {
    if (ec) return settle_one();
    ws->async_accept([this, ws](error_code ec) {
      std::lock_guard lock(mutex_);
      // Settled inline rather than through settle_one, which would lock the mutex already held
      // here. Once stopping_ is set no handler starts, so the destructor's join sees every
      // handler.
      if (ec || stopping_) {
        --unsettled_;
        settled_.notify_all();
        return;
      }
      beast::get_lowest_layer(*ws).expires_never();
      ++handshakes_;
      auto conn = std::make_shared<FakeGatewayConn>(ioc_, ws);
      conn->start_reading();
      // Kept so the destructor can drop it. The thread is added under the lock so joins see it.
      conns_.push_back(conn);
      handler_threads_.emplace_back([this, conn] { handler_(*conn); });
      --unsettled_;
      settled_.notify_all();
    });
  });
}

ScopedCaFile::ScopedCaFile(const std::string& pem) {
  static std::atomic<int> counter{0};
  // The process id and a counter keep file names apart across parallel test processes and across
  // objects in one process.
  path_ = (std::filesystem::temp_directory_path() /
           fmt::format("quonvel_test_ca_{}_{}.pem", ::getpid(), counter++))
              .string();
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << pem;
  // Any earlier value is kept for the destructor to restore.
  if (const char* old = std::getenv("QUONVEL_CA_FILE")) previous_ = old;
  ::setenv("QUONVEL_CA_FILE", path_.c_str(), 1);
}

ScopedCaFile::~ScopedCaFile() {
  if (previous_) {
    ::setenv("QUONVEL_CA_FILE", previous_->c_str(), 1);
  } else {
    ::unsetenv("QUONVEL_CA_FILE");
  }
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace quonvel::client_core::testing
