#include "updater/update_log.h"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/utf8.h"

namespace quonvel::updater {

namespace {

std::string one_line(std::string_view message) {
  std::string text;
  for (unsigned char c : base::to_valid_utf8(message)) {
    if (c < 0x20 || c == 0x7f) {
      text += fmt::format("\\x{:02x}", c);
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

}  // namespace

std::filesystem::path update_log_path() {
  return base::private_temp_dir() / std::string(kUpdateLogName);
}

void append_update_log(std::string_view message, const base::Clock& clock) {
  auto fd = base::open_private_file(update_log_path(), base::WriteMode::Append);
  if (!fd) return;
  // A clock set before 1970 writes 0.
  std::int64_t seconds = std::max<std::int64_t>(0, base::unix_seconds(clock));
  std::string line = fmt::format("[{}] {}\n", seconds, one_line(message));
  // One write call, so lines from two threads do not interleave (the file is O_APPEND).
  [[maybe_unused]] ssize_t written = ::write(*fd, line.data(), line.size());
  ::close(*fd);
}

}  // namespace quonvel::updater
