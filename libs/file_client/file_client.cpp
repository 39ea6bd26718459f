#include "file_client/file_client.h"

#include <fcntl.h>
#include <sys/stat.h>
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

using filexfer::FileCmd;
using filexfer::FileTransferView;
using protocol::FileMsg;

namespace {

// Opens an upload's file without waiting on it (a FIFO would block the thread) and only when it
// is a regular file; its size is measured from the open file.
std::expected<std::unique_ptr<filexfer::FileChunkSource>, std::string> open_upload(
    const std::string& path) {
  auto file = filexfer::open_regular_file(path);
  if (!file) {
    const int err = file.error().error_number;
    return std::unexpected(std::string(err == 0 ? "일반 파일이 아닙니다" : std::strerror(err)));
  }
  return std::make_unique<filexfer::FileChunkSource>(file->fd, file->size);
}

std::string upload_name(const std::string& local_path) {
  std::string name = base::to_valid_utf8(std::filesystem::path(local_path).filename().native());
  return name.empty() ? "upload.bin" : name;
}

float upload_progress(const UploadTransfer& u) {
  if (u.sender.total_chunks == 0) return 1.0f;
  return std::min(1.0f,
                  static_cast<float>(u.sender.acked) / static_cast<float>(u.sender.total_chunks));
}

// Uploads pause while the session's queue holds more than UPLOAD_QUEUE_LIMIT bytes. The agent
// answers UploadBegin before any chunk and acknowledges every chunk it keeps, over a stream that
// loses nothing: a second without any Ack is a busy agent, not lost chunks, unless it lasts.
// On the session's pace the limit is the pace's bound instead.
filexfer::QueuePacer upload_pacer(const filexfer::FileSendContext& send) {
  filexfer::QueuePacer pacer;
  pacer.queued = send.queued;
  pacer.limit = UPLOAD_QUEUE_LIMIT;
  pacer.pace = send.pace;
  pacer.slack = filexfer::CHUNK_SIZE / 4;
  pacer.probe_after = kProbeAfterTicks;
  return pacer;
}

// An upload held on a full queue with room left in its window: the queue's consumer wakes the
// worker once the queue is down to the limit, instead of the room waiting for the next Ack
// (or, with none in flight, the next pass).
void wake_when_drained(FileClientWorker& w, const UploadTransfer& u) {
  const filexfer::ReliableSender& s = u.sender;
  if (!u.pacer.held || s.in_flight.size() >= s.window || s.next_seq >= s.total_chunks) return;
  if (!w.wake) return;
  if (w.send.pace) {
    if (!w.pace_waiter) w.pace_waiter = w.send.pace->add_waiter(w.wake);
    w.send.pace->arm(*w.pace_waiter);
  } else if (w.send.drained && u.pacer.queued) {
    w.send.drained->arm(*u.pacer.queued, u.pacer.limit, w.wake);
  }
}

void queue_item(FileClientWorker& w, filexfer::UploadItem item) {
  w.queue.push_back(std::move(item));
  ++w.queued_count;
  tally_asked(w.tally);
}

void quick_send(FileClientWorker& w, const std::string& local_path) {
  std::vector<WalkedFile> items;
  std::vector<std::string> left_out;
  // A dropped folder may come with a trailing separator; its name is the last real component.
  std::string trimmed = local_path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  struct stat st {};
  if (::stat(trimmed.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      items.emplace_back(local_path, "");
    } else if (S_ISDIR(st.st_mode)) {
      std::string name = base::to_valid_utf8(std::filesystem::path(trimmed).filename().native());
      // The dropped folder's own name becomes a remote folder as its sub-folders' names do.
      if (!name.empty() && !is_safe_entry_name(name)) {
        left_out.push_back(std::move(name));
      } else if (!name.empty()) {
        walk_upload_folder(trimmed, name, items, &left_out);
      }
    }
  }
  if (!left_out.empty()) {
    w.publish([&](FileTransferView& v) {
      v.status = left_out_folders_status(left_out);
      v.notice = left_out_folders_notice(left_out);
    });
  }
  if (items.empty()) {
    if (left_out.empty()) {
      w.publish([&](FileTransferView& v) {
        v.status = fmt::format("보낼 파일이 없습니다: {}", local_path);
      });
    }
    return;
  }
  QuickSendState& q = w.quick;
  if (q.target) {
    for (auto& [local, relative] : items) {
      std::string folder = relative.empty() ? *q.target : join_remote_path(*q.target, relative);
      queue_item(w, filexfer::UploadItem{std::move(local), std::move(folder)});
    }
    q.active = true;
  } else {
    for (auto& item : items) q.waiting.push_back(std::move(item));
    if (!q.known_folder_request) {
      std::uint32_t id = w.take_id();
      q.known_folder_request = id;
      w.send_msg(id, FileMsg::GetKnownFolder{protocol::KnownFolderKind::Downloads});
    }
  }
  w.publish([&](FileTransferView& v) {
    v.busy = true;
    v.queued_total = w.queued_count;
    v.queue_len = w.queue.size();
    v.status = "빠른 전송 준비 중…";
  });
}

void cancel_all(FileClientWorker& w) {
  for (auto& [id, d] : w.downloads) {
    protocol::release_relay_quota(*w.quota, d.reserved > d.received ? d.reserved - d.received : 0);
    abort_download(d);
  }
  for (auto& [id, u] : w.uploads) {
    std::uint64_t sent = upload_bytes_sent(u);
    protocol::release_relay_quota(*w.quota, u.reserved > sent ? u.reserved - sent : 0);
  }
  w.uploads.clear();
  w.queue.clear();
  w.queued_count = 0;
  w.done_count = 0;
  w.quick = QuickSendState{};
  w.tally = TransferTally{};
  w.publish([&w](FileTransferView& v) {
    for (const auto& [id, d] : w.downloads) note_folder_changed(v.local_folders_changed, d);
    v.busy = false;
    v.progress_label.reset();
    v.queue_len = 0;
    v.queued_total = 0;
    v.uploads_done = 0;
    v.status = "전송을 중단했습니다.";
  });
  w.downloads.clear();
}

// Starts the upload of one queued item, or tells why it is not sent; the queue goes on either way.
void start_upload(FileClientWorker& w, filexfer::UploadItem item) {
  std::uint32_t id = w.take_id();
  const std::string name = upload_name(item.local_path);
  // A Linux name may hold "\", which the remote side reads as a separator: "a\b.txt" would land
  // in a folder a, "..\x" beside the target folder. Such a file is refused by its name.
  if (!is_safe_entry_name(name)) {
    w.publish([&](FileTransferView& v) {
      tally_failure(w.tally, v,
                    fmt::format("보내지 않음: {} — 고객 PC에서 쓸 수 없는 파일 이름", name));
      v.notice = fmt::format(
          "'{}'을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 구분자로 읽힙니다.", name);
      v.queue_len = w.queue.size();
    });
    return;
  }
  auto source = open_upload(item.local_path);
  if (!source) {
    w.publish([&](FileTransferView& v) {
      tally_failure(w.tally, v,
                    fmt::format("업로드 파일 열기 실패: {} ({})", item.local_path, source.error()));
      v.queue_len = w.queue.size();
    });
    return;
  }
  std::uint64_t size = (*source)->size();
  auto reserved = protocol::reserve_relay_quota(*w.quota, size);
  if (!reserved) {
    std::string notice = fmt::format("'{}'을(를) 보내지 않았습니다. {}", name,
                                     protocol::relay_quota_message(size, reserved.error().used));
    w.publish([&](FileTransferView& v) {
      tally_failure(w.tally, v, fmt::format("보내지 않음: {} — 릴레이 전송 상한", name));
      v.notice = std::move(notice);
      v.queue_len = w.queue.size();
    });
    return;
  }
  w.send_msg(id, FileMsg::UploadBegin{join_remote_path(item.remote_folder, name), size});
  UploadTransfer u;
  if (w.send.pace) {
    // Everything queued so far, the UploadBegin included, is delivered once the stream's
    // acknowledged total has grown by what waited in it.
    u.answer_wait =
        UploadAnswerWait{w.send.pace->acknowledged() + w.send.pace->backlog(), std::nullopt};
  } else {
    w.send_msg(id, FileMsg::StreamBegin{size});
  }
  u.sender = filexfer::new_reliable_sender(id, std::move(*source), filexfer::chunk_count(size));
  u.pacer = upload_pacer(w.send);
  u.name = name;
  u.label = fmt::format("업로드: {}", name);
  u.started = w.clock->steady_now();
  u.reserved = *reserved;
  u.size = size;
  std::string label = u.label;
  w.uploads.emplace(id, std::move(u));
  w.publish([&](FileTransferView& v) {
    tally_status(w.tally, v, fmt::format("업로드 시작: {}", name));
    v.progress_label = label;
    v.progress = 0.0f;
    v.queue_len = w.queue.size();
  });
}

void start_next_upload(FileClientWorker& w) {
  if (!w.uploads.empty()) return;
  if (!w.queue.empty()) {
    filexfer::UploadItem item = std::move(w.queue.front());
    w.queue.pop_front();
    start_upload(w, std::move(item));
  }
  if (w.uploads.empty() && w.queue.empty() && w.queued_count != 0) {
    w.queue = {};
    w.queued_count = 0;
    w.done_count = 0;
    w.publish([](FileTransferView& v) {
      v.queue_len = 0;
      v.queued_total = 0;
      v.uploads_done = 0;
    });
  }
}

void end_quick_send(FileClientWorker& w) {
  QuickSendState& q = w.quick;
  if (!q.active || !q.waiting.empty() || !w.uploads.empty() || !w.queue.empty()) return;
  if (q.target) {
    std::uint32_t id = w.take_id();
    q.quiet_ids.push_back(id);
    w.send_msg(id, FileMsg::OpenFolder{*q.target});
    w.publish([&](FileTransferView& v) {
      v.status = fmt::format("전송 완료 — 고객 PC에서 폴더를 열었습니다: {}", *q.target);
      v.busy = false;
    });
  }
  q.active = false;
}

// True once the agent has had its chance to refuse the upload (its Error would have removed
// it): StreamBegin is sent then, and the upload goes on.
bool upload_answered(FileClientWorker& w, std::uint32_t id, UploadTransfer& u) {
  if (!u.answer_wait) return true;
  UploadAnswerWait& wait = *u.answer_wait;
  const auto now = w.clock->steady_now();
  const base::LinkPaceFigures pace = w.send.pace->figures();
  if (!wait.delivered) {
    if (pace.acknowledged < wait.delivered_at) return false;
    wait.delivered = now;
  }
  if (now - *wait.delivered < std::chrono::milliseconds(pace.min_rtt_ms) + kUploadAnswerMargin) {
    return false;
  }
  u.answer_wait.reset();
  w.send_msg(id, FileMsg::StreamBegin{u.size});
  return true;
}

void pump_uploads(FileClientWorker& w) {
  if (w.uploads.empty()) return;
  for (auto it = w.uploads.begin(); it != w.uploads.end();) {
    std::uint32_t id = it->first;
    UploadTransfer& u = it->second;
    if (!upload_answered(w, id, u)) {
      ++it;
      continue;
    }
    if (u.sender.complete()) {
      // End goes out whatever the queue holds; the entry stays until the agent's Done or Error.
      if (!u.end_sent) {
        w.send_msg(id, FileMsg::End{});
        u.end_sent = true;
        ++w.done_count;
        w.publish([&](FileTransferView& v) {
          v.uploads_done = w.done_count;
          v.progress_label = u.label;
          v.progress = 1.0f;
        });
      }
      ++it;
      continue;
    }
    // Ticks follow time, not passes: every Ack wakes a pass, and counting passes would resend
    // most of the window after a handful of Acks.
    auto elapsed = w.clock->steady_now() - u.started;
    u.tick = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed / kUploadTick));
    // Nothing while the queue holds more than UPLOAD_QUEUE_LIMIT bytes. The stream under the
    // chunks loses nothing, so an Ack that is merely late (a busy machine, a slow disk on the
    // other side) brings no resend: only a chunk overtaken by a later one's Ack goes again.
    for (auto& [seq, bytes] : filexfer::paced_chunks(u.sender, u.pacer, u.tick)) {
      w.send_msg(id, FileMsg::Chunk{seq, std::move(bytes)});
    }
    wake_when_drained(w, u);
    if (u.sender.failure) {
      // The file could not be read as measured: the agent never gets an End, so the upload
      // cannot complete with made-up data; the queue goes on.
      std::uint64_t sent = upload_bytes_sent(u);
      protocol::release_relay_quota(*w.quota, u.reserved > sent ? u.reserved - sent : 0);
      std::string status = fmt::format("업로드 실패: {} ({})", u.name, *u.sender.failure);
      it = w.uploads.erase(it);
      w.publish([&](FileTransferView& v) {
        tally_failure(w.tally, v, std::move(status));
        v.progress_label.reset();
      });
      continue;
    }
    float progress = upload_progress(u);
    {
      // Every pass while an upload runs: the counter moves only when the bar does.
      std::lock_guard lock(w.state->mutex);
      FileTransferView& v = *w.state;
      if (v.progress_label != u.label || v.progress != progress) {
        v.progress_label = u.label;
        v.progress = progress;
        ++v.change_counter;
      }
    }
    ++it;
  }
}

