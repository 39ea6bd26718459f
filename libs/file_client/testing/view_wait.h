#pragma once
// Waiting on the file manager's published view from a test while a file client runs on a thread
// of its own.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "filexfer/file_cmd.h"

namespace quonvel::file_client::testing {

// Checks the published view every `step` until `done` holds for it or `limit` has passed: the
// last view seen, with a test failure naming its status when `done` never held.
template <typename Pred>
filexfer::FileTransferView wait_for_view(filexfer::FileTransferState& state, Pred done,
                                         std::chrono::milliseconds limit,
                                         std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto v = state.snapshot();
    if (done(v)) return v;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out; status: " << v.status;
      return v;
    }
    std::this_thread::sleep_for(step);
  }
}

// Whether a view published after change `before` shows no transfer any more and a status
// starting with `prefix`: the end of a transfer started after `before`.
inline auto transfer_ended_with(std::uint64_t before, std::string prefix) {
  return [before, prefix = std::move(prefix)](const filexfer::FileTransferView& v) {
    return v.change_counter > before && v.status.starts_with(prefix) && !v.progress_label;
  };
}

}  // namespace quonvel::file_client::testing
