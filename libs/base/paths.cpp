/*
 * Finds the viewer's folders from the XDG variables and the home folder, and reads and writes
 * files with O_NOFOLLOW. env_path accepts only absolute values, xdg_dir appends "quonvel", and
 * made() creates the folder but drops its error, so the open of a file inside reports the failure
 * instead. write_private_file and replace_file_atomically build on open_private_file and
 * write_all; the atomic one writes a randomly named sibling and renames it over the target.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace quonvel::base {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  // An unset, empty or relative value counts as unset, as the XDG base directory rules ask, and
  // the caller falls back.
  if (v == nullptr || *v == '\0' || v[0] != '/') return {};
  return fs::path(v);
}

fs::path xdg_dir(const char* var, const char* fallback_under_home) {
  fs::path base = env_path(var);
  if (base.empty()) base = home_dir() / fallback_under_home;
  return base / "quonvel";
}

// The folder is made before it is returned; a failure is reported when a file is opened in it.
fs::path made(fs::path dir) {
  (void)ensure_private_dir(dir);
  return dir;
}

}  // namespace

fs::path home_dir() {
  fs::path home = env_path("HOME");
  if (!home.empty()) return home;
  // Without a usable HOME the passwd entry of the real user is used, and /tmp when there is none.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir);
  }
  return fs::path("/tmp");
}

std::string host_name() {
  char buf[256] = {};
  // The buffer starts zeroed and one byte is kept back, so the name ends with a NUL even when
  // gethostname cuts it short.
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

fs::path config_dir() { return made(xdg_dir("XDG_CONFIG_HOME", ".config")); }

fs::path state_dir() { return made(xdg_dir("XDG_STATE_HOME", ".local/state")); }

fs::path private_temp_dir() {
  fs::path runtime = env_path("XDG_RUNTIME_DIR");
  // The runtime folder is used only if it can be made private; otherwise the files go under the
  // cache folder.
  if (!runtime.empty() && ensure_private_dir(runtime / "quonvel")) return runtime / "quonvel";
  return cache_dir();
}

fs::path cache_dir() { return made(cache_dir_path()); }

fs::path cache_dir_path() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

// A fixed path, not taken from the environment.
fs::path device_id_path() { return "/var/lib/quonvel/service/device_id.txt"; }

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Missing parents get the default mode and their errors are not checked here; mkdir below
  // reports the failure.
  if (!dir.parent_path().empty() && !fs::exists(dir.parent_path(), ec)) {
    fs::create_directories(dir.parent_path(), ec);
  }
  // EEXIST is accepted: what is already there is checked below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("{}: {}", dir.string(), errno_text(errno)));
  }
  struct stat st {};
  // lstat, so a symbolic link in the folder's place shows as not a folder rather than being
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("{}: {}", dir.string(), errno_text(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + ": not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + ": owned by another user");
  // Only group and other bits are taken away: 0755 becomes 0700, while 0500 stays as it is.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return {};
}

std::expected<int, std::string> open_private_file(const fs::path& file, WriteMode mode) {
  // O_NOFOLLOW refuses a link as the last component; mode 0600 applies only when the file is
  // created, so an existing file keeps its mode.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  switch (mode) {
    case WriteMode::Truncate:
      flags |= O_TRUNC;
      break;
    case WriteMode::Append:
      flags |= O_APPEND;
      break;
    case WriteMode::CreateNew:
      flags |= O_EXCL;
      break;
  }
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", file.string(), errno_text(errno)));
  return fd;
}

static std::expected<void, std::string> write_all(int fd, std::string_view bytes,
                                                  const fs::path& file) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked; the loop sends the rest, and retries a call that a
    // signal interrupted.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("{}: {}", file.string(), errno_text(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> write_private_file(const fs::path& file, std::string_view bytes,
                                                    WriteMode mode) {
  auto fd = open_private_file(file, mode);
  if (!fd) return std::unexpected(fd.error());
  auto written = write_all(*fd, bytes, file);
  ::close(*fd);
  return written;
}

std::expected<void, std::string> replace_file_atomically(const fs::path& file,
                                                         std::string_view bytes,
                                                         bool flush_to_disk) {
  std::random_device rd;
  fs::path tmp = file;
  // Eight hex digits of a random 32-bit value; CreateNew makes a name that already exists fail
  // rather than be written over.
  tmp += fmt::format(".tmp{:08x}", rd());
  // A failure is told under the file's own name: the temporary one means nothing to a reader
  // (a read-only folder was reported as "viewer.cfg.tmp3f9a0c1e: Read-only file system").
  const auto named = [&](std::string error) {
    // The errors of open_private_file and write_all begin with the path they were given, so only
    // that leading temporary name is replaced.
    if (const std::string t = tmp.string(); error.starts_with(t))
      error.replace(0, t.size(), file.string());
    return error;
  };
  auto fd = open_private_file(tmp, WriteMode::CreateNew);
  if (!fd) return std::unexpected(named(fd.error()));
  auto written = write_all(*fd, bytes, tmp);
  if (!written) written = std::unexpected(named(written.error()));
  // Flushed only after a complete write, and before the rename, so the new name never points at
  // data not yet on disk.
  if (written && flush_to_disk && ::fsync(*fd) != 0) {
    written = std::unexpected(fmt::format("{}: {}", file.string(), errno_text(errno)));
  }
  ::close(*fd);
  // The temporary file sits in the target's folder, so rename replaces the target in one step.
  if (written && ::rename(tmp.c_str(), file.c_str()) != 0) {
    written = std::unexpected(fmt::format("{}: {}", file.string(), errno_text(errno)));
  }
  if (!written) ::unlink(tmp.c_str());
  return written;
}

std::expected<std::string, std::string> read_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", file.string(), errno_text(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", file.string(), errno_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace quonvel::base
