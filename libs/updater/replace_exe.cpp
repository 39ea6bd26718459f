// Swapping a verified build in beside the running executable.
//
// The running path must name a runnable program at every moment, whatever crashes or power
// cuts happen in between: the new file is written and flushed under its own name first, the
// running file gets a second name (a hard link) as the backup, and the new file is then renamed
// over the running path in one step. The folder is flushed last so the renames are durable.
//
// File systems without hard links (exFAT, some network mounts) refuse the link; there the
// running file is renamed to the backup name instead, and for the moment between the two
// renames the running path is empty. A failure of the second rename puts the running file back.
//
// Before any name changes, the new file is started once and must answer with its build stamp:
// a build that cannot run here (cut short, not a program, crashing at load) would otherwise
// become the program and every later start would fail. Whatever fails, the new file goes.

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/utf8.h"
#include "updater/os_helpers.h"
#include "updater/update_check.h"

namespace quonvel::updater {

namespace {

constexpr int kNumberedBackups = 99;

// Writes the whole new file and flushes it to disk, with the running file's permission bits
// (its exec bit above all). A file left at the path is removed first; the create is exclusive
// so nothing planted there in between is written through.
std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  // A part written on a full disk keeps the disk full: it goes at once.
  auto fail = [fd, &path](int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(err);
  }
  return {};
}

// The first of N.old, N.old1 ... N.old99 that is free or can be freed; N.old<pid> otherwise.
std::filesystem::path choose_backup(const std::filesystem::path& folder, const std::string& name) {
  for (int i = 0; i <= kNumberedBackups; ++i) {
    std::string suffix = i == 0 ? std::string(".old") : fmt::format(".old{}", i);
    auto candidate = sibling_path_with_suffix(folder, name, suffix);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 || ::unlink(candidate.c_str()) == 0) {
      return candidate;
    }
  }
  return sibling_path_with_suffix(folder, name, fmt::format(".old{}", ::getpid()));
}

void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& folder,
                                               std::string_view name, std::string_view suffix) {
  std::string file(name);
  file.append(suffix);
  return folder / file;
}

std::expected<std::filesystem::path, std::string> replace_executable(
    const std::filesystem::path& exe_path, std::string_view bytes, StampRange stamps) {
  return replace_executable(exe_path, bytes, ::link, stamps);
}

std::expected<std::filesystem::path, std::string> replace_executable(
    const std::filesystem::path& exe_path, std::string_view bytes, LinkFunction link,
    StampRange stamps) {
  const std::filesystem::path folder = exe_path.parent_path();
  if (folder.empty()) return std::unexpected(std::string("실행 파일 폴더를 알 수 없음"));
  if (!exe_path.has_filename()) return std::unexpected(std::string("실행 파일 이름을 알 수 없음"));
  const std::string name = base::to_valid_utf8(exe_path.filename().native());

  // Permission bits only: set-id bits are not carried over to a downloaded file.
  mode_t mode = 0755;
  if (struct stat st; ::stat(exe_path.c_str(), &st) == 0) mode = st.st_mode & 0777;

  const auto new_path = sibling_path_with_suffix(folder, name, ".new");
  if (auto written = write_new_file(new_path, bytes, mode); !written) {
    return std::unexpected(
        fmt::format("{} 저장 실패: {}", new_path.string(), os_error_text(written.error())));
  }
  if (auto runs = check_new_build(new_path, stamps); !runs) {
    ::unlink(new_path.c_str());
    return std::unexpected(runs.error());
  }

  const auto backup = choose_backup(folder, name);
  // The process-id name is taken without a check; an older backup of that name gives way.
  ::unlink(backup.c_str());
  bool renamed_away = false;
  if (link(exe_path.c_str(), backup.c_str()) != 0) {
    int err = errno;
    const bool no_links = err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV;
    if (no_links && ::rename(exe_path.c_str(), backup.c_str()) == 0) {
      renamed_away = true;
    } else {
      if (no_links) err = errno;
      ::unlink(new_path.c_str());
      return std::unexpected(fmt::format("{} 옮기기 실패: {}", name, os_error_text(err)));
    }
  }
  if (::rename(new_path.c_str(), exe_path.c_str()) != 0) {
    int err = errno;
    if (renamed_away) {
      ::rename(backup.c_str(), exe_path.c_str());
    } else {
      // The running path was never left, so only the extra name goes.
      ::unlink(backup.c_str());
    }
    ::unlink(new_path.c_str());
    return std::unexpected(fmt::format("{} 교체 실패: {}", name, os_error_text(err)));
  }
  flush_folder(folder);
  return backup;
}

std::expected<void, std::string> restore_backup(const std::filesystem::path& exe_path,
                                                const std::filesystem::path& backup) {
  // One rename over the new build: the path names a file at every moment.
  if (::rename(backup.c_str(), exe_path.c_str()) != 0) {
    return std::unexpected(
        fmt::format("{} 되돌리기 실패: {}", exe_path.filename().string(), os_error_text(errno)));
  }
  flush_folder(exe_path.parent_path());
  return {};
}

}  // namespace quonvel::updater
