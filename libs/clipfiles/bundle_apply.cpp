/*
 * Unpacks a received clipboard file bundle and hands its top-level items to the clipboard.
 * ArchiveWriter collects incoming chunks in a 256 KiB buffer and writes them to the archive file.
 * apply_clip_bundle flushes and closes that writer, then either reuses a finished extraction under
 * the same key or calls extract_clip_bundle. Extraction reads the header and every file's bytes
 * through one ArchiveReader, so parsing and copying share one read position and contents must
 * follow the header in entry order. Every folder and file is opened relative to a directory
 * descriptor with links refused, and the item list is deduplicated before it reaches the
 * clipboard.
 */
#include "clipfiles/bundle_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/paths.h"
#include "base/remove_tree.h"
#include "clipfiles/work_folder.h"
#include "protocol/clip_bundle.h"

namespace quonvel::clipfiles {
namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on destruction; -1 means none. Move assignment swaps, so the
// descriptor held before is closed when the moved-from object is destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Loops because write may accept fewer bytes than asked. EINTR retries; any other error returns
// false with an unknown part already written. A len of 0 returns true at once.
bool write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// The archive read through one 256 KiB buffer.
class ArchiveReader final : public protocol::BundleByteReader {
 public:
  explicit ArchiveReader(int fd) : fd_(fd), buffer_(BUNDLE_IO_BUFFER) {}

  bool read_exact(std::uint8_t* out, std::size_t len) override {
    while (len > 0) {
      // The buffer is refilled only when more bytes are needed; end of file or a read error fails
      // the whole call, even if part of `out` was already filled.
      if (pos_ == end_ && !refill()) return false;
      std::size_t n = std::min(len, end_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, n);
      pos_ += n, out += n, len -= n;
    }
    return true;
  }

  // Copies exactly `len` bytes to `out_fd`.
  bool copy_to(int out_fd, std::uint64_t len) {
    while (len > 0) {
      if (pos_ == end_ && !refill()) return false;
      // The min is taken in 64 bits before narrowing, so an entry longer than size_t can hold
      // still copies in buffer-sized steps. Example: a 10-byte entry with one byte left in the
      // archive copies that byte, then refill hits end of file and the call returns false.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, end_ - pos_));
      if (!write_all(out_fd, buffer_.data() + pos_, n)) return false;
      pos_ += n, len -= n;
    }
    return true;
  }

