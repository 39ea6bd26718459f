#pragma once
// A gateway for tests: a real TLS websocket server on loopback with a certificate made at run
// time. Each accepted connection runs the test's handler on a thread of its own, which reads
// and writes message by message; all socket work happens on the gateway's io thread.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "client_core/gateway_ws.h"
#include "client_core/testing/test_pki.h"

namespace quonvel::client_core::testing {

using namespace std::chrono_literals;

// One client connection as the gateway sees it. Methods are called from the handler's thread.
class FakeGatewayConn : public std::enable_shared_from_this<FakeGatewayConn> {
 public:
  struct Frame {
    enum class Kind { Text, Binary, Timeout, Closed };
    Kind kind = Kind::Timeout;
    std::string data;
  };

  // The client's stream type: reads, writes and closes share the client's compiled operations.
  using Stream = GatewayStream;
  FakeGatewayConn(boost::asio::io_context& ioc, std::shared_ptr<Stream> stream);

  // The next frame from the client, or Timeout / Closed (close frame, end of stream or error).
  Frame read(std::chrono::milliseconds timeout = 5s);
  // The next text message; nullopt on timeout or when the client has gone.
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = 5s);

  bool send_text(std::string text);
  bool send_binary(std::string data);
  bool ping(std::string payload);
  // Waits for a pong with this payload (the client answers pings while it reads).
  bool wait_pong(const std::string& payload, std::chrono::milliseconds timeout = 5s);
  // A websocket close handshake from the gateway's side.
  bool close();
  // Ends the TCP connection without a close handshake.
  void drop();
  // Whether the client sent a close frame.
  bool client_closed() const;

  void start_reading();  // io thread

 private:
  static boost::asio::awaitable<void> read_frames(std::shared_ptr<FakeGatewayConn> self);
  // Runs the operation `start` makes on the io thread and waits up to 5 s for its result.
  bool run_write(std::function<boost::asio::awaitable<boost::system::error_code>()> start);

  boost::asio::io_context& ioc_;
  std::shared_ptr<Stream> ws_;
  boost::beast::flat_buffer buffer_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Frame> frames_;
  std::vector<std::string> pongs_;
  bool ended_ = false;
  bool client_closed_ = false;
};

class FakeGateway {
 public:
  using Handler = std::function<void(FakeGatewayConn&)>;
  struct Options {
    CertSpec cert;
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
  };

  explicit FakeGateway(Handler handler) : FakeGateway(std::move(handler), Options{}) {}
  FakeGateway(Handler handler, Options options);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return options_.address; }
  const TestPki& pki() const { return pki_; }
  // "wss://" + address + ":" + port, with an IPv6 address in brackets.
  std::string url() const;

  int accepted() const { return accepted_.load(); }
  int handshakes() const { return handshakes_.load(); }
  // Waits until every connection accepted so far has its handler started (or has failed its
  // handshake), then until every handler has returned; what they recorded is then safe to read
  // from the test's thread. A client can finish its side of the handshake, send and leave
  // before this side has started the connection's handler.
  void join_handlers();

 private:
  void accept_next();
  void on_accept(boost::asio::ip::tcp::socket socket);
  // Marks one accepted connection as settled: its handler started, or its handshake ended.
  void settle_one();
  // Joins the handler threads started so far, and those they start meanwhile.
  void join_started_handlers();

  Handler handler_;
  Options options_;
  TestPki pki_;
  boost::asio::io_context ioc_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable settled_;
  int unsettled_ = 0;  // accepted connections whose handshake is still under way
  std::vector<std::shared_ptr<FakeGatewayConn>> conns_;
  std::vector<std::thread> handler_threads_;
  std::thread io_thread_;
};

// Writes a PEM file and points QUONVEL_CA_FILE at it for the object's lifetime.
class ScopedCaFile {
 public:
  explicit ScopedCaFile(const std::string& pem);
  ~ScopedCaFile();
  ScopedCaFile(const ScopedCaFile&) = delete;
  ScopedCaFile& operator=(const ScopedCaFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace quonvel::client_core::testing