// Keeps the published list of the transfers under way in step with the worker's own: read when
// the session ends, it names what that end cut off.
void publish_unfinished(FileClientWorker& w) {
  std::vector<std::pair<std::uint32_t, const std::string*>> asked;
  for (const auto& [id, target] : w.pending_downloads) asked.emplace_back(id, &target);
  for (const auto& [id, d] : w.downloads) asked.emplace_back(id, &d.target_path);
  std::sort(asked.begin(), asked.end());
  filexfer::UnfinishedTransfers now;
  for (const auto& [id, target] : asked) {
    now.downloads.push_back(
        base::to_valid_utf8(std::filesystem::path(*target).filename().native()));
  }
  for (const auto& [id, u] : w.uploads) now.uploads.push_back(u.name);
  std::lock_guard lock(w.state->mutex);
  if (w.state->unfinished != now) w.state->unfinished = std::move(now);
}

}  // namespace

void handle_file_cmd(FileClientWorker& w, FileCmd cmd) {
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, FileCmd::ShowDrives>) {
          ask_drives(w);
        } else if constexpr (std::is_same_v<T, FileCmd::ListDir>) {
          ask_folder(w, c.path);
        } else if constexpr (std::is_same_v<T, FileCmd::Download>) {
          tally_asked(w.tally);
          if (!is_safe_local_target(c.local_path)) {
            w.publish([&](FileTransferView& v) {
              tally_failure(w.tally, v,
                            fmt::format("저장 실패: 잘못된 파일 이름: {}", c.local_path));
            });
            return;
          }
          std::uint32_t id = w.take_id();
          w.pending_downloads[id] = c.local_path;
          w.publish([&](FileTransferView& v) {
            tally_status(w.tally, v, fmt::format("다운로드 시작: {}", c.local_path));
            v.progress_label = "다운로드 준비…";
            v.progress = 0.0f;
          });
          w.send_msg(id, FileMsg::Download{c.remote_path});
        } else if constexpr (std::is_same_v<T, FileCmd::QueueUpload>) {
          queue_item(w, std::move(c.item));
          w.publish_queue_counts();
        } else if constexpr (std::is_same_v<T, FileCmd::QuickSend>) {
          quick_send(w, c.local_path);
        } else if constexpr (std::is_same_v<T, FileCmd::Delete>) {
          w.send_msg(w.take_id(), FileMsg::Delete{c.path});
        } else if constexpr (std::is_same_v<T, FileCmd::Rename>) {
          w.send_msg(w.take_id(), FileMsg::Rename{c.path, c.new_name});
        } else if constexpr (std::is_same_v<T, FileCmd::NewFolder>) {
          w.send_msg(w.take_id(), FileMsg::NewFolder{c.path});
        } else if constexpr (std::is_same_v<T, FileCmd::Move>) {
          w.send_msg(w.take_id(), FileMsg::Move{c.src, c.dst});
        } else if constexpr (std::is_same_v<T, FileCmd::Copy>) {
          w.send_msg(w.take_id(), FileMsg::Copy{c.src, c.dst});
        } else if constexpr (std::is_same_v<T, FileCmd::OpenKnownFolder>) {
          ask_known_folder(w, c.kind);
        } else if constexpr (std::is_same_v<T, FileCmd::CancelAll>) {
          cancel_all(w);
        }
      },
      cmd.body);
}

