#include "recorder/testing/tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace quonvel::recorder::testing {
namespace fs = std::filesystem;

ToolResult run_tool(const std::vector<std::string>& argv) {
  ToolResult result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool tool_available(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    if (::access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quonvel-rec-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

Bytes read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Bytes> make_h264_stream(const fs::path& out, const std::string& size, int frames,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-y",
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=" + size + ":rate=30",
                                   "-frames:v",
                                   std::to_string(frames),
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "veryfast",
                                   "-bf",
                                   "0"};
  bool has_params = false;
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (extra[i] == "-x264-params" && i + 1 < extra.size()) {
      argv.push_back("-x264-params");
      argv.push_back("aud=1:" + extra[i + 1]);
      has_params = true;
      ++i;
    } else {
      argv.push_back(extra[i]);
    }
  }
  if (!has_params) {
    argv.push_back("-x264-params");
    argv.push_back("aud=1");
  }
  argv.push_back("-f");
  argv.push_back("h264");
  argv.push_back(out.string());
  if (run_tool(argv).exit_code != 0) return std::nullopt;
  return read_all(out);
}

std::vector<Bytes> split_access_units(const Bytes& stream) {
  std::vector<Bytes> units;
  std::size_t begin = std::string::npos;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    const bool start4 = stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 &&
                        i + 4 < stream.size() && stream[i + 3] == 1;
    if (start4 && (stream[i + 4] & 0x1F) == kNalTypeAud) {
      if (begin != std::string::npos)
        units.emplace_back(stream.begin() + begin, stream.begin() + i);
      begin = i;
    }
  }
  if (begin != std::string::npos) units.emplace_back(stream.begin() + begin, stream.end());
  return units;
}

Bytes to_sample(ByteView access_unit) { return to_sample(scan_access_unit(access_unit)); }

Bytes to_sample(const AccessUnitScan& scan) {
  std::size_t total = 0;
  for (ByteView nal : scan.nal_units) {
    if (keep_nal_unit(nal)) total += 4 + nal.size();
  }
  Bytes out(total);
  std::uint8_t* p = out.data();
  for (ByteView nal : scan.nal_units) {
    if (!keep_nal_unit(nal)) continue;
    const auto n = static_cast<std::uint32_t>(nal.size());
    *p++ = static_cast<std::uint8_t>(n >> 24);
    *p++ = static_cast<std::uint8_t>(n >> 16);
    *p++ = static_cast<std::uint8_t>(n >> 8);
    *p++ = static_cast<std::uint8_t>(n);
    std::memcpy(p, nal.data(), nal.size());
    p += nal.size();
  }
  return out;
}

}  // namespace quonvel::recorder::testing
