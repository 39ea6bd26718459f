/*
 * Runs one registered device as a long-lived agent against a remote gateway. It reads the device
 * subcommand's options, makes the private state folder, points the XDG folders into it, and then
 * loops opening a websocket to the gateway. Each open link goes through serve_link. serve_link
 * announces the device, waits for resident_ready with the STUN and relay addresses, and hands each
 * agent_launch for this device to an AgentPool. The pool reports released and failed sessions into
 * an Outbox, which only serve_link's thread drains onto the link. A waiter thread turns SIGTERM or
 * SIGINT into the stop flag that ends both loops.
 */
#include "testnet/resident.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "testnet/agent.h"
#include "testnet/gateway_link.h"
#include "testnet/json_fields.h"
#include "testnet/log.h"

namespace quonvel::testnet {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::expected<ResidentOptions, std::string> parse_resident_options(
    const std::vector<std::string>& args) {
  ResidentOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--gateway" && a != "--device" && a != "--ca") {
      return std::unexpected("unknown device option " + a);
    }
    if (i + 1 >= args.size()) return std::unexpected(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--gateway") o.gateway_url = v;
    if (a == "--device") o.device_id = v;
    if (a == "--ca") o.ca_file = v;
  }
  if (!o.gateway_url.starts_with("wss://")) return std::unexpected("--gateway wss://HOST:PORT");
  if (o.device_id.empty()) return std::unexpected("--device ID is required");
  return o;
}

// Each folder is made before its variable is overwritten (setenv's third argument is 1). A failure
// returns at once, leaving the later variables as they were.
std::expected<void, std::string> confine_files(const fs::path& state) {
  const std::pair<const char*, const char*> dirs[] = {{"XDG_STATE_HOME", "state"},
                                                      {"XDG_RUNTIME_DIR", "run"},
                                                      {"XDG_CACHE_HOME", "cache"},
                                                      {"XDG_CONFIG_HOME", "config"}};
  for (const auto& [var, name] : dirs) {
    fs::path dir = state / name;
    if (auto r = base::ensure_private_dir(dir); !r) return r;
    ::setenv(var, dir.c_str(), 1);
  }
  return {};
}

std::expected<fs::path, std::string> prepare_state_dir(const fs::path& state_dir) {
  // Made absolute first, so the XDG variables set by confine_files hold full paths.
  fs::path state = fs::absolute(state_dir);
  if (auto r = base::ensure_private_dir(state); !r) return std::unexpected(r.error());
  if (auto r = confine_files(state); !r) return std::unexpected(r.error());
  return state;
}

// run_resident calls this before starting the waiter thread and the agent pool. Those threads
// inherit the mask, so the signals reach only the waiter's sigwait.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

namespace {

// Messages for the gateway from the agents' threads, sent by the thread that owns the link.
class Outbox {
 public:
  void push(json msg) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(msg));
  }
  // Swaps the queue out under the lock, so the sends that follow happen without holding it.
  std::vector<json> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<json> pending_;
};

