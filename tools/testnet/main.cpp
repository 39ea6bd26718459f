// quonvel-testnet: the gateway, STUN service, relay and remote agents on loopback, until
// SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "testnet/agent.h"
#include "testnet/agent_log.h"
#include "testnet/directory.h"
#include "testnet/gateway.h"
#include "testnet/log.h"
#include "testnet/options.h"
#include "testnet/udp_services.h"

namespace fs = std::filesystem;
using namespace quonvel;
using namespace quonvel::testnet;

namespace {

fs::path program_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Every library that writes files (punch traces, debug logs) finds its folders through the
// XDG variables; pointing them into the state folder keeps the service's files together.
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

int run(const TestnetOptions& o) {
  fs::path state = fs::absolute(o.state_dir);
  if (auto r = base::ensure_private_dir(state); !r) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", r.error().c_str());
    return 1;
  }
  if (auto r = confine_files(state); !r) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", r.error().c_str());
    return 1;
  }
  fs::path accounts_file =
      o.accounts_file.empty() ? program_dir() / "testnet_accounts.json" : o.accounts_file;
  auto accounts = load_accounts(accounts_file);
  if (!accounts) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", accounts.error().c_str());
    return 1;
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(o.host, ec);
  if (ec) {
    std::fprintf(stderr, "quonvel-testnet: bad --host %s\n", o.host.c_str());
    return 2;
  }
  auto stun = StunServer::start(transport::Endpoint(ip, o.stun_port));
  auto relay = RelayServer::start(transport::Endpoint(ip, o.relay_port));
  if (!stun || !relay) {
    std::fprintf(stderr, "quonvel-testnet: UDP: %s\n",
                 (!stun ? stun.error() : relay.error()).message().c_str());
    return 1;
  }

  auto screens = agent_screens(*accounts);
  Directory directory(std::move(*accounts), o.seed);
  std::atomic<AgentPool*> pool{nullptr};
  std::unique_ptr<Gateway> gateway;
  try {
    gateway = std::make_unique<Gateway>(Gateway::Options{o.host, o.gateway_port}, directory,
                                        **relay, [&pool](AgentLaunch launch) {
                                          if (AgentPool* p = pool.load()) p->launch(launch);
                                        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quonvel-testnet: gateway: %s\n", e.what());
    return 1;
  }

  fs::path ca_file = state / "testnet_ca.pem";
  if (auto r = base::write_private_file(ca_file, gateway->ca_pem()); !r) {
    std::fprintf(stderr, "quonvel-testnet: %s\n", r.error().c_str());
    return 1;
  }
  ::setenv("QUONVEL_CA_FILE", ca_file.c_str(), 1);  // the agents trust the gateway through it

  AgentSettings settings;
  settings.gateway_url = fmt::format("wss://{}:{}", o.host, gateway->port());
  settings.stun_addr = transport::format_endpoint((*stun)->addr());
  settings.relay_addr = transport::format_endpoint((*relay)->addr());
  settings.force_relay = o.force_relay;
  settings.seed = o.seed;
  settings.screens = std::move(screens);
  settings.files.style = o.agent_posix_paths ? AgentPathStyle::Posix : AgentPathStyle::Windows;
  try {
    if (o.agent_files.empty()) {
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
  events.released = [&directory](const std::string& id) { directory.release(id); };
  events.join_failed = [&gateway](const std::string& key, const std::string& reason) {
    gateway->agent_failed(key, reason);
  };
  auto agents = std::make_unique<AgentPool>(settings, std::move(events));
  pool = agents.get();

  log("gateway {}", settings.gateway_url);
  log("stun {}", settings.stun_addr);
  log("relay {}", settings.relay_addr);
  log("ca file {}", ca_file.string());
  log("accounts {}", accounts_file.string());
  if (o.force_relay) log("agents never answer punches");
  log("agent files {} ({} paths)", settings.files.root.string(),
      o.agent_posix_paths ? "posix" : "windows");
  log("ready");
  start_agent_command_reader();  // "end ID" lines end that device's session

  int sig = 0;
  sigwait(&signals, &sig);
  log("stopping on signal {}", sig);
  pool = nullptr;
  agents->stop_all();
  gateway.reset();
  agents.reset();
  relay->reset();
  stun->reset();
  log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::fprintf(stderr, "quonvel-testnet: %s\n\n%s", options.error().c_str(),
                 usage_text().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  return run(*options);
}
