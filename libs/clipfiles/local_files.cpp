/*
 * Lists, copies, deletes, renames, creates and moves items on the local file system for the file
 * manager's local pane. Paths arrive as text and pass through absolute_path before any system
 * call. Listing and copy_local_tree report failures as ClipfilesError, while the pane operations
 * turn failures into Korean notice strings with a prefix. copy_local_tree refuses to copy onto src
 * or into src's own subtree, then hands off to the recursive copy_tree. move_local_item uses that
 * copy only when rename reports EXDEV. The only shared state is an atomic counter that names
 * temporary links.
 */
#include "clipfiles/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <numeric>

#include "platform/local_drives.h"

namespace quonvel::clipfiles {
namespace fs = std::filesystem;

namespace {

// errno has to be read straight after the failing call. It is wrapped in generic_category so that
// message() gives the system text, such as "No such file or directory".
std::error_code errno_code() { return {errno, std::generic_category()}; }

std::string to_utf8_replaced(std::string_view bytes) {
  // ICU's fromUTF8 puts U+FFFD in place of ill-formed sequences, so a raw file name made of any
  // bytes comes back as valid UTF-8.
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Two stat results name the same object when both device and inode match, which catches hard links
// and symlinks that a path comparison would miss.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::expected<fs::path, std::string> absolute_path(std::string_view text) {
  // Only a leading '/' is checked. The text is not normalized or checked for existence, so
  // "/a/../b" passes through unchanged.
  if (text.empty() || text.front() != '/') {
    return std::unexpected(std::string("절대 경로가 아님: ") + std::string(text));
  }
  return fs::path(std::string(text));
}

std::string listing_key(std::string_view name) {
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  // The root locale keeps language-specific rules out of the key. Full case mapping can change the
  // length of a string: "İ" becomes "i" followed by a combining dot (U+0307).
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool listing_order(const ListingEntry& a, const ListingEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  // Both keys are recomputed on every call. Because UTF-8 is compared byte by byte, "é" (0xC3
  // 0xA9) sorts after every ASCII letter.
  return listing_key(a.name) < listing_key(b.name);  // std::string compares bytes unsigned
}

void sort_listing(std::vector<ListingEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  // Each key is computed once per entry, so a sort of n entries makes n ICU conversions instead of
  // one pair of conversions per comparison.
  for (const auto& e : entries) keys.push_back(listing_key(e.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices keeps keys[i] lined up with entries[i]. stable_sort leaves entries with equal
  // keys, such as "apple" and "Apple", in the order readdir gave them.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    if (entries[i].is_dir != entries[j].is_dir) return entries[i].is_dir;
    return keys[i] < keys[j];
  });
  std::vector<ListingEntry> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::expected<std::vector<ListingEntry>, ClipfilesError> list_local_dir(std::string_view path) {
  auto abs = absolute_path(path);
  if (!abs) return std::unexpected(ClipfilesError::io_text(abs.error()));
  // The folder is opened as an fd so that fstatat can look up each name relative to it without
  // building full paths. O_DIRECTORY makes a path to a non-folder fail here with ENOTDIR.
  int fd = ::open(abs->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ClipfilesError::io_error(errno_code()));
  // Once fdopendir succeeds, the DIR owns fd and closedir closes it. Only on failure does fd still
  // need its own close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // The error is captured before close, because close can overwrite errno.
    auto ec = errno_code();
    ::close(fd);
    return std::unexpected(ClipfilesError::io_error(ec));
  }
  std::vector<ListingEntry> out;
  // The loop does not tell the end of the folder apart from a readdir error; either one ends it
  // with the entries gathered so far.
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW the link itself is reported, so a link to a folder is not a
    // directory and its size is the length of its target text. An entry that vanishes between
    // readdir and fstatat is skipped.
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ListingEntry e;
    e.name = to_utf8_replaced(name);
    e.is_dir = S_ISDIR(st.st_mode);
    // A negative st_size is clamped to 0 before the unsigned cast.
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // Times at or before the epoch become 0, and the nanoseconds are dropped.
    e.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  sort_listing(out);
  return out;
}

namespace {

// The counter is shared by all threads. fetch_add gives each temporary link a distinct suffix
// within the process, and the pid in the name keeps processes apart.
std::atomic<std::uint64_t> g_link_counter{0};

std::expected<void, ClipfilesError> fail(std::error_code ec) {
  return std::unexpected(ClipfilesError::io_error(ec));
}

std::expected<void, ClipfilesError> make_parents(const fs::path& dst) {
  fs::path parent = dst.parent_path();
  // A dst made of a single relative name has an empty parent, so there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec);
  return {};
}

// The link src made again at dst (through a temporary sibling, renamed over dst).
std::expected<void, ClipfilesError> copy_link(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  // The target text is returned unresolved, so a relative target such as ".." is recreated exactly
  // as written.
  fs::path target = fs::read_symlink(src, ec);
  if (ec) return fail(ec);
  if (auto r = make_parents(dst); !r) return r;
  // The temporary is a hidden sibling in dst's folder, so the rename below stays on one file
  // system. For example, dst "/x/l" in process 42 on the first call gives "/x/.l.qvlink.42.0".
  fs::path temp =
      dst.parent_path() / ("." + dst.filename().string() + ".qvlink." + std::to_string(::getpid()) +
                           "." + std::to_string(g_link_counter.fetch_add(1)));
  if (::symlink(target.c_str(), temp.c_str()) != 0) return fail(errno_code());
  // rename replaces an existing non-folder dst in one step. On failure the temporary link is
  // removed so that none is left behind.
  if (::rename(temp.c_str(), dst.c_str()) != 0) {
    auto e = errno_code();
    ::unlink(temp.c_str());
    return fail(e);
  }
  return {};
}

std::expected<void, ClipfilesError> copy_tree(const fs::path& src, const fs::path& dst) {
  struct stat st {};
  // lstat is used so that a link is classified as a link rather than as its target.
  if (::lstat(src.c_str(), &st) != 0) return fail(errno_code());
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // stat follows the link. Only a link whose final target is a regular file is copied as
    // content. Links to folders are recreated as links, which also keeps the recursion out of
    // cycles such as "loop -> ..".
    if (::stat(src.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
      if (auto r = make_parents(dst); !r) return r;
      if (auto ec = platform::copy_file_with_progress(src, dst)) return fail(ec);
      return {};
    }
    return copy_link(src, dst);
  }
  // Anything that is neither a link nor a folder, including FIFOs and devices, goes to the file
  // copy, and the tests expect a FIFO to fail there.
  if (!S_ISDIR(st.st_mode)) {
    if (auto r = make_parents(dst); !r) return r;
    if (auto ec = platform::copy_file_with_progress(src, dst)) return fail(ec);
    return {};
  }
  struct stat existing {};
  // An existing folder at dst is merged into. Any existing non-folder, including a link because
  // lstat is used, is refused with file_exists rather than replaced.
  if (::lstat(dst.c_str(), &existing) == 0) {
    if (!S_ISDIR(existing.st_mode)) return fail(std::make_error_code(std::errc::file_exists));
  } else {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return fail(ec);
  }
  std::error_code ec;
  std::vector<fs::path> names;
  // All names are collected before recursing, so no iterator stays open during deeper copies. An
  // increment error ends the loop and is checked just after it.
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  if (ec) return fail(ec);
  // Sorting makes the copy order, and therefore the point where a failure stops it, deterministic:
  // "a.txt", then "b.pipe", then "c.txt".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // The first failure returns at once, and the items already copied are left in place.
    if (auto r = copy_tree(src / name, dst / name); !r) return r;
  }
  return {};
}

}  // namespace

std::expected<void, ClipfilesError> copy_local_tree(const fs::path& src, const fs::path& dst) {
  struct stat s {};
  // A missing src fails here, before any of the other checks.
  if (::lstat(src.c_str(), &s) != 0) return fail(errno_code());
  struct stat d {};
  // The first check does not follow links and catches dst naming the very same entry as src.
  if (::lstat(dst.c_str(), &d) == 0 && same_file(s, d)) {
    return std::unexpected(ClipfilesError::io_text("원본과 대상이 같습니다"));
  }
  struct stat sf {
  }, df{};
  // The second check follows links on both sides, catching dst being a link to src or the reverse.
  // If either stat fails, for example because dst does not exist yet, the check is skipped.
  if (::stat(src.c_str(), &sf) == 0 && ::stat(dst.c_str(), &df) == 0 && same_file(sf, df)) {
    return std::unexpected(ClipfilesError::io_text("원본과 대상이 같습니다"));
  }
  if (S_ISDIR(s.st_mode)) {
    // Any folder above dst (links in the way followed) that is src itself: dst is inside it.
    fs::path p = dst.lexically_normal();
    // For "/t/d/sub/x/y" the loop checks "/t/d/sub/x", "/t/d/sub", "/t/d", "/t" and "/", then
    // stops because "/" has no relative part. Ancestors that do not exist fail stat and are
    // skipped.
    while (p.has_relative_path()) {
      p = p.parent_path();
      struct stat a {};
      if (::stat(p.c_str(), &a) == 0 && same_file(a, s)) {
        return std::unexpected(ClipfilesError::io_text("대상이 원본 폴더 안에 있습니다"));
      }
    }
  }
  return copy_tree(src, dst);
}

namespace {

std::string with_prefix(const char* prefix, const std::string& text) {
  return std::string(prefix) + text;
}

// Removes one item without following it: a folder with its contents, anything else alone.
std::error_code remove_item(const fs::path& p) {
  struct stat st {};
  // lstat is used so that a link is unlinked on its own and its target is never reached.
  if (::lstat(p.c_str(), &st) != 0) return errno_code();
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(p, ec);  // never follows links inside
    return ec;
  }
  if (::unlink(p.c_str()) != 0) return errno_code();
  return {};
}

bool is_plain_name(std::string_view name) {
  // A backslash is rejected as well as "/". A NUL would cut the C string short, so it is rejected
  // too.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> delete_local_item(std::string_view path) {
  auto abs = absolute_path(path);
  if (!abs) return with_prefix("삭제 실패: ", abs.error());
  if (auto ec = remove_item(*abs)) return with_prefix("삭제 실패: ", ec.message());
  return std::nullopt;
}

std::optional<std::string> rename_local_item(std::string_view path, std::string_view new_name) {
  if (!is_plain_name(new_name)) return std::string("이름 변경 실패: 잘못된 이름");
  auto abs = absolute_path(path);
  if (!abs) return with_prefix("이름 변경 실패: ", abs.error());
  // Normalizing "/a/b/" leaves an empty filename, so the parent step turns it into "/a/b". The new
  // name is then placed beside "b".
  fs::path normal = abs->lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  // "/" normalizes to its own root path and has no parent to rename within.
  if (normal == normal.root_path()) return std::string("이름 변경 실패: 부모 폴더 없음");
  // For example, "/p/x.txt" with the new name "y.txt" gives the target "/p/y.txt".
  fs::path target = normal.parent_path() / std::string(new_name);
  // renameat2 with RENAME_NOREPLACE fails with EEXIST instead of replacing, and it does so in a
  // single call, so there is no window between a separate check and the rename.
  if (::syscall(SYS_renameat2, AT_FDCWD, abs->c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) != 0) {
    return with_prefix("이름 변경 실패: ", errno_code().message());
  }
  return std::nullopt;
}

std::optional<std::string> make_local_folder(std::string_view path) {
  auto abs = absolute_path(path);
  if (!abs) return with_prefix("새 폴더 실패: ", abs.error());
  // mkdir creates one level only and gives ENOENT when the parent is missing. The 0777 mode is
  // further reduced by the umask.
  if (::mkdir(abs->c_str(), 0777) != 0)
    return with_prefix("새 폴더 실패: ", errno_code().message());
  return std::nullopt;
}

std::optional<std::string> move_local_item(std::string_view from, std::string_view to) {
  auto src = absolute_path(from);
  if (!src) return with_prefix("이동 실패: ", src.error());
  auto dst = absolute_path(to);
  if (!dst) return with_prefix("이동 실패: ", dst.error());
  // On a single file system a plain rename does the whole move, and it replaces an existing
  // non-folder dst.
  if (::rename(src->c_str(), dst->c_str()) == 0) return std::nullopt;
  // Only EXDEV falls back to copying. Other errors are reported as they are, for example EINVAL
  // when moving a folder into itself.
  if (errno != EXDEV) return with_prefix("이동 실패: ", errno_code().message());
  // The source is removed only after a complete copy. If that removal fails, the copy stays at dst
  // while the error is reported.
  if (auto r = copy_local_tree(*src, *dst); !r)
    return with_prefix("이동 실패: ", r.error().message());
  if (auto ec = remove_item(*src)) return with_prefix("이동 실패: ", ec.message());
  return std::nullopt;
}

std::optional<std::string> copy_local_item(std::string_view from, std::string_view to) {
  auto src = absolute_path(from);
  if (!src) return with_prefix("복사 실패: ", src.error());
  auto dst = absolute_path(to);
  if (!dst) return with_prefix("복사 실패: ", dst.error());
  if (auto r = copy_local_tree(*src, *dst); !r)
    return with_prefix("복사 실패: ", r.error().message());
  return std::nullopt;
}

}  // namespace quonvel::clipfiles
