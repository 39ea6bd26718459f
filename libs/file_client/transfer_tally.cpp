/*
 * Keeps the batch tally that decides the one status line. The tally_* helpers run under the
 * state's lock as transfers join, fail or succeed. end_batch_if_idle closes the batch once every
 * queue and list of the worker is empty, publishing a summary only for a batch of two or more
 * transfers with a failure.
 */
#include "file_client/transfer_tally.h"

#include <fmt/format.h>

namespace quonvel::file_client {

void tally_asked(TransferTally& t) { ++t.asked; }

void tally_failure(TransferTally& t, filexfer::FileTransferView& v, std::string text) {
  ++t.failed;
  if (t.first_failure.empty()) t.first_failure = text;
  v.status = std::move(text);
}

void tally_success(TransferTally& t, filexfer::FileTransferView& v, std::string text) {
  if (t.failed == 0) v.status = text;
  t.last_success = std::move(text);
}

void tally_status(const TransferTally& t, filexfer::FileTransferView& v, std::string text) {
  if (t.failed == 0) v.status = std::move(text);
}

std::optional<std::string> tally_end(TransferTally& t) {
  // std::exchange empties the tally before the summary is built, so the next tally_asked opens a
  // new batch even when no status comes back.
  TransferTally ended = std::exchange(t, TransferTally{});
  if (ended.failed == 0 || ended.asked < 2) return std::nullopt;
  return fmt::format("파일 {}개 중 {}개 실패 — {}", ended.asked, ended.failed, ended.first_failure);
}

bool transfers_idle(const FileClientWorker& w) {
  return w.pending_downloads.empty() && w.downloads.empty() && w.uploads.empty() &&
         w.queue.empty() && w.quick.waiting.empty();
}

void end_batch_if_idle(FileClientWorker& w) {
  // With asked at 0 no batch is open, so an idle worker publishes nothing and leaves the current
  // status.
  if (w.tally.asked == 0 || !transfers_idle(w)) return;
  if (auto status = tally_end(w.tally)) {
    w.publish([&](filexfer::FileTransferView& v) { v.status = std::move(*status); });
  }
}

}  // namespace quonvel::file_client
