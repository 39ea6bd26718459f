#include "updater/http_get.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quonvel::updater {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{15'000};
constexpr long kReadTimeoutSeconds = 60;
constexpr long kMaxRedirects = 5;

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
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
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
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

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<std::string, std::string> http_get_limited(
    std::string_view url_view, std::uint64_t limit,
    std::optional<std::chrono::milliseconds> time_limit, const HttpOptions& options) {
  init_curl_once();
  const std::string url(url_view);
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(fmt::format("{}: {}", url, "client set-up failed"));
  CURL* c = easy.get();
  Transfer t;
  t.curl = c;
  t.limit = limit;
  char error[CURL_ERROR_SIZE] = {};

  const bool https = url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8);
  // The client reads 0 as "no limit", so a limit that is already spent still gets 1 ms.
  const std::optional<std::chrono::milliseconds> limit_ms =
      time_limit ? std::optional(std::max(*time_limit, std::chrono::milliseconds(1)))
                 : std::nullopt;
  const auto connect_timeout = limit_ms ? std::min(*limit_ms, kConnectTimeout) : kConnectTimeout;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUpdateUserAgent.data());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A download that starts on https stays on https through its redirects.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An empty proxy overrides the proxy variables of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (limit_ms) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms->count()));
  } else {
    // The client has no per-read timeout; a transfer that moves less than one byte a second
    // for 60 s is the same thing for a server that falls silent.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  if (t.over_limit) return std::unexpected(fmt::format("{}: {}바이트보다 큼", url, limit));
  if (t.out_of_memory) return std::unexpected(fmt::format("{} 받기 실패: out of memory", url));
  if (rc != CURLE_OK) {
    std::string detail = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
    if (t.body_started) return std::unexpected(fmt::format("{} 받기 실패: {}", url, detail));
    return std::unexpected(fmt::format("{}: {}", url, detail));
  }
  return std::move(t.body);
}

}  // namespace quonvel::updater
