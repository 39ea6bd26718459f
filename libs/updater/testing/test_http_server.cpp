/*
 * Runs a loopback HTTP or HTTPS server for tests on one background thread that drives an asio
 * io_context. The constructor opens an acceptor on a port the system picks and arms accept(),
 * which re-arms itself after each connection. Each Connection handshakes when TLS is on, reads up
 * to the blank line that ends the request head, looks up that path's Reply under the mutex and
 * writes it. Replies, hit counts and the last User-Agent are shared with the test thread through
 * that mutex, while held is touched only by the io thread until the destructor has joined it.
 */
#include "updater/testing/test_http_server.h"

#include <utility>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace quonvel::updater::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TestHttpServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  bool use_tls = false;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  std::map<std::string, std::size_t> hits;
  std::string last_user_agent;

  // One accepted connection; kept alive by its pending operations, or by `held` when silent.
  struct Connection : std::enable_shared_from_this<Connection> {
    // The socket is wrapped in the TLS stream in both modes; plain HTTP just uses next_layer(), so
    // one member type serves both.
    Connection(Impl& server, tcp::socket socket)
        : server(server), stream(std::move(socket), server.tls) {}
    Impl& server;
    asio::ssl::stream<tcp::socket> stream;
    asio::streambuf request;
    std::string response;

    void start() {
      auto self = shared_from_this();
      // Plain mode skips the handshake; after a failed handshake nothing holds self any more, so
      // the connection is dropped.
      if (!server.use_tls) return read_request();
      stream.async_handshake(asio::ssl::stream_base::server, [self](auto ec) {
        if (!ec) self->read_request();
      });
    }
    void read_request() {
      auto self = shared_from_this();
      auto done = [self](boost::system::error_code ec, std::size_t) {
        if (!ec) self->answer();
      };
      if (server.use_tls) {
        asio::async_read_until(stream, request, "\r\n\r\n", done);
      } else {
        asio::async_read_until(stream.next_layer(), request, "\r\n\r\n", done);
      }
    }
    void answer() {
      std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
      std::string path;
      if (auto sp1 = head.find(' '); sp1 != std::string::npos) {
        // For "GET /a/b HTTP/1.1" sp1 is 3 and the path is "/a/b"; the request target is kept
        // exactly as sent, with any query included.
        path = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
      }
      Reply reply;
      {
        std::lock_guard lock(server.mutex);
        // The hit is counted before the lookup, so paths that end in a 404 are counted too.
        ++server.hits[path];
        if (auto ua = head.find("User-Agent: "); ua != std::string::npos) {
          // 12 is the length of "User-Agent: "; the value runs to the end of that header line.
          server.last_user_agent = head.substr(ua + 12, head.find("\r\n", ua) - ua - 12);
        }
        if (auto it = server.replies.find(path); it != server.replies.end()) {
          reply = it->second;
        } else {
          reply.status = 404;
        }
      }
      // A silent connection has no pending operation left, so held is what keeps it, and its open
      // socket, alive until the destructor.
      if (reply.silent) {
        server.held.push_back(shared_from_this());
        return;
      }
      // Connection: close, together with the shutdown after the write, lets the client read the
      // end of the connection as the end of the reply.
      response = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                             reply.status, reply.status < 400 ? "OK" : "Error", reply.body.size());
      if (!reply.location.empty()) response += fmt::format("Location: {}\r\n", reply.location);
      response += "\r\n";
      // cut_short keeps the full Content-Length but sends only half: a 20-byte body is announced
      // as 20 bytes and 10 are sent.
      response += reply.cut_short ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
      auto self = shared_from_this();
      // The write result is ignored; the socket is shut down either way, so the client sees the
      // end of the stream.
      auto done = [self](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        self->stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      };
      if (server.use_tls) {
        asio::async_write(stream, asio::buffer(response), done);
      } else {
        asio::async_write(stream.next_layer(), asio::buffer(response), done);
      }
    }
  };
  std::vector<std::shared_ptr<Connection>> held;  // io thread only

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // An accept error, such as one after stop, ends the loop; otherwise the next accept is armed
      // after this connection starts.
      if (ec) return;
      std::make_shared<Connection>(*this, std::move(socket))->start();
      accept();
    });
  }
};

TestHttpServer::TestHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : impl_(std::make_unique<Impl>()) {
  if (!cert.empty()) {
    impl_->use_tls = true;
    impl_->tls.use_certificate_chain_file(cert.string());
    impl_->tls.use_private_key_file(key.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port; base_url reads it back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept();
  // The pending accept keeps run() from returning until stop() is called.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestHttpServer::~TestHttpServer() {
  // Stopping first lets run() return so the join can finish; held is cleared only after the join,
  // once no handler can still be running.
  impl_->io.stop();
  impl_->thread.join();
  // Silent connections and pending handlers go with the io_context.
  impl_->held.clear();
}

std::string TestHttpServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}/", impl_->use_tls ? "https" : "http",
                     impl_->acceptor.local_endpoint().port());
}

void TestHttpServer::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[path] = std::move(reply);
}

std::size_t TestHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

std::string TestHttpServer::last_user_agent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_user_agent;
}

}  // namespace quonvel::updater::testing
