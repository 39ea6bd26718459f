/*
 * Serves files from one folder over HTTPS at /download/NAME, answering only GET and HEAD. start
 * opens the folder, loads the test certificate and key, binds the acceptor, and spawns an accept
 * coroutine on the object's own io_context, which one thread runs. Each connection gets its own
 * serve coroutine that performs the TLS handshake, then loops over requests with a timeout for
 * each phase. Files are opened relative to the folder's descriptor, so a name reaches only an
 * entry directly inside the folder. The destructor stops the context and joins the thread before
 * it releases the acceptor and closes the descriptor.
 */
#include "testnet/update_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "testnet/log.h"

namespace quonvel::testnet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The query string is dropped before the prefix check. Empty names, "." and "..", and any name
// containing a slash, backslash or NUL are rejected. No percent-decoding is done, so "%2F" stays
// literal. For example "/download/a.bin?x=1" gives "a.bin" and "/download/sub/a" gives nothing.
std::optional<std::string> download_name(std::string_view target) {
  constexpr std::string_view prefix = "/download/";
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  if (!target.starts_with(prefix)) return std::nullopt;
  std::string_view name = target.substr(prefix.size());
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

namespace {

// The target as the log shows it: printable ASCII only, at most 200 characters.
std::string loggable(std::string_view target) {
  std::string out;
  for (char c : target.substr(0, 200)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

// The whole file `name` directly in the folder, or nothing (missing, a link, not a plain file,
// too large, unreadable).
std::optional<std::string> read_served_file(int dir_fd, const std::string& name) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps the open from blocking
  // on an entry such as a FIFO. S_ISREG then turns away anything that is not a regular file.
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxUpdateFile) {
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // Retries reads interrupted by a signal and stops on end of file or error. Only a read that
    // fills the size fstat reported is returned, so a file that shrinks while being read yields
    // nothing.
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == data.size()) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// Methods other than GET and HEAD get 405. A rejected name and a missing or unreadable file both
// get the same 404.
http::response<http::string_body> answer(int dir_fd, const http::request<http::empty_body>& req) {
  http::response<http::string_body> res;
  res.version(req.version());
  res.keep_alive(req.keep_alive());
  res.set(http::field::server, "quonvel-testnet");
  bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    res.result(http::status::method_not_allowed);
    res.body() = "method not allowed\n";
  } else {
    auto name = download_name(std::string_view(req.target().data(), req.target().size()));
    auto data = name ? read_served_file(dir_fd, *name) : std::nullopt;
    if (data) {
      res.result(http::status::ok);
      res.set(http::field::content_type, "application/octet-stream");
      res.body() = std::move(*data);
    } else {
      res.result(http::status::not_found);
      res.body() = "not found\n";
    }
  }
  // The payload is prepared before a HEAD body is cleared, so the HEAD response still carries the
  // full file's Content-Length.
  res.prepare_payload();
  if (head) res.body().clear();
  log("update: {} {} {} ({} bytes)", std::string(req.method_string()),
      loggable(std::string_view(req.target().data(), req.target().size())), res.result_int(),
      head ? 0 : res.body().size());
  return res;
}

// Timeouts are 10 s for the handshake, 30 s for each request read, 120 s for each response write
// and 5 s for shutdown. Any failure throws out of the coroutine, and the co_spawn completion
// handler absorbs it.
asio::awaitable<void> serve(int dir_fd, beast::ssl_stream<beast::tcp_stream> stream) {
  beast::get_lowest_layer(stream).expires_after(10s);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::empty_body> req;
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await http::async_read(stream, buffer, req, asio::use_awaitable);
    auto res = answer(dir_fd, req);
    beast::get_lowest_layer(stream).expires_after(120s);
    // A HEAD response is written as header only, keeping the Content-Length computed from the full
    // body.
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      co_await http::async_write_header(stream, sr, asio::use_awaitable);
    } else {
      co_await http::async_write(stream, res, asio::use_awaitable);
    }
    // The response mirrors the request's keep-alive flag, so the connection closes after the first
    // request that does not ask for keep-alive.
    if (!res.keep_alive()) break;
  }
  beast::get_lowest_layer(stream).expires_after(5s);
  co_await stream.async_shutdown(asio::use_awaitable);
}

asio::awaitable<void> accept_loop(int dir_fd, tcp::acceptor& acceptor, asio::ssl::context& tls) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto exec = socket.get_executor();
    asio::co_spawn(exec,
                   serve(dir_fd, beast::ssl_stream<beast::tcp_stream>(std::move(socket), tls)),
                   [](std::exception_ptr) {});  // a client that goes away ends only its own
  }
}

}  // namespace

std::expected<std::unique_ptr<UpdateServer>, std::string> UpdateServer::start(
    const std::string& host, std::uint16_t port, const std::filesystem::path& dir,
    const client_core::testing::TestPki& pki) {
  // If a later step fails, the returned error destroys s. Its thread is not yet running, and its
  // destructor closes the folder descriptor.
  std::unique_ptr<UpdateServer> s(new UpdateServer());
  s->dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s->dir_fd_ < 0) {
    return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  }
  try {
    s->tls_.use_certificate_chain(asio::buffer(pki.server_cert_pem));
    s->tls_.use_private_key(asio::buffer(pki.server_key_pem), asio::ssl::context::pem);
    auto address = asio::ip::make_address(host);
    s->acceptor_ = std::make_unique<tcp::acceptor>(s->ioc_, tcp::endpoint(address, port));
    // Reading the port back gives the actual port when the caller passed 0.
    s->port_ = s->acceptor_->local_endpoint().port();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  asio::co_spawn(s->ioc_, accept_loop(s->dir_fd_, *s->acceptor_, s->tls_),
                 [](std::exception_ptr) {});
  // The thread runs the context until the destructor stops it; the pending accept keeps the
  // context from running out of work.
  s->thread_ = std::thread([ioc = &s->ioc_] { ioc->run(); });
  return s;
}

UpdateServer::~UpdateServer() {
  // Stopping and joining come first, so no coroutine can still touch the acceptor or the folder
  // descriptor when they are released.
  ioc_.stop();
  if (thread_.joinable()) thread_.join();
  acceptor_.reset();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

}  // namespace quonvel::testnet
