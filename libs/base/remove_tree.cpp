#include "base/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quonvel::base {
namespace fs = std::filesystem;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A folder the walk is inside of: its identity, to recognise it again through "..", the name
// of the child folder the walk went down into, and where its listing goes on after that child.
struct Above {
  dev_t dev;
  ino_t ino;
  std::string child;
  long resume;
};

std::unexpected<std::string> failed(const fs::path& root, std::string_view step) {
  return std::unexpected(fmt::format("{}: {}: {}", root.string(), step, std::strerror(errno)));
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failed(root, "stat");
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(root.c_str()) != 0 && errno != ENOENT) return failed(root, "unlink");
    return {};
  }
  Fd dir(::open(root.c_str(), kDirFlags));
  if (dir.get() < 0) return failed(root, "open");

  std::vector<Above> above;
  // Where the listing of the current folder starts: after coming back up from a child, at the
  // entry after it, so a wide folder is not read from its start once per subfolder.
  long resume = 0;
  for (;;) {
    // A fresh open of "." has a listing offset of its own.
    int listing_fd = ::openat(dir.get(), ".", kDirFlags);
    if (listing_fd < 0) return failed(root, "open");
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
      ::close(listing_fd);
      return failed(root, "list");
    }
    if (resume != 0) ::seekdir(listing, resume);
    bool went_down = false;
    int list_error = 0;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(listing);
      if (e == nullptr) {
        list_error = errno;
        break;
      }
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat child {};
      if (::fstatat(dir.get(), name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        ::closedir(listing);
        return failed(root, "stat");
      }
      if (S_ISDIR(child.st_mode)) {
        Fd sub(::openat(dir.get(), name, kDirFlags));
        struct stat here {};
        if (sub.get() < 0 || ::fstat(dir.get(), &here) != 0) {
          ::closedir(listing);
          return failed(root, "open");
        }
        above.push_back({here.st_dev, here.st_ino, name, ::telldir(listing)});
        dir = std::move(sub);
        resume = 0;
        went_down = true;
        break;
      }
      if (::unlinkat(dir.get(), name, 0) != 0 && errno != ENOENT) {
        ::closedir(listing);
        return failed(root, "unlink");
      }
    }
    ::closedir(listing);
    if (went_down) continue;
    if (list_error != 0) {
      errno = list_error;
      return failed(root, "list");
    }
    if (resume != 0) {
      // Entries removed before the resumed position may have shifted others across it on some
      // file systems: one more listing from the start makes sure the folder is empty.
      resume = 0;
      continue;
    }
    if (above.empty()) break;

    // This folder is empty: back up one level and remove it there.
    Above up = std::move(above.back());
    above.pop_back();
    Fd parent(::openat(dir.get(), "..", kDirFlags));
    struct stat parent_st {};
    if (parent.get() < 0 || ::fstat(parent.get(), &parent_st) != 0) return failed(root, "open");
    if (parent_st.st_dev != up.dev || parent_st.st_ino != up.ino) {
      return std::unexpected(
          fmt::format("{}: the tree was moved while it was removed", root.string()));
    }
    dir = std::move(parent);
    resume = up.resume;
    if (::unlinkat(dir.get(), up.child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return failed(root, "rmdir");
    }
  }
  if (::rmdir(root.c_str()) != 0 && errno != ENOENT) return failed(root, "rmdir");
  return {};
}

}  // namespace quonvel::base
