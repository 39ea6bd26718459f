#pragma once
// The remote agents: one per session, each playing a registered PC from the moment the gateway
// launches it. An agent joins the session in the Client role, answers punches (unless the
// service forces the relay), runs the Noise responder and KCP, then streams the test pattern
// and the tone, announces itself with the opening control messages, honours key-frame, bitrate
// and frame-rate requests, acknowledges and answers chat, and serves its folder to the file
// manager.
//
// AgentPool is owned by the service's main thread; each agent runs on a thread of its own that
// the pool joins when the service stops.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testnet/agent_files.h"
#include "testnet/agent_screen.h"
#include "testnet/gateway.h"
#include "testnet/prepared_video.h"
#include "testnet/session_path.h"

namespace quonvel::testnet {

struct AgentSettings {
  std::string gateway_url;
  std::string stun_addr;
  std::string relay_addr;
  bool force_relay = false;
  std::uint64_t seed = 1;
  // An agent whose viewer has sent nothing for this long ends its session.
  std::chrono::milliseconds silence_limit{15000};
  // The folder each agent serves to the viewer's file manager; none: file requests unanswered.
  AgentFileSettings files;
  // The viewer's slow link on the direct path: each session's own shaped link (shaped_link.h).
  std::optional<LinkShape> shape;
  // Each device's monitors; a device not listed has one 640x360 monitor.
  std::map<std::string, AgentScreenConfig> screens;
  // A loop made at start-up (--prepared-video): an agent whose shown picture has its size sends
  // it once it is made (null when making it failed), and encodes live before.
  std::optional<std::shared_future<std::shared_ptr<const PreparedVideo>>> prepared;
};

// What an agent counts, for the log and for tests.
struct AgentStats {
  std::atomic<std::uint64_t> video{0};
  std::atomic<std::uint64_t> audio{0};
  std::atomic<std::uint64_t> key_frames{0};
  std::atomic<std::uint64_t> chats{0};
  std::atomic<std::uint64_t> inputs{0};
};

class AgentPool {
 public:
  // What the pool tells the rest of the service: a device's session has ended (the PC is free
  // again), or an agent could not join its session (the viewer should hear why).
  struct Events {
    std::function<void(const std::string& device_id)> released;
    std::function<void(const std::string& key, const std::string& reason)> join_failed;
    std::function<void(const std::string& key)> session_ended;  // the agent ended it itself
  };
  AgentPool(AgentSettings settings, Events events);
  ~AgentPool();  // stops every agent and waits for them

  void launch(AgentLaunch launch);
  void stop_all();
  const AgentStats& stats() const { return stats_; }

 private:
  void run(AgentLaunch launch, std::uint64_t number, std::shared_ptr<std::atomic<bool>> replaced);

  AgentSettings settings_;
  Events events_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::uint64_t launched_ = 0;        // guarded by mutex_
  // The running agent of each device; a new launch for the device (a resumed session) ends
  // the old one. Guarded by mutex_.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> current_;
  AgentStats stats_;
};

}  // namespace quonvel::testnet