 private:
  // Replaces the whole buffer; it is only called once pos_ has reached end_, so no unread byte is
  // lost. A read of 0 (end of file) counts as failure.
  bool refill() {
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pos_ = 0, end_ = static_cast<std::size_t>(n);
    return true;
  }
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};

// Opens (creating when missing) the folder `name` inside `parent`, never through a link.
Fd open_child_dir(int parent, std::string_view name) {
  const std::string n(name);
  // EEXIST is accepted so an existing folder is reused; openat then refuses the name if it is a
  // link or not a folder, since O_NOFOLLOW and O_DIRECTORY both apply.
  if (::mkdirat(parent, n.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  return Fd(::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens (creating what is missing) the folder at the '/'-separated `path` below `root`.
Fd open_dir_path(int root, std::string_view path) {
  Fd dir;
  int at = root;
  // Walks one component at a time. The child is opened through `at` before the move-assignment
  // lets the previous folder close, so at most two descriptors are open. Example: "a/s" opens a
  // under root, then s under a, closing a once s is open, and returns s; a failed component
  // returns the empty Fd at once.
  while (true) {
    std::size_t slash = path.find('/');
    dir = open_child_dir(at, path.substr(0, slash));
    if (!dir || slash == std::string_view::npos) return dir;
    at = dir.get();
    path.remove_prefix(slash + 1);
  }
}

// `names` without repeats, each where it first occurs. One open-addressed table of indices,
// with no allocation per name as a set of names would make; a bundle can hold a million
// top-level items.
std::vector<std::string_view> first_occurrences(const std::vector<std::string_view>& names) {
  // The table size is a power of two at least twice the name count, so it is at most half full and
  // linear probing always reaches a free slot. Example: 20 names give mask 15, then 31, then 63:
  // 64 slots. Slots hold indices into `out`, so a hit compares against the name already kept.
  constexpr std::uint32_t kFree = UINT32_MAX;
  std::size_t mask = 15;
  while (mask < names.size() * 2) mask = mask * 2 + 1;
  std::vector<std::uint32_t> slots(mask + 1, kFree);  // indices into `out`
  std::vector<std::string_view> out;
  const std::hash<std::string_view> hash;
  for (std::string_view name : names) {
    for (std::size_t s = hash(name) & mask;; s = (s + 1) & mask) {
      if (slots[s] == kFree) {
        slots[s] = static_cast<std::uint32_t>(out.size());
        out.push_back(name);
        break;
      }
      if (out[slots[s]] == name) break;
    }
  }
  return out;
}

// Zero-padded to 16 hex digits: 0x1234 gives 0000000000001234.
std::string key_hex(std::uint64_t key) { return fmt::format("{:016x}", key); }

}  // namespace

// The parent folder is made private first; the file is opened with truncation, so an archive left
// at the same path starts empty.
std::expected<std::unique_ptr<ArchiveWriter>, std::string> ArchiveWriter::create(
    const fs::path& path) {
  if (auto made = base::ensure_private_dir(path.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  auto fd = base::open_private_file(path, base::WriteMode::Truncate);
  if (!fd) return std::unexpected(fd.error());
  return std::unique_ptr<ArchiveWriter>(new ArchiveWriter(*fd));
}

// Writes what is still buffered before closing; the flush result is not seen here, so
// apply_clip_bundle calls flush() itself first.
ArchiveWriter::~ArchiveWriter() {
  flush();
  ::close(fd_);
}

bool ArchiveWriter::write(protocol::ByteView bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // Flushes only once the buffer reaches BUNDLE_IO_BUFFER; a single write larger than that is
  // appended whole and written in one flush.
  return buffer_.size() < BUNDLE_IO_BUFFER || flush();
}

bool ArchiveWriter::flush() {
  // The buffer is cleared even when the write fails, so those bytes are gone and the archive
  // cannot be used afterwards.
  bool ok = write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

std::expected<platform::PathList, std::string> extract_clip_bundle(const fs::path& archive,
                                                                   const fs::path& folder) {
  // O_NOFOLLOW refuses an archive path that is itself a link.
  Fd in(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return std::unexpected(fmt::format("archive: {}", std::strerror(errno)));
  ArchiveReader reader(in.get());
  // Errors of the header reader pass up unchanged and become the reason in apply_clip_bundle's log
  // line.
  auto entries = protocol::read_clip_bundle_header(reader);
  if (!entries) return std::unexpected(entries.error());
  // The completion marker lives beside the set's items: an item of that name would replace it
  // (and be replaced by it), and a later paste of the set would list other items.
  for (const protocol::ClipBundleEntry& entry : *entries) {
    // Compares only the first path component, so both a file of that name and anything under a
    // folder of that name are refused. This runs before the folder is created, so a refused bundle
    // leaves nothing behind.
    if (std::string_view(entry.path).substr(0, entry.path.find('/')) == kCompleteMarkerName) {
      return std::unexpected(fmt::format("reserved name {}", entry.path));
    }
  }

  if (auto made = base::ensure_private_dir(folder); !made) return std::unexpected(made.error());
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(fmt::format("folder: {}", std::strerror(errno)));

  // Entries come folder by folder, so the folder of the previous entry is kept open.
  std::string open_parent;
  Fd parent_dir;
  std::string name;
  // Each entry's top-level item, once per run of entries under the same one.
  std::vector<std::string_view> top_names;
  // Entries are handled in header order, which must also be the order of their contents in the
  // archive, since each file's bytes are read as its entry comes up.
  for (const protocol::ClipBundleEntry& entry : *entries) {
    const std::string_view path = entry.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? "" : path.substr(0, slash);
    name.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
    int dir = root.get();
    if (!parent.empty()) {
      if (!parent_dir || open_parent != parent) {
        parent_dir = open_dir_path(root.get(), parent);
        open_parent = parent;
      }
      if (!parent_dir) return std::unexpected(fmt::format("cannot create {}", entry.path));
      dir = parent_dir.get();
    }
    if (entry.is_dir) {
      struct stat st {};
      // An existing name is accepted only if it is a real folder; fstatat without following links
      // rejects a link of that name.
      if (::mkdirat(dir, name.c_str(), 0700) != 0 &&
          (errno != EEXIST || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
           !S_ISDIR(st.st_mode))) {
        return std::unexpected(fmt::format("cannot create {}", entry.path));
      }
    } else {
      // O_TRUNC makes a repeated file name keep the last contents; O_NOFOLLOW refuses a link at
      // the final name.
      Fd out(
          ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return std::unexpected(fmt::format("cannot write {}", entry.path));
      if (!reader.copy_to(out.get(), entry.size)) {
        return std::unexpected(fmt::format("archive ended inside {}", entry.path));
      }
    }
    const std::string_view top = path.substr(0, path.find('/'));
    // Only runs of the same top name merge here; repeats further apart are removed by
    // first_occurrences. The views point into *entries, which lives until return. Example: b, a,
    // a/x, c, a/y, b gives b, a, c, a, b here and b, a, c after deduplication.
    if (top_names.empty() || top_names.back() != top) top_names.push_back(top);
  }
  platform::PathList tops;
  const std::vector<std::string_view> firsts = first_occurrences(top_names);
  tops.reserve(firsts.size());
  for (std::string_view top : firsts) tops.push_back(folder / top);
  return tops;
}

std::optional<std::uint64_t> apply_clip_bundle(IncomingClipBundle transfer,
                                               std::uint64_t session_value,
                                               platform::ClipboardBackend& clipboard,
                                               std::atomic<std::uint32_t>& local_paste_count,
                                               const ClipLog& log) {
  auto say = [&log](std::string_view line) {
    if (log) log(line);
  };
  std::error_code ec;
  // The writer is flushed and destroyed before extraction so the archive holds every chunk and its
  // descriptor is closed; a failed flush removes the archive and gives up.
  if (transfer.writer) {
    bool flushed = transfer.writer->flush();
    transfer.writer.reset();
    if (!flushed) {
      say("apply: 임시 아카이브 flush 실패");
      fs::remove(transfer.archive_path, ec);
      return std::nullopt;
    }
  }
  // The key mixes the offer's hash, the generation and the session value, so the same set in
  // another session gets another folder.
  std::uint64_t key = clip_extract_key(transfer.hash, transfer.gen, session_value);

  platform::PathList items;
  // A finished extraction under this key is reused and the new archive is only deleted.
  if (auto done = list_completed_clip_dir(key)) {
    fs::remove(transfer.archive_path, ec);
    items = std::move(*done);
  } else {
    fs::path folder = clip_temp_subdir(key);
    (void)base::remove_tree(folder);
    auto extracted = extract_clip_bundle(transfer.archive_path, folder);
    fs::remove(transfer.archive_path, ec);
    // An archive with no entries also counts as a failure, and the folder is removed.
    if (!extracted || extracted->empty()) {
      say(fmt::format("apply: unpack 실패 hash={} ({})", key_hex(key),
                      extracted ? "empty" : extracted.error()));
      (void)base::remove_tree(folder);
      return std::nullopt;
    }
    (void)base::write_private_file(clip_complete_marker_path(folder), "1");
    items = std::move(*extracted);
  }

  bool set_ok = clipboard.set_file_list(items);
  std::vector<std::string> shown;
  for (const auto& p : items) shown.push_back(p.string());
  say(fmt::format("apply: unpack {}개 hash={} set_clipboard={} tops={}", items.size(), key_hex(key),
                  set_ok, shown));
  // The paste counter moves and a fingerprint is returned only when the clipboard took the list;
  // the fingerprint comes from the same paths placed on it.
  if (!set_ok) return std::nullopt;
  local_paste_count.fetch_add(1);
  return file_list_fingerprint(items);
}

}  // namespace quonvel::clipfiles
