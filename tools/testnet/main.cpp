// quonvel-testnet: the gateway, STUN service, relay and remote agents on loopback, until
// SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/paths.h"
#include "testnet/agent.h"
#include "testnet/agent_log.h"
#include "testnet/directory.h"
#include "testnet/gateway.h"
#include "testnet/log.h"
#include "testnet/options.h"
#include "testnet/resident.h"
#include "testnet/shaped_link.h"
#include "testnet/stranger.h"
#include "testnet/udp_services.h"
#include "testnet/update_server.h"

namespace fs = std::filesystem;
using namespace quonvel;
using namespace quonvel::testnet;

namespace {

// The directory holding the running executable, read from /proc/self/exe; when that link cannot be
// read, the current directory is used instead.
fs::path program_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Checks the size before reading so an oversized file is refused unread; stat and parse errors are
// prefixed with the file's path, while read_file's error is passed on as it is.
std::expected<std::vector<Account>, std::string> load_accounts(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", file.string(), ec.message()));
  if (size > kMaxAccountsFile) return std::unexpected(file.string() + ": file too large");
  auto text = base::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto accounts = parse_accounts(*text);
  if (!accounts) return std::unexpected(fmt::format("{}: {}", file.string(), accounts.error()));
  return accounts;
}

// Starts every service in order and waits for a stop signal. It returns 1 when a setup step fails,
// 2 for a bad --host or prepared-video spec, and 0 after a clean stop.
int run(const TestnetOptions& o) {
  auto prepared = prepare_state_dir(o.state_dir);
  if (!prepared) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", prepared.error().c_str());
    return 1;
  }
  const fs::path& state = *prepared;
  fs::path accounts_file =
      o.accounts_file.empty() ? program_dir() / "testnet_accounts.json" : o.accounts_file;
  auto accounts = load_accounts(accounts_file);
  if (!accounts) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", accounts.error().c_str());
    return 1;
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals = block_stop_signals();

  boost::system::error_code ec;
  // The host is parsed only after the stop signals are blocked, so every later exit path runs with
  // the mask set.
  auto ip = boost::asio::ip::make_address(o.host, ec);
  if (ec) {
    std::fprintf(stderr, "quonvel-testnet: bad --host %s\n", o.host.c_str());
    return 2;
  }
  auto stun = StunServer::start(transport::Endpoint(ip, o.stun_port));
  // With a shaped link the viewers' relay port is the link's: the relay itself takes a free one.
  auto relay = RelayServer::start(transport::Endpoint(ip, o.shape_kbit > 0 ? 0 : o.relay_port));
  if (!stun || !relay) {
    std::fprintf(stderr, "quonvel-testnet: UDP: %s\n",
                 (!stun ? stun.error() : relay.error()).message().c_str());
    return 1;
  }

  // The viewer's slow link: in front of the relay here, on each agent's direct path there.
  std::optional<LinkShape> shape;
  std::unique_ptr<ShapedLink> relay_front;
  std::string viewers_relay = transport::format_endpoint((*relay)->addr());
  if (o.shape_kbit > 0) {
    shape = LinkShape::of(o.shape_kbit, o.shape_queue_ms, o.shape_delay_ms);
    // The shaped link takes the relay port that was asked for and passes its traffic on to the
    // relay's real address, which was bound to a free port above.
    auto front = ShapedLink::start(*shape, {ip, o.relay_port, std::nullopt, (*relay)->addr()});
    if (!front) {
      std::fprintf(stderr, "quonvel-testnet: shaped link: %s\n", front.error().message().c_str());
      return 1;
    }
    relay_front = std::move(*front);
    // Only the viewers are told the shaped front's address. The agents still get the relay's own
    // address below.
    viewers_relay = transport::format_endpoint(relay_front->a_addr());
  }