// One websocket to the gateway, from sign-on until it closes or `stop` is raised.
void serve_link(GatewayLink& link, const TestnetOptions& common, const ResidentOptions& o,
                const fs::path& files_root, const std::atomic<bool>& stop) {
  // A failed first send ends this link at once; run_resident then waits 500 ms and reconnects.
  if (!link.send_text(json{{"type", "resident_online"}, {"device_id", o.device_id}}.dump())) {
    return;
  }
  auto ready_text = link.next_text(10s, "no answer to resident_online");
  if (!ready_text) {
    log("device {}: {}", o.device_id, ready_text.error().display());
    return;
  }
  // Parsing with exceptions off turns bad text into a discarded value. That value fails is_object
  // below and is logged as a refusal.
  json ready = json::parse(*ready_text, nullptr, false);
  auto stun = string_field(ready, "stun");
  auto relay = string_field(ready, "relay");
  if (!ready.is_object() || ready.value("type", "") != "resident_ready" || !stun || !relay) {
    log("device {}: refused by the gateway: {}", o.device_id, *ready_text);
    return;
  }

  AgentSettings settings;
  settings.gateway_url = o.gateway_url;
  settings.stun_addr = *stun;
  settings.relay_addr = *relay;
  settings.force_relay = common.force_relay;
  settings.seed = common.seed;
  settings.files.root = files_root;
  Outbox outbox;
  AgentPool::Events events;
  // These callbacks keep a reference to outbox. outbox is declared before pool, so it is destroyed
  // after the pool.
  events.released = [&outbox](const std::string& id) {
    outbox.push({{"type", "resident_released"}, {"device_id", id}});
  };
  events.join_failed = [&outbox](const std::string& key, const std::string& reason) {
    outbox.push({{"type", "resident_failed"}, {"key", key}, {"reason", reason}});
  };
  AgentPool pool(settings, std::move(events));
  log("device {}: online (stun {}, relay {})", o.device_id, *stun, *relay);

  // A heartbeat every second, as resident agents send: it also renews the agent's home
  // router's mapping for this connection, so the gateway can always reach it.
  auto next_heartbeat = std::chrono::steady_clock::now();
  // Each pass queues a heartbeat when one is due, flushes the outbox, and then waits up to 200 ms
  // for a message, so queued reports go out within about that wait.
  while (!stop) {
    if (std::chrono::steady_clock::now() >= next_heartbeat) {
      outbox.push({{"type", "resident_heartbeat"}, {"device_id", o.device_id}});
      // The deadline advances by whole seconds from its start. After a stall, one heartbeat is
      // queued per pass until it catches up with now.
      next_heartbeat += 1s;
    }
    for (const json& m : outbox.take()) {
      if (!link.send_text(m.dump())) return;
    }
    auto text = link.next_text(200ms, "idle");
    if (!text) {
      // An idle timeout is recognised by its label "idle" appearing in the error text; any other
      // error ends the link.
      if (text.error().display().find("idle") != std::string::npos) continue;
      log("device {}: gateway link ended: {}", o.device_id, text.error().display());
      return;
    }
    json msg = json::parse(*text, nullptr, false);
    // Malformed text and other message types are skipped.
    if (!msg.is_object() || msg.value("type", "") != "agent_launch") continue;
    auto device = string_field(msg, "device_id");
    auto key = string_field(msg, "key");
    // A launch for another device, or one without a key, is dropped.
    if (!device || *device != o.device_id || !key) continue;
    AgentLaunch launch{*device, *key, string_field(msg, "resume_token")};
    if (auto kind = msg.find("peer_kind"); kind != msg.end() && kind->is_number_unsigned()) {
      // A value above 255 is clamped to 255 rather than wrapped by the cast. A missing or
      // non-unsigned field leaves peer_kind at AgentLaunch's default.
      launch.peer_kind = static_cast<std::uint8_t>(std::min<unsigned>(kind->get<unsigned>(), 255));
    }
    pool.launch(std::move(launch));
  }
  // Reached only when stop is raised; the early returns above skip this call.
  pool.stop_all();
}

}  // namespace

int run_resident(const TestnetOptions& common, const ResidentOptions& o) {
  auto prepared = prepare_state_dir(common.state_dir);
  if (!prepared) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", prepared.error().c_str());
    return 1;
  }
  const fs::path& state = *prepared;
  // QUONVEL_CA_FILE is set only when --ca is given, and then to an absolute path.
  if (!o.ca_file.empty()) ::setenv("QUONVEL_CA_FILE", fs::absolute(o.ca_file).c_str(), 1);
  fs::path files_root = state / "agent-files";
  try {
    make_sample_agent_files(files_root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quonvel-testnet: agent files: %s\n", e.what());
    return 1;
  }

  // Blocked before the waiter starts, so the waiter and every later thread inherit the mask.
  sigset_t signals = block_stop_signals();
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    log("stopping on signal {}", sig);
    stop = true;
  });

  log("device {}: resident agent for {}", o.device_id, o.gateway_url);
  bool said_unreachable = false;
  // A failed open is logged once per outage and retried every 500 ms.
  while (!stop) {
    auto link = GatewayLink::open(o.gateway_url);
    if (!link) {
      if (!said_unreachable) log("device {}: gateway: {}", o.device_id, link.error().display());
      said_unreachable = true;
      std::this_thread::sleep_for(500ms);
      continue;
    }
    said_unreachable = false;
    serve_link(**link, common, o, files_root, stop);
    if (!stop) std::this_thread::sleep_for(500ms);
  }
  // The loop ends only after the waiter has set stop, so this join waits at most for its log call.
  waiter.join();
  log("stopped");
  return 0;
}

}  // namespace quonvel::testnet
