/*
 * Serves one local folder as a remote computer's disk for the file-manager protocol. Each viewer
 * path is split into components and opened with openat2 beneath the root descriptor, with symlinks
 * refused; listing, delete, rename, move and copy then act through *at calls on those descriptors.
 * A download reserves relay quota, wraps the file in a reliable sender and is kept in downloads_;
 * pump() later sends its paced chunks, its End, or gives it up when it stalls. An upload is
 * written to a hidden temporary file through a background writer, reordered chunk by chunk, and
 * renamed into place by end_upload once complete and synced.
 */
#include "testnet/agent_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/background_writer.h"
#include "testnet/log.h"

namespace quonvel::testnet {

namespace fs = std::filesystem;
using protocol::FileMsg;

// An owned file descriptor, closed when dropped. Not file-local: an upload holds two.
class AgentFd {
 public:
  AgentFd() = default;
  explicit AgentFd(int fd) : fd_(fd) {}
  // The source is left at -1, so only one of the two objects ever closes the descriptor.
  AgentFd(AgentFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The self-check matters: without it reset() would close the very descriptor that is then taken
  // back.
  AgentFd& operator=(AgentFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~AgentFd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  // The caller becomes the owner and must close it; start_download uses this to hand the file to a
  // chunk source.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

namespace {

// pump() turns the time since a download started into a tick count by dividing by this, so one
// second is 50 ticks and kProbeAfterTicks of 50 is about one second without an Ack.
constexpr std::chrono::milliseconds kFilesTick{20};
// A download whose viewer acknowledges nothing for this long is given up (a viewer that
// refused it under its own relay cap never says so).
constexpr std::chrono::seconds kStallLimit{10};
// Chunks are produced only while the session's queue holds at most this many bytes.
constexpr std::uint64_t kQueueLimit = 98'304;
// Ticks without any Ack before a download's oldest unacknowledged chunk goes again as a probe:
// as for the viewer's uploads, a busy viewer is not taken for lost chunks.
constexpr std::uint64_t kProbeAfterTicks = 50;
// An upload's file is handed to the disk in pieces of 256 KiB as it arrives, on a thread of its
// own, and synced every 8 MiB there, as the viewer does with a download.
const base::BackgroundWriterSettings kUploadWriting{262'144, 16, 8 << 20};

// A file's chunks as an agent that cuts them differently sends them: full chunks, except chunk
// `short_index`, which holds half as much; everything after it moves up.
class ShortChunkSource final : public filexfer::ChunkSource {
 public:
  ShortChunkSource(int fd, std::uint64_t size, std::uint32_t short_index)
      : file_(fd, size), short_index_(short_index) {}

  // How many chunks that makes for `size` bytes.
  static std::uint32_t count(std::uint64_t size, std::uint32_t short_index) {
    // Simulates the cutting: each step takes the chunk's length or what is left. With size
    // 2*CHUNK_SIZE and short_index 0 the steps take half, full, then the last half, giving 3
    // chunks. A short_index past the end gives the usual count, and size 0 gives 0.
    std::uint32_t n = 0;
    for (std::uint64_t left = size; left > 0; ++n) left -= std::min(left, length(n, short_index));
    return n;
  }

  // Re-cuts the inner source's chunks: bytes left over from one inner chunk stay in pending_ and
  // start the next outgoing chunk, so every chunk after the short one is shifted by half a chunk.
  filexfer::ChunkResult next() override {
    const std::uint64_t want = length(index_++, short_index_);
    filexfer::Bytes out;
    while (out.size() < want) {
      if (pending_.empty()) {
        auto got = file_.next();
        // A failed read or the inner source's end is passed on as it is.
        if (!got || !*got) return got;
        pending_ = std::move(**got);
      }
      const std::size_t take = std::min<std::size_t>(want - out.size(), pending_.size());
      out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
      // Stops at the file's end, so the final, shorter chunk is returned instead of asking the
      // exhausted source again.
      if (file_.remaining() == 0 && pending_.empty()) break;
    }
    // An empty optional tells the sender there are no more chunks.
    if (out.empty()) return std::optional<filexfer::Bytes>();
    return out;
  }

 private:
  static std::uint64_t length(std::uint32_t index, std::uint32_t short_index) {
    return index == short_index ? filexfer::CHUNK_SIZE / 2 : filexfer::CHUNK_SIZE;
  }

  filexfer::FileChunkSource file_;
  std::uint32_t short_index_;
  std::uint32_t index_ = 0;
  filexfer::Bytes pending_;
};

using Components = std::vector<std::string>;
template <typename T>
using Result = std::expected<T, std::string>;

// openat2 reports EXDEV when RESOLVE_BENEATH stops a path leaving the root and ELOOP when
// RESOLVE_NO_SYMLINKS meets a link, so those two get readable texts.
std::string reason(int err) {
  if (err == EXDEV) return "outside the shared folder";
  if (err == ELOOP) return "links are not followed";
  return std::strerror(err);
}

std::string fail_text(const std::string& path, int err) {
  return fmt::format("{}: {}", path, reason(err));
}

// Joins the first `count` components with '/'; {"a","b","c"} with count 2 gives "a/b". Zero
// components give ".", which opens the directory itself.
std::string join(const Components& comps, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += '/';
    out += comps[i];
  }
  return out.empty() ? "." : out;
}

// Opens `relative` under `root` with openat2: RESOLVE_BENEATH refuses absolute paths and ".." that
// climb out, RESOLVE_NO_SYMLINKS refuses a link in any component, and RESOLVE_NO_MAGICLINKS
// refuses /proc-style links. `mode` only matters with O_CREAT.
Result<AgentFd> open_beneath(int root, const std::string& relative, std::uint64_t flags,
                             std::uint64_t mode = 0) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // openat2 is called through syscall(), which returns -1 and sets errno on failure.
  long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd < 0) return std::unexpected(reason(errno));
  return AgentFd(static_cast<int>(fd));
}

// A single entry name: empty, ".", "..", and anything holding '/' or '\\' are refused, so a name
// can never carry a path in either style.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

struct DirEntry {
  std::string name;
  struct stat st {};
};

Result<std::vector<DirEntry>> read_dir(int dir_fd) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a fresh descriptor
  // for "." is opened and the caller's dir_fd stays open.
  int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::unexpected(reason(errno));
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return std::unexpected(reason(errno));
  }
  std::vector<DirEntry> out;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    // Entries are stat'ed without following links, so a link is reported as a link; an entry gone
    // between readdir and fstatat is skipped.
    if (::fstatat(dir_fd, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

// Removes depth-first: a directory's entries, then the directory. Links are removed themselves,
// never their targets. The first failure stops the walk and leaves what was not yet removed.
Result<void> remove_tree(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(reason(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW makes the open fail if the name was replaced by a link after the fstatat.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(reason(errno));
    AgentFd dir(fd);
    auto entries = read_dir(dir.get());
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries) {
      if (auto r = remove_tree(dir.get(), e.name); !r) return r;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
      return std::unexpected(reason(errno));
    }
    return {};
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0) return std::unexpected(reason(errno));
  return {};
}

// Copies recursively: directories are created 0755 or reused when they exist, so a copy onto an
// existing folder merges into it; regular files are truncated and rewritten 0644. The first
// failure stops the copy partway.
Result<void> copy_tree(int src_parent, const std::string& src, int dst_parent,
                       const std::string& dst) {
  struct stat st {};
  if (::fstatat(src_parent, src.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(reason(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    int sfd = ::openat(src_parent, src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sfd < 0) return std::unexpected(reason(errno));
    AgentFd from(sfd);
    auto entries = read_dir(from.get());  // read before the copy can appear inside it
    if (!entries) return std::unexpected(entries.error());
    // EEXIST is accepted to merge into an existing directory; if the name is a file or a link, the
    // O_DIRECTORY|O_NOFOLLOW open below fails instead.
    if (::mkdirat(dst_parent, dst.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(reason(errno));
    }
    int dfd = ::openat(dst_parent, dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return std::unexpected(reason(errno));
    AgentFd to(dfd);
    for (const auto& e : *entries) {
      if (auto r = copy_tree(from.get(), e.name, to.get(), e.name); !r) return r;
    }
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {};  // links and devices are not copied
  int sfd = ::openat(src_parent, src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (sfd < 0) return std::unexpected(reason(errno));
  AgentFd from(sfd);
  int dfd = ::openat(dst_parent, dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     0644);
  if (dfd < 0) return std::unexpected(reason(errno));
  AgentFd to(dfd);
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(from.get(), buf.data(), buf.size());
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(reason(errno));
    if (n == 0) return {};
    // write may take fewer bytes than asked, so the loop continues from `done` until the whole
    // block is written.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(reason(errno));
      done += w;
    }
  }
}

// Indexed by KnownFolderKind's value. Entry 0 is the user folder itself, and the six names are its
// known folders.
const char* kKnownNames[] = {"",         "Desktop", "Documents", "Downloads",
                             "Pictures", "Music",   "Videos"};

}  // namespace

// One upload in progress: where its temporary file lives, the writer feeding it, and the counts
// that end_upload checks.
struct AgentFileService::Upload {
  // The folder holding both the temporary and the final name, so the closing renameat stays within
  // one directory.
  AgentFd parent;
  std::string name;
  std::string temp;
  AgentFd file;
  // Writes the file on a thread of its own, so the service keeps acknowledging while the disk
  // works; declared after `file`, which it writes, so that it ends first.
  std::unique_ptr<base::BackgroundWriter> out;
  filexfer::ReorderBuffer reorder;
  std::uint64_t size = 0;
  // Bytes handed to the writer in order; chunks still waiting behind a gap are not counted.
  std::uint64_t received = 0;
  // The relay quota taken for this upload.
  std::uint64_t reserved = 0;
};

// create_directories does nothing for folders that already exist, so this may run on a prepared
// root; the empty entry is skipped because the loop's first call already made it.
void prepare_agent_files(const fs::path& root) {
  fs::create_directories(root / kAgentUserFolder);
  for (const char* name : kKnownNames) {
    if (*name != '\0') fs::create_directories(root / kAgentUserFolder / name);
  }
}

// Each std::ofstream temporary is closed at the end of its statement, and existing files are
// truncated and rewritten; empty.bin is left with zero bytes.
void make_sample_agent_files(const fs::path& root) {
  prepare_agent_files(root);
  fs::path user = root / kAgentUserFolder;
  std::ofstream(user / "Documents" / "readme.txt") << "Quonvel test agent\n";
  std::ofstream(user / "Documents" / "notes.txt") << "notes\n";
  fs::create_directories(user / "Documents" / "reports");
  std::ofstream(user / "Documents" / "reports" / "q1.csv") << "a,b\n1,2\n";
  std::ofstream(user / "Pictures" / "empty.bin");
}

AgentFileService::AgentFileService(AgentFileSettings settings, protocol::AppMessageSink& sink,
                                   std::shared_ptr<protocol::RelayQuota> quota, std::string name,
                                   const base::Clock& clock)
    : settings_(std::move(settings)),
      sink_(sink),
      quota_(std::move(quota)),
      name_(std::move(name)),
      clock_(clock) {
  // Opened once; every later path is resolved relative to this descriptor.
  root_fd_ = ::open(settings_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) {
    throw std::runtime_error(fmt::format("{}: {}", settings_.root.string(), reason(errno)));
  }
}

AgentFileService::~AgentFileService() {
  // Removes the temporary files of uploads that never ended.
  for (auto& [id, up] : uploads_) ::unlinkat(up->parent.get(), up->temp.c_str(), 0);
  if (root_fd_ >= 0) ::close(root_fd_);
}

void AgentFileService::reply(std::uint32_t id, FileMsg::Body body) {
  protocol::send_file_msg(sink_, FileMsg{id, std::move(body)});
}

// Errors are logged as well as answered, so a test can see them in the agent's log.
void AgentFileService::error(std::uint32_t id, const std::string& text) {
  log("agent {}: file error \"{}\"", name_, text);
  reply(id, FileMsg::Error{text});
}

namespace {

// The remote path's components beneath the served folder; empty components and "." dropped,
// ".." kept for the kernel to judge.
Result<Components> split_remote(const std::string& path, AgentPathStyle style) {
  std::string rest;
  if (style == AgentPathStyle::Windows) {
    // Only drive C, in either case, is accepted. The rest has its backslashes turned into slashes,
    // so "C:\Users\tester" becomes {"Users","tester"}; "C:" alone gives no components, which is
    // the served folder itself.
    if (path.size() < 2 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':') {
      return std::unexpected(fmt::format("{}: no such drive", path));
    }
    rest = path.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
  } else {
    if (path.empty() || path[0] != '/')
      return std::unexpected(fmt::format("{}: not absolute", path));
    rest = path;
  }
  Components comps;
  std::size_t start = 0;
  // `<=` lets the text after the last slash be read. Empty parts from "//" or a trailing slash are
  // dropped, so "/a//b/./" gives {"a","b"}.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") comps.push_back(part);
    start = end + 1;
  }
  return comps;
}

}  // namespace

void AgentFileService::list_dir(std::uint32_t id, const std::string& path) {
  // Failures go through answer_listing like the rows, so a listing delay holds errors too.
  auto fail = [&](const std::string& text) {
    log("agent {}: file error \"{}\"", name_, text);
    answer_listing(id, FileMsg::Error{text});
  };
  auto comps = split_remote(path, settings_.style);
  if (!comps) return fail(comps.error());
  auto dir = open_beneath(root_fd_, join(*comps, comps->size()), O_RDONLY | O_DIRECTORY);
  if (!dir) return fail(fmt::format("{}: {}", path, dir.error()));
  auto entries = read_dir(dir->get());
  if (!entries) return fail(fmt::format("{}: {}", path, entries.error()));
  std::vector<protocol::ListingEntry> rows;
  for (const auto& e : *entries) {
    bool is_dir = S_ISDIR(e.st.st_mode);
    // Folders are given size 0, and an mtime before the epoch is shown as 0.
    rows.push_back({e.name, is_dir ? 0 : static_cast<std::uint64_t>(e.st.st_size),
                    e.st.st_mtime > 0 ? static_cast<std::uint64_t>(e.st.st_mtime) : 0, is_dir});
  }
  // Folders come first, then names in byte order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  answer_listing(id, FileMsg::DirListing{std::move(rows)});
}

void AgentFileService::start_download(std::uint32_t id, const std::string& path) {
  auto comps = split_remote(path, settings_.style);
  if (!comps) return error(id, comps.error());
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Such a file then fails the
  // S_ISREG check, and for a regular file the flag is cleared again below before reading.
  auto file = open_beneath(root_fd_, join(*comps, comps->size()), O_RDONLY | O_NONBLOCK);
  if (!file) return error(id, fmt::format("{}: {}", path, file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return error(id, fmt::format("{}: not a file", path));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // The quota is reserved before StreamBegin is sent, so a refused download gets only the Error,
  // and that Error starts with the relay cap prefix.
  auto reserved = protocol::reserve_relay_quota(*quota_, size);
  if (!reserved) {
    log("agent {}: download {} refused under the relay cap", name_, path);
    return error(id, std::string(protocol::kRelayCapPrefix) +
                         protocol::relay_quota_message(size, reserved.error().used));
  }
  int flags = ::fcntl(file->get(), F_GETFL);
  ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK);
  // An announced size set by a switch changes only StreamBegin; the sender still cuts the file's
  // real size.
  if (stream_size_) log("agent {}: download {} announced as {} bytes", name_, path, *stream_size_);
  reply(id, FileMsg::StreamBegin{stream_size_.value_or(size)});
  Download d;
  if (short_chunk_) {
    log("agent {}: download {} cuts chunk {} short", name_, path, *short_chunk_);
    d.sender = filexfer::new_reliable_sender(
        id, std::make_unique<ShortChunkSource>(file->release(), size, *short_chunk_),
        ShortChunkSource::count(size, *short_chunk_));
  } else {
    d.sender = filexfer::new_reliable_sender(
        id, std::make_unique<filexfer::FileChunkSource>(file->release(), size),
        filexfer::chunk_count(size));
  }
  // With a link pace the download is paced on it. Otherwise it is paced on the session's queued
  // bytes, allowed up to kQueueLimit plus a quarter chunk of slack.
  if (pace_) {
    d.pacer = filexfer::link_pacer(pace_, filexfer::CHUNK_SIZE);
  } else {
    d.pacer.queued = queued_;
    d.pacer.limit = kQueueLimit;
    d.pacer.slack = filexfer::CHUNK_SIZE / 4;
  }
  d.pacer.probe_after = kProbeAfterTicks;
  // `started` sets the tick count in pump(); `last_progress` is what the stall limit is measured
  // from until the first Ack.
  d.started = d.last_progress = clock_.steady_now();
  d.reserved = *reserved;
  downloads_.insert_or_assign(id, std::move(d));
}

void AgentFileService::begin_upload(std::uint32_t id, const std::string& path, std::uint64_t size) {
  auto comps = split_remote(path, settings_.style);
  if (!comps) return error(id, comps.error());
  // The last component must be a plain name; a path naming the served folder itself gets an error.
  if (comps->empty() || !plain_name(comps->back())) {
    return error(id, fmt::format("{}: not a file name", path));
  }
  // Missing parents are made, one level at a time, never through a link.
  auto dir = open_beneath(root_fd_, ".", O_RDONLY | O_DIRECTORY);
  if (!dir) return error(id, fmt::format("{}: {}", path, dir.error()));
  for (std::size_t i = 0; i + 1 < comps->size(); ++i) {
    const std::string& part = (*comps)[i];
    // Unlike listing, every parent is checked, so ".." is refused here instead of being left to
    // the kernel.
    if (!plain_name(part)) return error(id, fmt::format("{}: outside the shared folder", path));
    if (::mkdirat(dir->get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
      return error(id, fail_text(path, errno));
    }
    auto next = open_beneath(dir->get(), part, O_RDONLY | O_DIRECTORY);
    if (!next) return error(id, fmt::format("{}: {}", path, next.error()));
    dir = std::move(next);
  }
  // The quota is reserved only after the folders exist, and it is given back below if the
  // temporary file cannot be created.
  auto reserved = protocol::reserve_relay_quota(*quota_, size);
  if (!reserved) {
    return error(id, std::string(protocol::kRelayCapPrefix) +
                         protocol::relay_quota_message(size, reserved.error().used));
  }
  auto up = std::make_unique<Upload>();
  up->name = comps->back();
  // A hidden name holding the target and the id: uploading b.txt as id 7 writes ".b.txt.7.upload"
  // beside where b.txt will go.
  up->temp = fmt::format(".{}.{}.upload", up->name, id);
  int fd = ::openat(dir->get(), up->temp.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    protocol::release_relay_quota(*quota_, *reserved);
    return error(id, fail_text(path, errno));
  }
  up->parent = std::move(*dir);
  up->file = AgentFd(fd);
  // The writer gets the raw descriptor while `file` keeps owning it; the declaration order in
  // Upload makes the writer end first.
  up->out = std::make_unique<base::BackgroundWriter>(fd, kUploadWriting);
  up->size = size;
  up->reserved = *reserved;
  // The reorder buffer is told how many chunks the announced size makes, so it can reject sequence
  // numbers past the end.
  up->reorder.expected_total = filexfer::chunk_count(size);
  if (auto old = uploads_.find(id); old != uploads_.end()) {
    ::unlinkat(old->second->parent.get(), old->second->temp.c_str(), 0);
  }
  uploads_.insert_or_assign(id, std::move(up));
}

void AgentFileService::upload_chunk(std::uint32_t id, std::uint32_t seq, filexfer::Bytes data) {
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return;
  Upload& up = *it->second;
  // Widened before multiplying, so a large seq cannot overflow 32 bits.
  std::uint64_t start = std::uint64_t{seq} * filexfer::CHUNK_SIZE;
  // The chunk must start inside the file and hold no more than the bytes left there. With size
  // CHUNK_SIZE+10, seq 1 may carry at most 10 bytes and seq 2 is dropped. Dropped chunks get no
  // Ack, so the viewer sends them again.
  if (start >= up.size || data.size() > std::min(filexfer::CHUNK_SIZE, up.size - start)) return;
  auto outcome = filexfer::insert_chunk(up.reorder, seq, std::move(data));
  if (outcome == filexfer::InsertOutcome::OutOfRange ||
      outcome == filexfer::InsertOutcome::TooLong) {
    return;
  }
  // Every other outcome is acknowledged, so an Ack that was lost before can be repaired by the
  // resent chunk.
  reply(id, FileMsg::Ack{seq});
  // Only the run of chunks now contiguous from the front is written; later chunks wait in the
  // buffer.
  for (const auto& block : filexfer::drain_in_order(up.reorder)) {
    if (auto r = up.out->append(block); !r) {
      ::unlinkat(up.parent.get(), up.temp.c_str(), 0);
      uploads_.erase(it);
      return error(id, fmt::format("write failed: {}", reason(r.error())));
    }
    up.received += block.size();
  }
}

// The entry is taken out first, so every path below, success or failure, ends the upload.
void AgentFileService::end_upload(std::uint32_t id) {
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return;
  std::unique_ptr<Upload> up = std::move(it->second);
  uploads_.erase(it);
  std::optional<std::string> failure;
  // `received` counts only in-order bytes, so a chunk missing in the middle shows up here as an
  // incomplete upload.
  if (up->received != up->size) {
    failure = fmt::format("incomplete upload ({}/{})", up->received, up->size);
  } else if (auto drained = up->out->drain(); !drained) {
    failure = fmt::format("write failed: {}", reason(drained.error()));
  } else if (::fsync(up->file.get()) != 0) {
    failure = reason(errno);
  }
  // The writer is destroyed before the descriptor it writes, and both are gone before the rename.
  up->out.reset();
  up->file.reset();
  // renameat replaces an existing file of the same name in one step.
  if (!failure &&
      ::renameat(up->parent.get(), up->temp.c_str(), up->parent.get(), up->name.c_str()) != 0) {
    failure = reason(errno);
  }
  if (failure) {
    ::unlinkat(up->parent.get(), up->temp.c_str(), 0);
    return error(id, *failure);
  }
  reply(id, FileMsg::Done{});
}

std::string AgentFileService::known_folder(protocol::KnownFolderKind kind) const {
  auto index = static_cast<std::size_t>(kind);
  // A kind past the table, a missing folder, or a folder reached through a link each give "".
  if (index >= std::size(kKnownNames)) return "";
  std::string relative = kAgentUserFolder;
  if (index > 0) relative += std::string("/") + kKnownNames[index];
  if (!open_beneath(root_fd_, relative, O_RDONLY | O_DIRECTORY)) return "";
  // Documents (index 2) gives "/Users/tester/Documents" with POSIX paths and
  // "C:\Users\tester\Documents" with Windows paths.
  if (settings_.style == AgentPathStyle::Posix) return "/" + relative;
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return "C:\\" + relative;
}

void AgentFileService::handle(const FileMsg& msg) {
  log_request(msg);
  const std::uint32_t id = msg.id;
  const AgentPathStyle style = settings_.style;
  // The parent folder and the last name of a path that names an entry (not the root itself).
  auto parent_of = [&](const std::string& path) -> Result<std::pair<AgentFd, std::string>> {
    auto comps = split_remote(path, style);
    if (!comps) return std::unexpected(comps.error());
    if (comps->empty() || !plain_name(comps->back())) {
      return std::unexpected(fmt::format("{}: not an entry of the shared folder", path));
    }
    auto dir = open_beneath(root_fd_, join(*comps, comps->size() - 1), O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(fmt::format("{}: {}", path, dir.error()));
    return std::pair<AgentFd, std::string>(std::move(*dir), comps->back());
  };
  auto done_or_error = [&](const Result<void>& r, const std::string& path) {
    if (r) return reply(id, FileMsg::Done{});
    error(id, fmt::format("{}: {}", path, r.error()));
  };

  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, FileMsg::ListDrives>) {
          // A single drive: the served folder's root in the chosen path style.
          reply(id, FileMsg::Drives{{style == AgentPathStyle::Posix ? "/" : "C:\\"}});
        } else if constexpr (std::is_same_v<T, FileMsg::ListDir>) {
          list_dir(id, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::Download>) {
          // Every download asked for is logged, so a test can tell one that should never have
          // been asked for.
          log("agent {}: download asked path=\"{}\"", name_, body.path);
          start_download(id, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::UploadBegin>) {
          begin_upload(id, body.path, body.size);
        } else if constexpr (std::is_same_v<T, FileMsg::StreamBegin>) {
          // A StreamBegin for an upload must repeat its announced size; otherwise the upload is
          // dropped. A matching size, or an unknown id, is ignored.
          auto it = uploads_.find(id);
          if (it != uploads_.end() && it->second->size != body.size) {
            ::unlinkat(it->second->parent.get(), it->second->temp.c_str(), 0);
            uploads_.erase(it);
            error(id, "stream size differs from the upload's");
          }
        } else if constexpr (std::is_same_v<T, FileMsg::Chunk>) {
          upload_chunk(id, body.seq, body.data);
        } else if constexpr (std::is_same_v<T, FileMsg::End>) {
          end_upload(id);
        } else if constexpr (std::is_same_v<T, FileMsg::Ack>) {
          if (auto it = downloads_.find(id); it != downloads_.end()) {
            filexfer::ack_chunk(it->second.sender, body.seq);
            // Each Ack restarts the stall limit for that download.
            it->second.last_progress = clock_.steady_now();
          }
        } else if constexpr (std::is_same_v<T, FileMsg::Delete>) {
          auto entry = parent_of(body.path);
          if (!entry) return error(id, entry.error());
          done_or_error(remove_tree(entry->first.get(), entry->second), body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::Rename>) {
          auto entry = parent_of(body.path);
          if (!entry) return error(id, entry.error());
          // The entry is renamed within its own folder, so the new name may not be a path.
          if (!plain_name(body.new_name)) {
            return error(id, fmt::format("{}: not a file name", body.new_name));
          }
          Result<void> r;
          if (::renameat(entry->first.get(), entry->second.c_str(), entry->first.get(),
                         body.new_name.c_str()) != 0) {
            r = std::unexpected(reason(errno));
          }
          done_or_error(r, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::NewFolder>) {
          auto entry = parent_of(body.path);
          if (!entry) return error(id, entry.error());
          Result<void> r;
          // A directory that already exists counts as done; a file or link of that name is
          // reported with EEXIST's text.
          if (::mkdirat(entry->first.get(), entry->second.c_str(), 0755) != 0) {
            int err = errno;
            struct stat st {};
            bool is_dir = err == EEXIST &&
                          ::fstatat(entry->first.get(), entry->second.c_str(), &st,
                                    AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(st.st_mode);
            if (!is_dir) r = std::unexpected(reason(err));
          }
          done_or_error(r, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::Move> || std::is_same_v<T, FileMsg::Copy>) {
          auto src = parent_of(body.src);
          if (!src) return error(id, src.error());
          auto dst = parent_of(body.dst);
          if (!dst) return error(id, dst.error());
          // parent_of has already split both paths without error, so these results hold values.
          auto a = split_remote(body.src, style);
          auto b = split_remote(body.dst, style);
          // Components are compared, not text: copying C:\a into C:\a\b is refused, but C:\ab is
          // not taken for being inside C:\a.
          if (b->size() > a->size() && std::equal(a->begin(), a->end(), b->begin())) {
            return error(id, fmt::format("{}: inside the source", body.dst));
          }
          Result<void> r;
          if constexpr (std::is_same_v<T, FileMsg::Move>) {
            if (::renameat(src->first.get(), src->second.c_str(), dst->first.get(),
                           dst->second.c_str()) != 0) {
              r = std::unexpected(reason(errno));
            }
          } else {
            r = copy_tree(src->first.get(), src->second, dst->first.get(), dst->second);
          }
          // Failures are reported under the source path.
          done_or_error(r, body.src);
        } else if constexpr (std::is_same_v<T, FileMsg::GetKnownFolder>) {
          reply(id, FileMsg::KnownFolderPath{body.kind, known_folder(body.kind)});
        } else if constexpr (std::is_same_v<T, FileMsg::OpenFolder>) {
          // Only checks that the folder opens beneath the root and logs it; nothing else is done.
          auto comps = split_remote(body.path, style);
          if (!comps) return error(id, comps.error());
          auto dir = open_beneath(root_fd_, join(*comps, comps->size()), O_RDONLY | O_DIRECTORY);
          if (!dir) return error(id, fmt::format("{}: {}", body.path, dir.error()));
          log("agent {}: open folder {}", name_, body.path);
          reply(id, FileMsg::Done{});
        }
        // Replies only an agent sends (listings, Done, Error …) are ignored.
      },
      msg.body);
}

// switch_command is tried first. "!files short-chunk 3" cuts chunk 3; "off" turns cutting off;
// text that is not entirely digits, such as "3x", is no command and gives false.
bool AgentFileService::command(std::string_view chat_text) {
  constexpr std::string_view kShort = "!files short-chunk ";
  if (switch_command(chat_text)) return true;
  if (!chat_text.starts_with(kShort)) return false;
  const std::string_view arg = chat_text.substr(kShort.size());
  std::uint32_t index = 0;
  if (arg == "off") {
    cut_short_chunk(std::nullopt);
  } else if (auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), index);
             ec == std::errc() && end == arg.data() + arg.size()) {
    // Only downloads started afterwards are affected, since start_download reads short_chunk_ when
    // it builds the sender.
    cut_short_chunk(index);
  } else {
    return false;
  }
  log("agent {}: downloads cut {}", name_,
      short_chunk_ ? fmt::format("chunk {} short", *short_chunk_) : std::string("as usual"));
  return true;
}

void AgentFileService::pump() {
  // Held listing answers go out first, whether or not any downloads are running.
  send_held_answers();
  auto now = clock_.steady_now();
  for (auto it = downloads_.begin(); it != downloads_.end();) {
    std::uint32_t id = it->first;
    Download& d = it->second;
    if (d.sender.complete()) {
      reply(id, FileMsg::End{});
      it = downloads_.erase(it);
      continue;
    }
    if (now - d.last_progress > kStallLimit) {
      log("agent {}: download {} abandoned: nothing acknowledged for {} s", name_, id,
          kStallLimit.count());
      // Only the unacknowledged share of the reservation is given back: with 1000 bytes reserved
      // and 3 of 4 chunks acknowledged, 750 count as sent and 250 are released.
      float fraction =
          static_cast<float>(d.sender.acked) / static_cast<float>(d.sender.total_chunks);
      auto sent = static_cast<std::uint64_t>(static_cast<float>(d.reserved) * fraction);
      protocol::release_relay_quota(*quota_, d.reserved > sent ? d.reserved - sent : 0);
      it = downloads_.erase(it);
      continue;
    }
    // As the viewer paces its uploads: nothing while the queue is full, and a resend only for a
    // chunk shown lost, not for an Ack that is merely late.
    auto tick = static_cast<std::uint64_t>((now - d.started) / kFilesTick);
    for (auto& [seq, bytes] : filexfer::paced_chunks(d.sender, d.pacer, tick)) {
      reply(id, FileMsg::Chunk{seq, std::move(bytes)});
    }
    // A sender that has failed ends its download with an Error, after any chunks due in this tick
    // have been sent.
    if (d.sender.failure) {
      error(id, *d.sender.failure);
      it = downloads_.erase(it);
      continue;
    }
    ++it;
  }
}

}  // namespace quonvel::testnet