  // The screens are read before the accounts are moved into the Directory.
  auto screens = agent_screens(*accounts);
  Directory directory(std::move(*accounts), o.seed);
  // The gateway may ask for a launch before the AgentPool exists or after shutdown has begun.
  // While this holds null, such launches are dropped.
  std::atomic<AgentPool*> pool{nullptr};
  std::unique_ptr<Gateway> gateway;
  try {
    Gateway::Options gateway_options{o.host, o.gateway_port};
    gateway_options.stun_addr = transport::format_endpoint((*stun)->addr());
    gateway_options.relay_addr = viewers_relay;
    gateway_options.support_agent = o.support_agent;
    gateway_options.support_delay = std::chrono::milliseconds(o.support_delay_ms);
    gateway = std::make_unique<Gateway>(std::move(gateway_options), directory, **relay,
                                        [&pool](AgentLaunch launch) {
                                          if (AgentPool* p = pool.load()) p->launch(launch);
                                        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quonvel-testnet: gateway: %s\n", e.what());
    return 1;
  }

  std::unique_ptr<UpdateServer> updates;
  if (!o.update_dir.empty()) {
    // The update server uses the gateway's PKI, so it can only start once the gateway exists.
    auto started = UpdateServer::start(o.host, o.update_port, o.update_dir, gateway->pki());
    if (!started) {
      std::fprintf(stderr, "quonvel-testnet: --update-dir: %s\n", started.error().c_str());
      return 1;
    }
    updates = std::move(*started);
  }

  fs::path ca_file = state / "testnet_ca.pem";
  // The gateway's CA is written into the state directory before any agent starts, so the agents
  // inherit the environment variable pointing at it.
  if (auto r = base::write_private_file(ca_file, gateway->ca_pem()); !r) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", r.error().c_str());
    return 1;
  }
  ::setenv("QUONVEL_CA_FILE", ca_file.c_str(), 1);  // the agents trust the gateway through it

  AgentSettings settings;
  settings.gateway_url = fmt::format("wss://{}:{}", o.host, gateway->port());
  settings.stun_addr = transport::format_endpoint((*stun)->addr());
  // Agents use the relay directly, never the shaped front that the viewers use.
  settings.relay_addr = transport::format_endpoint((*relay)->addr());
  settings.force_relay = o.force_relay;
  settings.shape = shape;
  settings.seed = o.seed;
  settings.screens = std::move(screens);
  if (!o.prepared_video.empty()) {
    auto spec = parse_prepared_video(o.prepared_video);
    if (!spec) {
      std::fprintf(stderr, "quonvel-testnet: %s\n", spec.error().c_str());
      return 2;
    }
    // Made beside the service's start; the log says when it is there.
    settings.prepared = std::async(std::launch::async, [spec = *spec, seed = o.seed] {
                          const auto started = std::chrono::steady_clock::now();
                          auto made = prepare_video(spec, seed);
                          if (!made) {
                            log("prepared video refused: {}", made.error());
                            return std::shared_ptr<const PreparedVideo>();
                          }
                          log("prepared video {}x{}: {} pictures, {} bytes, made in {} ms",
                              spec.width, spec.height, spec.count, made->bytes,
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
                          return std::make_shared<const PreparedVideo>(std::move(*made));
                        }).share();
  }
  settings.files.style = o.agent_posix_paths ? AgentPathStyle::Posix : AgentPathStyle::Windows;
  try {
    if (o.agent_files.empty()) {
      // Without --agent-files, a sample tree is made fresh in the state directory. A given
      // directory is made absolute and prepared instead.
      settings.files.root = state / "agent-files";
      make_sample_agent_files(settings.files.root);
    } else {
      settings.files.root = fs::absolute(o.agent_files);
      prepare_agent_files(settings.files.root);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quonvel-testnet: --agent-files: %s\n", e.what());
    return 1;
  }
  AgentPool::Events events;
  // The pool's events feed back into the directory and the gateway: released ids return to the
  // directory, and failed joins and ended sessions are reported to the gateway.
  events.released = [&directory](const std::string& id) { directory.release(id); };
  events.join_failed = [&gateway](const std::string& key, const std::string& reason) {
    gateway->agent_failed(key, reason);
  };
  events.session_ended = [&gateway](const std::string& key) { gateway->session_ended(key); };
  auto agents = std::make_unique<AgentPool>(settings, std::move(events));
  // Publishing the pool here is the point from which gateway launches reach agents.
  pool = agents.get();

  log("gateway {}", settings.gateway_url);
  log("stun {}", settings.stun_addr);
  log("relay {}", settings.relay_addr);
  log("ca file {}", ca_file.string());
  if (updates) {
    log("updates https://{}:{}/download/ from {}", o.host, updates->port(),
        fs::absolute(o.update_dir).string());
  }
  log("accounts {}", accounts_file.string());
  if (o.force_relay) log("agents never answer punches");
  if (shape) log("the viewer's link: {}; its relay {}", shape->describe(), viewers_relay);
  if (o.support_agent) {
    log("a customer's {} joins every support session after {} ms",
        *o.support_agent == 1 ? "phone" : "pc", o.support_delay_ms);
  }
  log("agent files {} ({} paths)", settings.files.root.string(),
      o.agent_posix_paths ? "posix" : "windows");
  // "ready" comes after every other startup line, so a test reading the output knows each address
  // above is already in use.
  log("ready");
  // "end ID" lines end that device's session; "code-again LOGIN" answers that login's next
  // code check with a new code request.
  start_agent_command_reader([&directory](std::string_view line) {
    if (handle_stranger_command(line)) return true;
    constexpr std::string_view kCodeAgain = "code-again ";
    if (!line.starts_with(kCodeAgain) || line.size() == kCodeAgain.size()) return false;
    std::string login(line.substr(kCodeAgain.size()));
    while (!login.empty() && (login.back() == '\r' || login.back() == ' ')) login.pop_back();
    directory.ask_code_again(login);
    log("command: code-again {}", login);
    return true;
  });

  int sig = 0;
  // The service blocks here until SIGTERM or SIGINT. Both are masked, so only sigwait receives
  // them.
  sigwait(&signals, &sig);
  log("stopping on signal {}", sig);
  // Shutdown clears the pool first so no new launches happen, and stops every agent before the
  // gateway they call back into is destroyed. The relay and STUN server are reset last, after the
  // shaped front that forwards to the relay.
  pool = nullptr;
  agents->stop_all();
  updates.reset();
  gateway.reset();
  agents.reset();
  relay_front.reset();
  relay->reset();
  stun->reset();
  log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments, without the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  // "device ..." after the common options runs a resident agent instead of the service.
  auto device = std::ranges::find(args, std::string("device"));
  std::vector<std::string> device_args;
  const bool resident = device != args.end();
  if (resident) {
    device_args.assign(device + 1, args.end());
    args.erase(device, args.end());
  }
  auto options = parse_options(args);
  // Parse errors print the message and usage to stderr and exit with 2. --help prints usage to
  // stdout and exits with 0, even in device mode.
  if (!options) {
    std::fprintf(stderr, "quonvel-testnet: %s\n\n%s", options.error().c_str(),
                 usage_text().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (resident) {
    auto r = parse_resident_options(device_args);
    if (!r) {
      std::fprintf(stderr, "quonvel-testnet: %s\n\n%s", r.error().c_str(), usage_text().c_str());
      return 2;
    }
    // In device mode a single resident agent runs instead of the whole service.
    return run_resident(*options, *r);
  }
  return run(*options);
}
