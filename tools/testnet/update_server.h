#pragma once
// The test service's update server: the files of one folder over HTTPS under /download/, with a
// certificate from the service's CA, every request logged. Only plain files directly in the
// folder are served, opened without following links; every other request gets 404 (405 for
// methods other than GET and HEAD).
//
// One thread runs the server's io_context; the service's main thread owns the object.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "client_core/testing/test_pki.h"

namespace quonvel::testnet {

// Files larger than this are answered with 404 rather than read.
inline constexpr std::uint64_t kMaxUpdateFile = 512ull << 20;

// The file a request target names: "/download/NAME" with NAME a plain file name (not "." or
// "..", no "/" or "\\" or NUL); a query after "?" is ignored. Nothing for any other target.
std::optional<std::string> download_name(std::string_view target);

class UpdateServer {
 public:
  static std::expected<std::unique_ptr<UpdateServer>, std::string> start(
      const std::string& host, std::uint16_t port, const std::filesystem::path& dir,
      const client_core::testing::TestPki& pki);
  ~UpdateServer();

  std::uint16_t port() const { return port_; }

  struct Impl;

 private:
  UpdateServer() = default;

  int dir_fd_ = -1;
  std::uint16_t port_ = 0;
  // The context outlives the io_context, whose pending connections are destroyed with it.
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
};

}  // namespace quonvel::testnet
