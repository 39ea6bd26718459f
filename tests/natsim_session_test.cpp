// Whole sessions through real address translation: quonvel-testnet's gateway, STUN and relay
// on the simulated Internet, its agent resident on pc-b in the second home, and the viewer's
// connection set-up, KCP driver and session pipeline on pc-a. Each case shows the path the
// routers allow, sealed traffic both ways and live decoded pictures; the last one takes the
// agent's router's mappings away mid-session and resumes with the session's token.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/run_tool.h"
#include "client_core/device_connection.h"
#include "client_core/testing/run_task.h"
#include "e2e_support.h"
#include "natsim_topology.h"
#include "testnet_login.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::natsim {
namespace {

namespace fs = std::filesystem;
namespace cc = client_core;
namespace pl = viewer::pipeline;
using namespace std::chrono_literals;
using e2e::TestnetProcess;
using e2e::wait_until;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kLogin = "demo@quonvel.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kDevice = "PC-0001";
constexpr std::uint16_t kStunPort = 3478;
static_assert(kRelayPort == cc::kRelayPort);

// One row of the summary table.
struct Row {
  std::string name;
  std::string label;
  double ready_s = 0;
  double pictures_s = 0;
  double relay_share = 0;
};

// The service in "wan" and the resident agent in "pc-b" for one case.
class Service {
 public:
  explicit Service(const NatTopology& topology) : topology_(topology) {
    service_root_ = e2e::make_temp_root("quonvel_natsim");
    device_root_ = e2e::make_temp_root("quonvel_natsim");
    topology_.run_in("wan", [&] {
      service_ = std::make_unique<TestnetProcess>(
          service_root_, std::vector<std::string>{"--host", kServiceAddress, "--stun-port",
                                                  std::to_string(kStunPort), "--relay-port",
                                                  std::to_string(cc::kRelayPort)});
    });
    auto port = service_->wait_for(R"(gateway wss://[0-9.]+:(\d+))", 20s);
    ca_ = service_->wait_for(R"(ca file (\S+))", 5s).value_or("");
    if (!port || ca_.empty() || !service_->wait_for("(ready)", 5s)) return;
    gateway_port_ = static_cast<std::uint16_t>(std::stoi(*port));
    topology_.run_in("pc-b", [&] {
      device_ = std::make_unique<TestnetProcess>(
          device_root_, std::vector<std::string>{"device", "--gateway", gateway_url(), "--device",
                                                 kDevice, "--ca", ca_});
    });
    if (device_->wait_for("(online)", 20s) &&
        service_->wait_for("resident agent of (PC-0001) online", 5s)) {
      ready_ = true;
    }
  }
  ~Service() {
    if (device_) {
      EXPECT_EQ(device_->terminate(30s), std::optional<int>(0));
    }
    if (service_) {
      EXPECT_EQ(service_->terminate(30s), std::optional<int>(0));
    }
    device_.reset();
    service_.reset();
    std::error_code ec;
    fs::remove_all(service_root_, ec);
    fs::remove_all(device_root_, ec);
  }

  bool ready() const { return ready_; }
  std::string gateway_url() const {
    return fmt::format("wss://{}:{}", kServiceAddress, gateway_port_);
  }
  std::string logs() const {
    return "--- service\n" + service_->log() + "--- resident agent\n" +
           (device_ ? device_->log() : std::string());
  }
  TestnetProcess& service() { return *service_; }
  const std::string& ca() const { return ca_; }
  std::uint16_t gateway_port() const { return gateway_port_; }

 private:
  const NatTopology& topology_;
  fs::path service_root_, device_root_;
  std::unique_ptr<TestnetProcess> service_, device_;
  std::string ca_;
  std::uint16_t gateway_port_ = 0;
  bool ready_ = false;
};

// The viewer's side on pc-a: signs in (e-mail code from the service's log) and connects.
std::expected<cc::DeviceConnection, std::string> connect(Service& s,
                                                         std::optional<cc::ConnectParams> resume) {
  ::setenv(cc::kCaFileEnv, s.ca().c_str(), 1);
  cc::ConnectParams params;
  if (resume) {
    params = std::move(*resume);
  } else {
    auto in = e2e::sign_in_with_email_code(s.service(), kServiceAddress, s.gateway_port(), kLogin,
                                           kPassword);
    if (!in) return std::unexpected(in.error());
    params.slot_request = cc::SlotRequest{in->user_id, 1};
    params.login = cc::LoginCredentials{kLogin, kPassword, *in->device_token};
    params.device_id = kDevice;
  }
  params.gateway_url = s.gateway_url();
  params.stun_addr = fmt::format("{}:{}", kServiceAddress, kStunPort);
  params.relay_addr = fmt::format("{}:{}", kServiceAddress, cc::kRelayPort);
  params.role = cc::SessionRole::Host;
  cc::ConnectTimings timings;
  timings.punch_limit = 4s;
  auto conn = cc::testing::run_task([&] { return cc::connect_to_device(params, timings); });
  if (!conn) return std::unexpected(conn.error().display());
  return std::move(*conn);
}

// A running session on the viewer's side.
struct Live {
  std::optional<transport::KcpSession> kcp;
  std::shared_ptr<pl::SharedViewState> view;
  std::optional<pl::SessionHandle> handle;
  transport::StopFlag relay_stop;
  std::shared_ptr<transport::RelayPumpTracker> relay_pumps;

