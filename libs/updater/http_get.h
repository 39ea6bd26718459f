#pragma once
// One GET of an update resource into memory with a byte limit and an optional time limit.
// Called on the thread that runs the update check; it blocks until the body is in or failed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quonvel::updater {

inline constexpr std::string_view kUpdateUserAgent = "Quonvel-Updater/0.1.0";

struct HttpOptions {
  // A PEM file of trust anchors used in place of the system's bundle file (private update
  // servers, tests). Empty: the system's public roots.
  std::filesystem::path ca_file;
};

// Fetches `url` with a fresh client: certificates verified, no proxy whatever the environment
// says, at most 5 redirects and never from https to plain http. `time_limit` bounds the whole
// request; without it each read may wait 60 s. The body is returned whole when it is at most
// `limit` bytes; reading stops one byte past the limit, so memory never exceeds limit + 1.
std::expected<std::string, std::string> http_get_limited(
    std::string_view url, std::uint64_t limit, std::optional<std::chrono::milliseconds> time_limit,
    const HttpOptions& options = {});

}  // namespace quonvel::updater
