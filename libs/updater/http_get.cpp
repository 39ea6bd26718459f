#include "updater/http_get.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/shared_library.h"

namespace quonvel::updater {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{15'000};
constexpr long kReadTimeoutSeconds = 60;
constexpr long kMaxRedirects = 5;

// libcurl is opened when the first request is made, not linked: it and the libraries it brings
// (some twenty-five) would otherwise be loaded and relocated before the program's window shows,
// for requests that come later, on a thread of their own, or never (a build without updates).
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
};

std::expected<CurlApi, std::string> open_curl() {
  constexpr const char* kName = "libcurl.so.4";
  auto opened = base::open_shared_library(kName);
  if (!opened) return std::unexpected(opened.error());
  void* library = *opened;
  CurlApi api{};
  const bool complete = base::bind_symbol(library, "curl_global_init", api.global_init) &&
                        base::bind_symbol(library, "curl_easy_init", api.easy_init) &&
                        base::bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup) &&
                        base::bind_symbol(library, "curl_easy_setopt", api.easy_setopt) &&
                        base::bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo) &&
                        base::bind_symbol(library, "curl_easy_perform", api.easy_perform) &&
                        base::bind_symbol(library, "curl_easy_strerror", api.easy_strerror);
  if (!complete) return std::unexpected(std::string(kName) + ": a function is missing");
  // Once per process, before the first handle (the library's rule).
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// The opened library, or why it cannot be used. Any thread; the first call opens it.
std::expected<const CurlApi*, std::string> curl_api() {
  static const std::expected<CurlApi, std::string> api = open_curl();
  if (!api) return std::unexpected(api.error());
  return &*api;
}

struct EasyFree {
  const CurlApi* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};

struct Transfer {
  const CurlApi* lib = nullptr;
  CURL* curl = nullptr;
  std::uint64_t limit = 0;
  std::string body;
  bool over_limit = false;
  bool out_of_memory = false;
  // Set once the final response's headers are complete: a failure after that is a failure
  // of reading the body, before it one of the request.
  bool body_started = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim (1xx) and redirect (3xx) header blocks are followed by another response, and
    // statuses of 400 and above fail the request before any body is read.
    if (status >= 200 && status < 300) t->body_started = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->body_started = true;
  // Keep at most limit + 1 bytes: enough to tell "too long" without holding what follows.
  const std::uint64_t cap =
      t->limit == std::numeric_limits<std::uint64_t>::max() ? t->limit : t->limit + 1;
  std::uint64_t room = cap - t->body.size();
  std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
  try {
    t->body.append(data, take);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  if (t->body.size() > t->limit) {
    t->over_limit = true;
    return 0;  // aborts the transfer
  }
  return n;
}

}  // namespace

std::expected<std::string, std::string> http_get_limited(
    std::string_view url_view, std::uint64_t limit,
    std::optional<std::chrono::milliseconds> time_limit, const HttpOptions& options) {
  const std::string url(url_view);
  const auto opened = curl_api();
  if (!opened) return std::unexpected(fmt::format("{}: {}", url, opened.error()));
  const CurlApi& lib = **opened;
  std::unique_ptr<CURL, EasyFree> easy(lib.easy_init(), EasyFree{&lib});
  if (!easy) return std::unexpected(fmt::format("{}: {}", url, "client set-up failed"));
  CURL* c = easy.get();
  Transfer t;
  t.lib = &lib;
  t.curl = c;
  t.limit = limit;
  char error[CURL_ERROR_SIZE] = {};

  const bool https =
      url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
      });
  // The client reads 0 as "no limit", so a limit that is already spent still gets 1 ms.
  const std::optional<std::chrono::milliseconds> limit_ms =
      time_limit ? std::optional(std::max(*time_limit, std::chrono::milliseconds(1)))
                 : std::nullopt;
  const auto connect_timeout = limit_ms ? std::min(*limit_ms, kConnectTimeout) : kConnectTimeout;

  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  lib.easy_setopt(c, CURLOPT_USERAGENT, kUpdateUserAgent.data());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A download that starts on https stays on https through its redirects.
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An empty proxy overrides the proxy variables of the environment.
  lib.easy_setopt(c, CURLOPT_PROXY, "");
  lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  lib.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  lib.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (limit_ms) {
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms->count()));
  } else {
    // The client has no per-read timeout; a transfer that moves less than one byte a second
    // for 60 s is the same thing for a server that falls silent.
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);
  }
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = lib.easy_perform(c);
  if (t.over_limit) return std::unexpected(fmt::format("{}: {}바이트보다 큼", url, limit));
  if (t.out_of_memory) return std::unexpected(fmt::format("{} 받기 실패: out of memory", url));
  if (rc != CURLE_OK) {
    std::string detail = error[0] != '\0' ? std::string(error) : lib.easy_strerror(rc);
    if (t.body_started) return std::unexpected(fmt::format("{} 받기 실패: {}", url, detail));
    return std::unexpected(fmt::format("{}: {}", url, detail));
  }
  return std::move(t.body);
}

}  // namespace quonvel::updater