  void stop() {
    handle.reset();
    if (kcp) kcp->stop->store(true);
    if (relay_stop) {
      relay_stop->store(true);
      EXPECT_TRUE(relay_pumps->wait_stopped(2s));
    }
    kcp.reset();
  }
};

Live start_pipeline(cc::DeviceConnection conn) {
  Live live;
  live.relay_stop = conn.relay_stop;
  live.relay_pumps = conn.relay_pumps;
  auto kcp = transport::start_kcp_driver(std::move(conn).into_kcp_connection());
  EXPECT_TRUE(kcp.has_value());
  if (!kcp) return live;
  live.view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  live.handle =
      pl::start_session_pipeline(pl::PipelineParams{.hello_name = "natsim operator",
                                                    .hello_detail = "natsim",
                                                    .width = 640,
                                                    .height = 360,
                                                    .fps = 30},
                                 kcp->outbound, std::move(kcp->incoming), kcp->cipher, live.view);
  live.kcp = std::move(*kcp);
  return live;
}

// UDP bytes that entered the first home from the relay and from anywhere.
std::pair<double, double> udp_into_home_a(const NatTopology& t) {
  auto out = t.router_counters("nat-a");
  std::regex counter(R"re(bytes (\d+) comment "udp_(relay|all)")re");
  double service = 0, all = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), counter), end; it != end; ++it) {
    ((*it)[2] == "relay" ? service : all) = std::stod((*it)[1]);
  }
  return {service, all};
}

struct Case {
  const char* name;
  NatOptions nat;
  std::string_view label;
  bool flush_agent_router = false;
};

TEST(NatSimSession, WholeSessionsThroughTheRouters) {
  const Case cases[] = {
      {"two homes, masquerade", {}, cc::kLabelPunch},
      {"one home", {.one_home = true}, cc::kLabelLocalOnlyPunch},
      {"symmetric NAT at the agent's home", {.b_symmetric = true}, cc::kLabelRelay},
      {"UDP between the homes blocked", {.block_udp_between_homes = true}, cc::kLabelRelay},
      {"agent's router forgets its mappings", {}, cc::kLabelPunch, true},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto topology = NatTopology::create(c.nat);
    // Only a machine that cannot simulate at all skips; a case whose routers fail after the
    // first worked is a failure.
    if (!topology && topology.error().unsupported && &c == &cases[0]) {
      GTEST_SKIP() << "no simulated NATs here: " << topology.error().text;
    }
    ASSERT_TRUE(topology) << topology.error().text;
    std::optional<Service> service_holder(std::in_place, **topology);
    Service& service = *service_holder;
    ASSERT_TRUE(service.ready()) << service.logs();

    Row row{c.name, "", 0, 0, 0};
    (*topology)->run_in("pc-a", [&] {
      const auto start = SteadyClock::now();
      auto conn = connect(service, std::nullopt);
      ASSERT_TRUE(conn) << conn.error() << "\n" << service.logs();
      row.ready_s = std::chrono::duration<double>(SteadyClock::now() - start).count();
      row.label = std::string(conn->path_label);
      EXPECT_EQ(conn->path_label, c.label);
      EXPECT_EQ(conn->relayed, c.label == cc::kLabelRelay);
      const std::string key = conn->key;
      const std::string token = conn->resume_token;
      Live live = start_pipeline(std::move(*conn));
      ASSERT_TRUE(live.handle);

      // Pictures the agent encodes on pc-b are decoded here: sealed traffic one way.
      EXPECT_TRUE(wait_until([&] { return live.view->copy().change_counter >= 30; }, 30s))
          << service.logs();
      row.pictures_s = std::chrono::duration<double>(SteadyClock::now() - start).count();
      EXPECT_TRUE(live.view->copy().decoder_error.empty());
      // And the other way: the agent reads our chat and answers it.
      live.handle->chat_tx.send("natsim");
      EXPECT_TRUE(wait_until([&] { return !live.handle->chat_inbox->copy().empty(); }, 10s))
          << service.logs();

      if (c.flush_agent_router) {
        // The router loses its rules and every mapping, then gets its rules back: the agent's
        // old path is gone, and the viewer resumes the session with its token.
        const auto ruleset = (*topology)->flush_router("nat-b");
        ASSERT_TRUE(ruleset) << ruleset.error();
        std::this_thread::sleep_for(2s);
        (*topology)->restore_router("nat-b", *ruleset);
        live.stop();
        cc::ConnectParams resume;
        resume.key = key;
        resume.resume_token = token;
        const auto again = SteadyClock::now();
        auto back = connect(service, resume);
        ASSERT_TRUE(back) << back.error() << "\n" << service.logs();
        EXPECT_EQ(back->key, key);
        EXPECT_EQ(back->path_label, c.label) << "the resumed connection's path";
        Live resumed = start_pipeline(std::move(*back));
        EXPECT_TRUE(wait_until([&] { return resumed.view->copy().change_counter >= 30; }, 30s))
            << service.logs();
        row.label +=
            " (resumed in " +
            fmt::format("{:.1f} s",
                        std::chrono::duration<double>(SteadyClock::now() - again).count()) +
            ")";
        resumed.stop();
      }
      live.stop();
    });
    auto [from_service, all] = udp_into_home_a(**topology);
    row.relay_share = all > 0 ? from_service / all : 0;
    if (c.label == cc::kLabelRelay) {
      EXPECT_GT(row.relay_share, 0.9);
    } else {
      EXPECT_LT(row.relay_share, 0.1);
    }
    rows.push_back(row);
    service_holder.reset();
  }
  std::printf("\n%-40s %-28s %9s %12s %12s\n", "case", "path", "ready", "30 pictures",
              "relay share");
  for (const Row& r : rows) {
    std::printf("%-40s %-28s %8.2fs %11.2fs %11.0f%%\n", r.name.c_str(), r.label.c_str(), r.ready_s,
                r.pictures_s, r.relay_share * 100);
  }
}

}  // namespace
}  // namespace quonvel::natsim
