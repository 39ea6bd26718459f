#pragma once
// A small HTTP/1.1 server on loopback for the download tests: HTTPS with a given certificate
// or plain HTTP, fixed replies per path (bodies, error statuses, redirects) and connections
// that are accepted and then left silent. It runs on its own thread; the test thread only sets
// replies and reads counters, under the server's mutex.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quonvel::updater::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::string location;    // sent as Location when not empty
  bool silent = false;     // read the request, then never answer
  bool cut_short = false;  // announce the whole body, send half of it and close
};

class TestHttpServer {
 public:
  // HTTPS with `cert` and `key` (PEM files); plain HTTP when they are empty.
  TestHttpServer(const std::filesystem::path& cert = {}, const std::filesystem::path& key = {});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // "https://127.0.0.1:<port>/" or "http://...": names are appended to it.
  std::string base_url() const;
  void set_reply(const std::string& path, Reply reply);
  // How many requests asked for `path` (a leading "/" included).
  std::size_t hits(const std::string& path) const;
  // The User-Agent header of the last request.
  std::string last_user_agent() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quonvel::updater::testing
