#pragma once
// Drives a file client worker pass by pass against a scripted peer: commands and the peer's
// messages go in, the messages the worker sent come out decoded.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "file_client/file_client.h"
#include "protocol/testing/recording_sink.h"

namespace quonvel::file_client::testing {

class WorkerHarness {
 public:
  // `paced`: the worker sends on a session pace over `queued` (the test reports for its driver).
  explicit WorkerHarness(bool relayed = false, bool paced = false)
      : sink(std::make_shared<protocol::testing::RecordingSink>()),
        queued(std::make_shared<std::atomic<std::uint64_t>>(0)),
        pace(paced ? std::make_shared<base::LinkPace>(queued) : nullptr),
        state(std::make_shared<filexfer::FileTransferState>()),
        quota(std::make_shared<protocol::RelayQuota>(relayed)),
        worker(filexfer::FileSendContext{sink, queued, nullptr, pace}, state, quota, clock) {}

  // One pass with a command, with a message from the peer, or with a time-out.
  void cmd(filexfer::FileCmd::Body body) {
    handle_input(worker, filexfer::FileClientInput{filexfer::FileCmd{std::move(body)}});
    finish_pass(worker);
  }
  void peer(std::uint32_t id, protocol::FileMsg::Body body) {
    handle_input(worker, filexfer::FileClientInput{
                             filexfer::FileClientInput::Incoming{{id, std::move(body)}}});
    finish_pass(worker);
  }
  void pass() { finish_pass(worker); }

  // The messages sent since the last call.
  std::vector<protocol::FileMsg> sent() {
    auto all = sink->messages();
    std::vector<protocol::FileMsg> out;
    for (; seen_ < all.size(); ++seen_) {
      if (all[seen_].first != protocol::AppMessageKind::File) continue;
      auto msg = protocol::decode_file_msg(all[seen_].second);
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }

  filexfer::FileTransferView view() { return state->snapshot(); }

  base::testing::FakeClock clock;
  std::shared_ptr<protocol::testing::RecordingSink> sink;
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
  std::shared_ptr<base::LinkPace> pace;
  std::shared_ptr<filexfer::FileTransferState> state;
  std::shared_ptr<protocol::RelayQuota> quota;
  FileClientWorker worker;

 private:
  std::size_t seen_ = 0;
};

// Bytes 0, 1, 2 … 250, 0, 1 … so that a misplaced chunk shows.
inline std::string pattern_bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quonvel::file_client::testing
