#pragma once
// The agent's side of the file manager: serves one local folder as the remote computer's disk.
// With Windows paths the folder is C:\, with POSIX paths it is /. Every path a viewer names is
// opened beneath that folder and never through a link; anything else is answered with Error.
//
// Owned and driven by one thread (the agent's session thread, or a test's): handle() for each
// message from the viewer, pump() regularly to send download chunks and resends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/link_pace.h"
#include "filexfer/queue_pacing.h"
#include "filexfer/reliable.h"
#include "protocol/file_msg.h"
#include "protocol/message_sink.h"
#include "protocol/relay_quota.h"

namespace quonvel::testnet {

enum class AgentPathStyle { Windows, Posix };

struct AgentFileSettings {
  std::filesystem::path root;  // the folder served
  AgentPathStyle style = AgentPathStyle::Windows;
};

// The known folders every served folder gets at start: Users/tester and its six folders.
inline constexpr const char* kAgentUserFolder = "Users/tester";
void prepare_agent_files(const std::filesystem::path& root);
// The sample tree the service serves when no folder is given: the known folders and a few
// files to list.
void make_sample_agent_files(const std::filesystem::path& root);

class AgentFileService {
 public:
  // `quota` is the agent's own relay budget (relayed sessions refuse past 200 MiB with an
  // Error starting "[relay_cap] "). Throws std::runtime_error when the root cannot be opened.
  AgentFileService(AgentFileSettings settings, protocol::AppMessageSink& sink,
                   std::shared_ptr<protocol::RelayQuota> quota, std::string name,
                   const base::Clock& clock = base::system_clock());

  // Paces downloads on the session's queued bytes, as the viewer paces its uploads.
  void pace_on(std::shared_ptr<const std::atomic<std::uint64_t>> queued) {
    queued_ = std::move(queued);
  }
  // Paces downloads on the session's link pace instead, as the viewer paces its own bulk data:
  // a PC that sends no faster than its link delivers (on a slow link a window of chunks would
  // overrun the router's queue).
  void pace_on_link(std::shared_ptr<base::LinkPace> pace) { pace_ = std::move(pace); }
  ~AgentFileService();  // unfinished uploads' temporary files are removed
  AgentFileService(const AgentFileService&) = delete;
  AgentFileService& operator=(const AgentFileService&) = delete;

  void handle(const protocol::FileMsg& msg);
  // The operator's chat lines for this service; true when the line was one:
  //   "!files short-chunk N"    downloads started from now on cut chunk N to half its length, as
  //                             an agent that cuts its files differently would (the chunks after
  //                             it move up, so there is one chunk more than the size needs)
  //   "!files short-chunk off"  chunks as the protocol cuts them again
  // and those of switch_command (a PC that answers late or answers what no PC should).
  bool command(std::string_view chat_text);
  //   "!files list-delay MS"    every folder listing (or its error) is answered MS ms late, in
  //                             the order asked, as over a slow link or from a busy PC (0: at once)
  //   "!files stream-size N"    downloads announce N bytes whatever the file holds ("off": the
  //                             file's own size)
  //   "!files bad-listing on"   listings carry one more row whose name is not valid UTF-8
  //                             ("off": as they are)
  bool switch_command(std::string_view chat_text);
  void cut_short_chunk(std::optional<std::uint32_t> index) { short_chunk_ = index; }
  // Sends the chunks that are due and an End for every download fully acknowledged.
  void pump();
  bool busy() const { return !downloads_.empty() || !held_.empty(); }

 private:
  struct Download {
    filexfer::ReliableSender sender;
    filexfer::QueuePacer pacer;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_progress;  // the last Ack
    std::uint64_t reserved = 0;
  };
  struct Upload;

  void reply(std::uint32_t id, protocol::FileMsg::Body body);
  void error(std::uint32_t id, const std::string& text);
  void list_dir(std::uint32_t id, const std::string& path);
  // A listing's answer (rows or error), held while the list delay asks for it.
  void answer_listing(std::uint32_t id, protocol::FileMsg::Body body);
  void send_held_answers();
  // One line per request in the agent's log, so a test can tell what the PC was asked to do.
  void log_request(const protocol::FileMsg& msg) const;
  void start_download(std::uint32_t id, const std::string& path);
  void begin_upload(std::uint32_t id, const std::string& path, std::uint64_t size);
  void upload_chunk(std::uint32_t id, std::uint32_t seq, filexfer::Bytes data);
  void end_upload(std::uint32_t id);
  std::string known_folder(protocol::KnownFolderKind kind) const;

  AgentFileSettings settings_;
  protocol::AppMessageSink& sink_;
  std::shared_ptr<protocol::RelayQuota> quota_;
  std::string name_;
  const base::Clock& clock_;
  std::shared_ptr<const std::atomic<std::uint64_t>> queued_;
  std::shared_ptr<base::LinkPace> pace_;
  std::optional<std::uint32_t> short_chunk_;
  struct HeldAnswer {
    std::chrono::steady_clock::time_point due;
    std::uint32_t id = 0;
    protocol::FileMsg::Body body;
  };
  std::chrono::milliseconds list_delay_{0};
  std::deque<HeldAnswer> held_;
  std::optional<std::uint64_t> stream_size_;
  bool bad_listing_ = false;
  int root_fd_ = -1;
  std::map<std::uint32_t, Download> downloads_;
  std::map<std::uint32_t, std::unique_ptr<Upload>> uploads_;
};

}  // namespace quonvel::testnet
