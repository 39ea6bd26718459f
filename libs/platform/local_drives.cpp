#include "platform/local_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace quonvel::platform {
namespace fs = std::filesystem;

namespace {

// "\040" and the like back to their bytes.
std::string decode_octal_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && is_oct(s[i + 1]) && is_oct(s[i + 2]) &&
        is_oct(s[i + 3])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool under_user_mounts(std::string_view p) {
  for (std::string_view base : {"/home/", "/media/", "/mnt/", "/run/media/"}) {
    if (p.starts_with(base) && p.size() > base.size()) return true;
  }
  return false;
}

bool is_network_fs(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kNetwork = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
  return std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end();
}

bool is_excluded_fs(std::string_view type) {
  static constexpr std::array<std::string_view, 16> kPseudo = {
      "tmpfs",   "proc",   "sysfs",      "devtmpfs", "devpts",  "overlay", "squashfs", "cgroup",
      "cgroup2", "autofs", "securityfs", "debugfs",  "tracefs", "fusectl", "ramfs",    "iso9660"};
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

std::string last_component(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

bool is_folder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

std::vector<MountedDrive> parse_mountinfo(std::string_view text) {
  std::vector<MountedDrive> out{{"/", ""}};
  std::set<std::string> seen{"/"};
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto fields = split_spaces(line);
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // id, parent, dev, root, mount point, options ... "-" type source
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3)
      continue;
    std::string point = decode_octal_escapes(fields[4]);
    std::string_view type = *(dash + 1);
    std::string source = decode_octal_escapes(*(dash + 2));
    if (!under_user_mounts(point) || is_excluded_fs(type)) continue;
    bool block = source.starts_with("/dev/");
    if (!block && !is_network_fs(type)) continue;
    if (!seen.insert(point).second) continue;
    out.push_back({point, last_component(point)});
  }
  return out;
}

std::vector<MountedDrive> list_mounted_drives() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {{"/", ""}};
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mountinfo(ss.str());
}

namespace {

struct XdgKey {
  const char* key;
  const char* fallback;
};
constexpr std::array<XdgKey, 7> kKnown = {{{"", ""},
                                           {"XDG_DESKTOP_DIR", "Desktop"},
                                           {"XDG_DOCUMENTS_DIR", "Documents"},
                                           {"XDG_DOWNLOAD_DIR", "Downloads"},
                                           {"XDG_PICTURES_DIR", "Pictures"},
                                           {"XDG_MUSIC_DIR", "Music"},
                                           {"XDG_VIDEOS_DIR", "Videos"}}};

// The value of `key` in a user-dirs.dirs text, with $HOME expanded; none when absent.
std::optional<std::string> user_dirs_value(const std::string& text, std::string_view key,
                                           const std::string& home) {
  std::optional<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || l.substr(0, eq) != key) continue;
    std::string_view v = l.substr(eq + 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
      v.remove_suffix(1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string value;
    if (v.starts_with("$HOME")) {
      value = home + std::string(v.substr(5));
    } else if (v.starts_with("/")) {
      value = std::string(v);
    } else {
      continue;  // relative values are not used
    }
    found = value;  // a later line wins
  }
  return found;
}

}  // namespace

std::optional<std::string> known_folder_path(std::uint8_t kind, const EnvGetter& env) {
  if (kind >= kKnown.size()) return std::nullopt;
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  if (kind == 0) return *home;
  auto config = env("XDG_CONFIG_HOME");
  fs::path dirs_file =
      (config && !config->empty() ? fs::path(*config) : fs::path(*home) / ".config") /
      "user-dirs.dirs";
  std::ifstream in(dirs_file);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    auto value = user_dirs_value(ss.str(), kKnown[kind].key, *home);
    if (value && is_folder(*value)) return value;
  }
  std::string fallback = (fs::path(*home) / kKnown[kind].fallback).string();
  if (is_folder(fallback)) return fallback;
  return std::nullopt;
}

std::optional<std::string> known_folder_path(std::uint8_t kind) {
  return known_folder_path(kind, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Bytes from in to out; copy_file_range first, read/write where it is not possible.
std::error_code pump(int in, int out, std::uint64_t total, const CopyProgress& progress) {
  constexpr std::size_t kStep = 1 << 20;
  std::uint64_t done = 0;
  bool plain = false;
  std::vector<char> buf;
  if (progress && !progress(0, total)) return std::make_error_code(std::errc::operation_canceled);
  for (;;) {
    ssize_t n = -1;
    if (!plain) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) &&
          done == 0) {
        plain = true;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0) {
        return last_error();
      }
    }
    if (plain) {
      if (buf.empty()) buf.resize(kStep);
      n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return last_error();
        off += w;
      }
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
    if (progress && !progress(done, std::max(total, done)))
      return std::make_error_code(std::errc::operation_canceled);
  }
  return {};
}

std::atomic<std::uint64_t> g_temp_counter{0};

}  // namespace

std::error_code copy_file_with_progress(const fs::path& src, const fs::path& dst,
                                        const CopyProgress& progress) {
  Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return last_error();
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  int fl = ::fcntl(in.fd, F_GETFL);
  if (fl >= 0) ::fcntl(in.fd, F_SETFL, fl & ~O_NONBLOCK);

  fs::path parent = dst.parent_path();
  if (parent.empty()) parent = ".";
  fs::path temp;
  Fd out;
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    temp = parent / ("." + dst.filename().string() + ".qvcopy." + std::to_string(::getpid()) + "." +
                     std::to_string(g_temp_counter.fetch_add(1)));
    out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    st.st_mode & 07777);
    if (out.fd < 0 && errno != EEXIST) return last_error();
  }
  if (out.fd < 0) return std::make_error_code(std::errc::file_exists);
  auto fail = [&](std::error_code ec) {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(temp.c_str());
    return ec;
  };
  if (auto ec = pump(in.fd, out.fd, static_cast<std::uint64_t>(st.st_size), progress))
    return fail(ec);
  ::fchmod(out.fd, st.st_mode & 07777);  // the umask narrowed the creation mode
  if (::fsync(out.fd) != 0) return fail(last_error());
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return fail(last_error());
  }
  out.fd = -1;
  if (::rename(temp.c_str(), dst.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace quonvel::platform