void handle_input(FileClientWorker& w, filexfer::FileClientInput input) {
  if (auto* cmd = std::get_if<FileCmd>(&input.body)) {
    handle_file_cmd(w, std::move(*cmd));
  } else {
    handle_file_msg(w, std::move(std::get<filexfer::FileClientInput::Incoming>(input.body).msg));
  }
}

void finish_pass(FileClientWorker& w) {
  start_next_upload(w);
  end_quick_send(w);
  pump_uploads(w);
  end_batch_if_idle(w);
  publish_unfinished(w);
}

std::optional<std::chrono::milliseconds> pass_wait(const FileClientWorker& w) {
  for (const auto& [id, u] : w.uploads) {
    if (u.answer_wait) return kUploadAnswerWait;
  }
  if (!w.uploads.empty()) return kUploadWait;
  if (!w.queue.empty() || w.quick.active) return kIdleWait;
  return std::nullopt;
}

void drop_all_transfers(FileClientWorker& w) {
  w.quick.waiting.clear();
  w.queue.clear();
  w.uploads.clear();
  // Writers flush and close; the part files of unfinished downloads stay.
  w.downloads.clear();
}

void run_file_client(base::Receiver<filexfer::FileClientInput> input,
                     filexfer::FileSendContext send,
                     std::shared_ptr<filexfer::FileTransferState> state,
                     std::shared_ptr<protocol::RelayQuota> quota, const base::Clock& clock) {
  FileClientWorker worker(std::move(send), std::move(state), std::move(quota), clock);
  worker.wake = input.nudger();
  for (;;) {
    base::Received<filexfer::FileClientInput> got;
    if (const auto wait = pass_wait(worker)) {
      got = input.recv_timeout(*wait, clock);
    } else if (auto value = input.recv()) {
      got = {base::RecvStatus::Value, std::move(value)};
    } else {
      got.status = base::RecvStatus::Disconnected;
    }
    if (got.status == base::RecvStatus::Disconnected) break;
    if (got) handle_input(worker, std::move(*got.value));
    finish_pass(worker);
  }
  drop_all_transfers(worker);
}

void file_client_thread_main(base::Receiver<filexfer::FileClientInput> input,
                             filexfer::FileSendContext send,
                             std::shared_ptr<filexfer::FileTransferState> state,
                             std::shared_ptr<protocol::RelayQuota> quota) {
  run_file_client(std::move(input), std::move(send), std::move(state), std::move(quota));
}

}  // namespace quonvel::file_client
