#include "file_client/incoming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/utf8.h"
#include "file_client/folder_listing.h"
#include "file_client/transfer_tally.h"
#include "file_client/upload_walk.h"

namespace quonvel::file_client {

using protocol::FileMsg;

namespace {

constexpr std::string_view kNoWriter = "저장 파일이 열려 있지 않습니다";

std::string errno_text(int err) { return std::strerror(err); }

std::string file_name_of(const std::string& path) {
  return base::to_valid_utf8(std::filesystem::path(path).filename().native());
}

void release_download(FileClientWorker& w, const DownloadTransfer& d) {
  protocol::release_relay_quota(*w.quota, d.reserved > d.received ? d.reserved - d.received : 0);
}

void release_upload(FileClientWorker& w, const UploadTransfer& u) {
  std::uint64_t sent = upload_bytes_sent(u);
  protocol::release_relay_quota(*w.quota, u.reserved > sent ? u.reserved - sent : 0);
}

// A download that failed here keeps its reason on the status line: the agent, whose chunks are
// no longer acknowledged, may give up with an Error of its own, which says nothing new.
void remember_failed(FileClientWorker& w, std::uint32_t id) {
  auto& ids = w.failed_downloads;
  if (ids.size() >= kFailedDownloadsKept) ids.erase(ids.begin());
  ids.push_back(id);
}

bool take_failed(FileClientWorker& w, std::uint32_t id) {
  auto& ids = w.failed_downloads;
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

bool take_quiet(QuickSendState& quick, std::uint32_t id) {
  auto& ids = quick.quiet_ids;
  auto end = std::remove(ids.begin(), ids.end(), id);
  if (end == ids.end()) return false;
  ids.erase(end, ids.end());
  return true;
}

// Free bytes of the file system that holds `folder`, when they can be learnt.
std::optional<std::uint64_t> free_bytes(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

// A download that ends before its part file exists: its reason on the status line, the bar gone.
void refuse_download(FileClientWorker& w, std::uint32_t id, std::string status) {
  remember_failed(w, id);
  w.publish([&](filexfer::FileTransferView& v) {
    tally_failure(w.tally, v, std::move(status));
    v.progress_label.reset();
  });
}

void on_stream_begin(FileClientWorker& w, std::uint32_t id, std::uint64_t size) {
  auto pending = w.pending_downloads.find(id);
  if (pending == w.pending_downloads.end()) return;
  std::string target = std::move(pending->second);
  w.pending_downloads.erase(pending);
  const std::string name = file_name_of(target);
  // A size whose chunks cannot be numbered in 32 bits is not a transfer we can take.
  if (size > static_cast<std::uint64_t>(UINT32_MAX) * filexfer::CHUNK_SIZE) {
    refuse_download(
        w, id,
        fmt::format("받지 않음: 고객 PC가 알린 크기({}바이트)는 받을 수 없습니다: {}", size, name));
    return;
  }
  // A file larger than the room left would fill the disk before failing: nothing is written.
  const std::string folder = std::filesystem::path(target).parent_path().string();
  if (auto room = free_bytes(folder); room && size > *room) {
    refuse_download(w, id,
                    fmt::format("받지 않음: 저장 공간 부족 (필요 {}바이트, 남은 공간 {}바이트): {}",
                                size, *room, name));
    return;
  }

  auto reserved = protocol::reserve_relay_quota(*w.quota, size);
  if (!reserved) {
    std::string notice = fmt::format("'{}'을(를) 받지 않았습니다. {}", name,
                                     protocol::relay_quota_message(size, reserved.error().used));
    w.publish([&](filexfer::FileTransferView& v) {
      tally_failure(w.tally, v, fmt::format("받지 않음: {} — 릴레이 전송 상한", name));
      v.notice = std::move(notice);
      v.progress_label.reset();
    });
    return;
  }
  if (auto old = w.downloads.find(id); old != w.downloads.end()) {
    release_download(w, old->second);
    w.downloads.erase(old);
  }
  DownloadTransfer d;
  d.target_path = target;
  d.part_path = part_path(target);
  d.size = size;
  d.reserved = *reserved;
  d.reorder.expected_total = filexfer::chunk_count(size);
  auto writer = PartWriter::create(d.part_path);
  if (!writer) {
    // The download cannot succeed, so it ends here with the system's reason on the status line
    // (the bar shows it at once, not the progress of a download that waits for its first chunk).
    // Its chunks are dropped unanswered, as after any failed download.
    release_download(w, d);
    refuse_download(w, id, fmt::format("저장 파일을 만들 수 없습니다: {}", writer.error()));
    return;
  }
  d.writer = std::move(*writer);
  w.downloads.emplace(id, std::move(d));
}

// Why chunk `seq` of `len` bytes cannot be part of the announced size, if it cannot: every chunk
// but the last is a full one and the last holds the rest, so a chunk numbered past the count or
// of any other length means the agent cuts the file differently.
std::optional<std::string> misfit_chunk(const DownloadTransfer& d, std::uint32_t seq,
                                        std::size_t len) {
  const std::uint64_t start = static_cast<std::uint64_t>(seq) * filexfer::CHUNK_SIZE;
  const std::uint64_t room =
      start < d.size ? std::min<std::uint64_t>(filexfer::CHUNK_SIZE, d.size - start) : 0;
  if (start < d.size && len == room) return std::nullopt;
  return fmt::format("받은 조각이 알린 크기와 맞지 않습니다 (조각 {}: {}바이트, 파일 {}바이트)",
                     seq, len, d.size);
}

void fail_download(FileClientWorker& w, std::uint32_t id, const std::string& text) {
  auto it = w.downloads.find(id);
  if (it == w.downloads.end()) return;
  release_download(w, it->second);
  abort_download(it->second);
  remember_failed(w, id);
  w.publish([&](filexfer::FileTransferView& v) {
    tally_failure(w.tally, v, fmt::format("저장 실패: {}", text));
    v.progress_label.reset();
    note_folder_changed(v.local_folders_changed, it->second);
  });
  w.downloads.erase(it);
}

void on_chunk(FileClientWorker& w, std::uint32_t id, std::uint32_t seq, filexfer::Bytes data) {
  auto it = w.downloads.find(id);
  if (it == w.downloads.end()) return;
  DownloadTransfer& d = it->second;
  // Such a chunk can never be acknowledged, so the agent would never send End and the download
  // would wait for ever: it fails at once instead.
  if (auto why = misfit_chunk(d, seq, data.size())) {
    fail_download(w, id, *why);
    return;
  }
  // A chunk too far ahead of the missing one is not held; the agent sends it again.
  auto outcome = filexfer::insert_chunk(d.reorder, seq, std::move(data));
  if (outcome == filexfer::InsertOutcome::OutOfRange || outcome == filexfer::InsertOutcome::TooLong)
    return;
  w.send_msg(id, FileMsg::Ack{seq});

  std::optional<std::string> error;
  for (auto& block : filexfer::drain_in_order(d.reorder)) {
    if (!d.writer) {
      error = std::string(kNoWriter);
      break;
    }
    if (auto r = d.writer->write(block); !r) {
      error = r.error();
      break;
    }
    d.received += block.size();
  }
  if (error) {
    fail_download(w, id, *error);
    return;
  }
  if (d.size > 0) {
    float progress = std::min(1.0f, static_cast<float>(d.received) / static_cast<float>(d.size));
    w.publish([&](filexfer::FileTransferView& v) {
      v.progress_label = "다운로드 중";
      v.progress = progress;
    });
  }
}

void on_end(FileClientWorker& w, std::uint32_t id) {
  auto it = w.downloads.find(id);
  if (it == w.downloads.end()) return;
  DownloadTransfer d = std::move(it->second);
  w.downloads.erase(it);

  std::optional<std::string> error;
  if (!d.writer) {
    error = std::string(kNoWriter);
  } else {
    auto finished = d.writer->finish();
    d.writer.reset();
    if (!finished) error = finished.error();
  }
  // A short file is never reported complete, whatever the agent believes it sent.
  if (!error && d.received != d.size) {
    error = fmt::format("받은 크기가 맞지 않습니다 ({}/{})", d.received, d.size);
  }
  // One rename replaces the target: a failure leaves whatever was there before.
  if (!error && ::rename(d.part_path.c_str(), d.target_path.c_str()) != 0) {
    error = errno_text(errno);
  }
  if (error) {
    ::unlink(d.part_path.c_str());
    release_download(w, d);
    remember_failed(w, id);
  }
  w.publish([&](filexfer::FileTransferView& v) {
    if (error) {
      tally_failure(w.tally, v, fmt::format("저장 실패: {}", *error));
    } else {
      tally_success(w.tally, v, fmt::format("다운로드 완료: {}", d.target_path));
    }
    v.progress_label.reset();
    note_folder_changed(v.local_folders_changed, d);
  });
}

void on_error(FileClientWorker& w, std::uint32_t id, const std::string& text) {
  if (take_quiet(w.quick, id) || take_failed(w, id)) return;
  if (on_listing_error(w, id, text)) return;
  bool transfer = false;
  std::string name;
  if (auto up = w.uploads.find(id); up != w.uploads.end()) {
    release_upload(w, up->second);
    name = up->second.name;
    w.uploads.erase(up);
    transfer = true;
  }
  std::optional<DownloadTransfer> aborted;
  if (auto down = w.downloads.find(id); down != w.downloads.end()) {
    release_download(w, down->second);
    abort_download(down->second);
    aborted = std::move(down->second);
    w.downloads.erase(down);
    transfer = true;
  }
  if (auto pending = w.pending_downloads.find(id); pending != w.pending_downloads.end()) {
    name = file_name_of(pending->second);
    w.pending_downloads.erase(pending);
    transfer = true;
  }
  if (aborted) name = file_name_of(aborted->target_path);
  w.publish([&](filexfer::FileTransferView& v) {
    if (aborted) note_folder_changed(v.local_folders_changed, *aborted);
    std::string status;
    if (std::string_view(text).starts_with(protocol::kRelayCapPrefix)) {
      v.notice = text.substr(protocol::kRelayCapPrefix.size());
      status = "릴레이 전송 상한으로 전송하지 않았습니다.";
    } else {
      status = fmt::format("오류: {}", text);
    }
    if (transfer) {
      tally_failure(w.tally, v, std::move(status));
      v.progress_label.reset();
    } else {
      v.status = std::move(status);
    }
  });
}

void on_done(FileClientWorker& w, std::uint32_t id) {
  if (take_quiet(w.quick, id)) return;
  const bool upload = w.uploads.erase(id) > 0;
  w.publish([&](filexfer::FileTransferView& v) {
    if (upload) {
      tally_success(w.tally, v, "완료");
    } else {
      v.status = "완료";
    }
    v.progress_label.reset();
  });
  relist_wanted(w);
}

void on_known_folder(FileClientWorker& w, std::uint32_t id, const std::string& path) {
  QuickSendState& q = w.quick;
  if (q.known_folder_request && *q.known_folder_request == id) {
    q.known_folder_request.reset();
    if (path.empty()) {
      q.waiting.clear();
      q.active = false;
      w.publish([](filexfer::FileTransferView& v) {
        v.busy = false;
        v.status = "고객 PC의 다운로드 폴더를 찾지 못해 빠른 전송을 취소했습니다.";
      });
      return;
    }
    std::string target = join_remote_path(path, "Quonvel");
    std::uint32_t folder_id = w.take_id();
    q.quiet_ids.push_back(folder_id);
    w.send_msg(folder_id, FileMsg::NewFolder{target});
    q.target = target;
    for (auto& [local, relative] : q.waiting) {
      std::string folder = relative.empty() ? target : join_remote_path(target, relative);
      w.queue.push_back(filexfer::UploadItem{std::move(local), std::move(folder)});
      ++w.queued_count;
      tally_asked(w.tally);
    }
    q.waiting.clear();
    q.active = true;
    w.publish([&](filexfer::FileTransferView& v) {
      v.quick_send_folder = target;
      v.queued_total = w.queued_count;
      v.queue_len = w.queue.size();
    });
    return;
  }
  on_pane_known_folder(w, id, path);
}

}  // namespace

std::string part_path(const std::string& target_path) {
  // The extension rule (".part" added after any extension, or as the only one) always comes
  // down to the whole name followed by ".part". A name already near the file system's limit is
  // cut first (on a whole character), so that the temporary name can be made at all.
  constexpr std::string_view kSuffix = ".part";
  const auto slash = target_path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(target_path).substr(name_start);
  if (name.size() + kSuffix.size() > kNameMax) {
    std::size_t keep = kNameMax - kSuffix.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep);
  }
  std::string out = target_path.substr(0, name_start);
  out.append(name);
  out.append(kSuffix);
  return out;
}

std::uint64_t upload_bytes_sent(const UploadTransfer& u) {
  float fraction = u.sender.total_chunks == 0
                       ? 1.0f
                       : std::min(1.0f, static_cast<float>(u.sender.acked) /
                                            static_cast<float>(u.sender.total_chunks));
  float sent = static_cast<float>(u.reserved) * fraction;
  if (!(sent > 0.0f)) return 0;
  if (sent >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(sent);
}

void note_folder_changed(std::vector<std::string>& folders, const DownloadTransfer& download) {
  std::string folder = std::filesystem::path(download.target_path).parent_path().string();
  if (std::find(folders.begin(), folders.end(), folder) == folders.end())
    folders.push_back(std::move(folder));
}

void abort_download(DownloadTransfer& download) {
  if (download.writer) download.writer->abandon();
  download.writer.reset();
  ::unlink(download.part_path.c_str());
}

void FileClientWorker::send_msg(std::uint32_t id, protocol::FileMsg::Body body) {
  protocol::send_file_msg(*send.sink, FileMsg{id, std::move(body)});
}

void FileClientWorker::publish_queue_counts() {
  publish([&](filexfer::FileTransferView& v) {
    v.queue_len = queue.size();
    v.queued_total = queued_count;
  });
}

void handle_file_msg(FileClientWorker& w, FileMsg msg) {
  const std::uint32_t id = msg.id;
  std::visit(
      [&](auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, FileMsg::DirListing>) {
          on_listing(w, id, std::move(body.entries));
        } else if constexpr (std::is_same_v<T, FileMsg::Drives>) {
          on_drives(w, id, std::move(body.roots));
        } else if constexpr (std::is_same_v<T, FileMsg::StreamBegin>) {
          on_stream_begin(w, id, body.size);
        } else if constexpr (std::is_same_v<T, FileMsg::Chunk>) {
          on_chunk(w, id, body.seq, std::move(body.data));
        } else if constexpr (std::is_same_v<T, FileMsg::End>) {
          on_end(w, id);
        } else if constexpr (std::is_same_v<T, FileMsg::Ack>) {
          if (auto up = w.uploads.find(id); up != w.uploads.end()) {
            filexfer::ack_chunk(up->second.sender, body.seq);
          }
        } else if constexpr (std::is_same_v<T, FileMsg::Error>) {
          on_error(w, id, body.text);
        } else if constexpr (std::is_same_v<T, FileMsg::Done>) {
          on_done(w, id);
        } else if constexpr (std::is_same_v<T, FileMsg::KnownFolderPath>) {
          on_known_folder(w, id, body.path);
        }
      },
      msg.body);
}

std::expected<std::unique_ptr<PartWriter>, std::string> PartWriter::create(
    const std::string& path) {
  // Non-blocking so that a planted FIFO cannot hang the thread; never through a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", errno_text(errno), path));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("일반 파일이 아닙니다: {}", path));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<PartWriter>(new PartWriter(fd));
}

PartWriter::PartWriter(int fd)
    : fd_(fd),
      out_(std::make_unique<base::BackgroundWriter>(
          fd, base::BackgroundWriterSettings{kDownloadBufferBytes, kDownloadBuffersWaiting,
                                             kDownloadSyncBytes})) {}

PartWriter::~PartWriter() {
  if (fd_ < 0) return;
  out_.reset();  // what is buffered is written first
  ::close(fd_);
}

std::expected<void, std::string> PartWriter::write(const filexfer::Bytes& block) {
  if (auto r = out_->append(block); !r) return std::unexpected(errno_text(r.error()));
  return {};
}

std::expected<void, std::string> PartWriter::finish() {
  auto drained = out_->drain();
  out_.reset();
  int synced = drained ? ::fsync(fd_) : 0;
  int sync_err = errno;
  int closed = ::close(fd_);
  int close_err = errno;
  fd_ = -1;
  if (!drained) return std::unexpected(errno_text(drained.error()));
  if (synced != 0) return std::unexpected(errno_text(sync_err));
  if (closed != 0) return std::unexpected(errno_text(close_err));
  return {};
}

}  // namespace quonvel::file_client
