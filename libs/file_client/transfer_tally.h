#pragma once
// The one status line through a batch of transfers: a failure is told at once and stays until
// the batch ends (the next file's start or success does not replace it); the end of a batch
// with failures counts them and names the first.

#include <optional>
#include <string>

#include "file_client/incoming.h"

namespace quonvel::file_client {

// A transfer joins the batch (a new batch starts when none ran).
void tally_asked(TransferTally& tally);
// Under the state's lock: a failure, shown at once; a success or a progress text, shown only
// while the batch has no failure.
void tally_failure(TransferTally& tally, filexfer::FileTransferView& view, std::string text);
void tally_success(TransferTally& tally, filexfer::FileTransferView& view, std::string text);
void tally_status(const TransferTally& tally, filexfer::FileTransferView& view, std::string text);
// The status that ends a batch: none for a batch without failures (its last success stays) or
// of one transfer (its failure stays); else "파일 N개 중 F개 실패 — {first failure}".
// The tally is emptied.
std::optional<std::string> tally_end(TransferTally& tally);

// Whether the worker has no transfer asked for, queued or running.
bool transfers_idle(const FileClientWorker& worker);
// Ends the batch once the last transfer ended, with its status.
void end_batch_if_idle(FileClientWorker& worker);

}  // namespace quonvel::file_client
