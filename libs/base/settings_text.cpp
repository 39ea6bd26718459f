/*
 * Reads a settings file through one descriptor in 64 KiB chunks, cutting it into lines while
 * holding at most kSettingsLineLimit bytes of the current line. A line over the limit is counted
 * to its end, reported with its number and length, and dropped. Accepted lines stop at
 * kSettingsFileLimit bytes and all reading stops at kReadLimit; either ends the read with a
 * problem naming the first line not taken. Only accepted text is checked as UTF-8, and a failure
 * there drops all of it. settings_problems_text joins the problems into one notice.
 */
#include "base/settings_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quonvel::base {

namespace {

// 16 × 1 MiB = 16 MiB: bounds the time spent reading junk even when every line is dropped.
constexpr std::size_t kReadLimit = 16 * kSettingsFileLimit;

// Closes the descriptor on every return; a failed open (negative) is not closed.
class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SettingsText read_settings_text(const std::filesystem::path& file) {
  SettingsText out;
  // With O_NOFOLLOW a link fails to open with an error other than ENOENT, so it is reported, not
  // treated as absent.
  ReadFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      out.problems.push_back(fmt::format("읽을 수 없습니다({})", std::strerror(errno)));
    }
    return out;
  }
  std::string text;
  std::string line;            // the line being read, while it is within the limit
  std::size_t line_bytes = 0;  // its length so far, past the limit too
  std::size_t line_number = 1;
  std::size_t read_total = 0;
  bool cut = false;  // the limits stopped the reading
  // A too-long line is reported and still advances the line count. A line that would overflow the
  // file limit sets cut and returns before counting, so the final message names that line. The +1
  // counts a break even for a last line without one.
  const auto end_line = [&](bool with_break) {
    if (line_bytes > kSettingsLineLimit) {
      out.problems.push_back(
          fmt::format("{}번째 줄이 너무 깁니다({}바이트)", line_number, line_bytes));
    } else if (text.size() + line.size() + 1 > kSettingsFileLimit) {
      cut = true;
      return;
    } else {
      text += line;
      if (with_break) text += '\n';
    }
    line.clear();
    line_bytes = 0;
    ++line_number;
  };
  char buf[65536];
  while (!cut) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.problems.push_back(fmt::format("읽을 수 없습니다({})", std::strerror(errno)));
      // A read error returns with text unset, even if lines were already accepted.
      return out;
    }
    if (n == 0) break;
    read_total += static_cast<std::size_t>(n);
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      // A line that crosses chunks is carried over in line and line_bytes until its break is
      // found.
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* stop = nl ? nl : end;
      const auto len = static_cast<std::size_t>(stop - p);
      // A 5010-byte line is never appended whole; once line_bytes passes 4096 what was kept is
      // cleared.
      if (line_bytes + len <= kSettingsLineLimit) line.append(p, len);
      line_bytes += len;
      if (line_bytes > kSettingsLineLimit) line.clear();
      p = stop;
      if (nl) {
        end_line(true);
        ++p;
        if (cut) break;
      }
    }
    // Checked once per chunk, so up to one buffer more than kReadLimit may be read.
    if (read_total >= kReadLimit) cut = true;
  }
  if (cut) {
    out.problems.push_back(
        fmt::format("파일이 너무 커서 {}번째 줄부터는 읽지 않았습니다", line_number));
  } else if (line_bytes > 0) {
    // The last line has no break, so it is ended here without one.
    end_line(false);
  }
  if (!is_valid_utf8(text)) {
    out.problems.push_back("UTF-8 텍스트가 아닙니다");
    return out;
  }
  out.text = std::move(text);
  return out;
}

std::string settings_problems_text(const std::filesystem::path& file,
                                   const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  constexpr std::size_t kShown = 3;
  std::string text = file.string() + ": ";
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) {
    if (i != 0) text += "; ";
    text += problems[i];
  }
  // With 5 problems, 3 are shown followed by the count 2.
  if (problems.size() > kShown) text += fmt::format(" 외 {}건", problems.size() - kShown);
  return text;
}

}  // namespace quonvel::base
