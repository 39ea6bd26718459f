/*
 * Runs the viewer's connection attempts on background threads and reports each outcome as
 * ConnectEvent messages. Every attempt is a coroutine on its own single-threaded io_context,
 * driven by run_attempt, which may end it on a time limit or on a polled cancel flag. A device or
 * support connection goes through finish_connected, which starts a keepalive and then the session.
 * A reconnect goes straight to establish_session, which starts the KCP driver and the pipeline and
 * builds the ConnectedSession. deliver_connected hands that record to the App, or raises its stops
 * if nobody receives it.
 */
#include "viewer/app/connection_workers.h"

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/diag.h"
#include "base/thread.h"
#include "client_core/gateway_ops.h"
#include "transport/kcp_driver.h"
#include "viewer/app/connect_log.h"

namespace quonvel::viewer::app {

namespace asio = boost::asio;
namespace cc = client_core;
namespace pl = pipeline;

namespace {

// Sent instead of the generic failure text when the gateway rejects a device connect with the
// reason "device_locked".
constexpr const char* kLockedText =
    "이 PC는 사용 중지 상태입니다. 등록한 PC가 채널 수에 비해 많아, 홈페이지 내 계정 › 사용 "
    "현황·채널에서 고른 PC만 원격 접속할 수 있습니다.";

// How one attempt on a worker's runtime ended.
struct Attempt {
  enum class End { Done, RuntimeFailed, TimedOut, Cancelled };
  End end = End::Done;
  // Set only by the coroutine's completion handler. It stays empty after RuntimeFailed, and also
  // when a timer or the cancel poll stopped the context first.
  std::optional<ConnectResult> result;
  std::string runtime_error;
};

// Runs `task` on a fresh single-threaded io_context. It stops early when `limit` passes or the
// cancel flag is raised (looked at every `poll`); the unfinished coroutine is then dropped with
// the context, which closes its sockets. A blocking step inside the task finishes first.
template <typename MakeTask>
Attempt run_attempt(MakeTask&& make_task, std::optional<std::chrono::milliseconds> limit,
                    const CancelFlag& cancel, std::chrono::milliseconds poll) {
  Attempt attempt;
  std::unique_ptr<asio::io_context> ioc;
  // Building the context can throw. The exception text is reported as RuntimeFailed instead of
  // escaping the worker thread.
  try {
    ioc = std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    attempt.end = Attempt::End::RuntimeFailed;
    attempt.runtime_error = e.what();
    return attempt;
  }
  asio::io_context& io = *ioc;
  // An exception escaping the task becomes a signaling "internal error" result, so a finished task
  // always leaves a result. io.stop() makes run() return even while timers are still armed.
  asio::co_spawn(io, make_task(), [&](std::exception_ptr error, ConnectResult result) {
    if (error) {
      attempt.result = ConnectResult(std::unexpect, cc::signaling("internal error"));
    } else {
      attempt.result = std::move(result);
    }
    io.stop();
  });
  asio::steady_timer deadline(io);
  if (limit) {
    deadline.expires_after(*limit);
    deadline.async_wait([&](const boost::system::error_code& ec) {
      // ec is set when the timer was cancelled. A result already present means the task finished
      // first, so a late timer does not relabel it.
      if (ec || attempt.result) return;
      attempt.end = Attempt::End::TimedOut;
      io.stop();
    });
  }
  asio::steady_timer poller(io);
  // Re-arms itself every `poll` until the flag reads true. A null flag arms nothing. std::function
  // lets the lambda call itself through its captured reference.
  std::function<void()> arm_poll = [&] {
    if (!cancel) return;
    poller.expires_after(poll);
    poller.async_wait([&](const boost::system::error_code& ec) {
      if (ec || attempt.result) return;
      if (cancel->load()) {
        attempt.end = Attempt::End::Cancelled;
        io.stop();
        return;
      }
      arm_poll();
    });
  };
  arm_poll();
  io.run();
  // A present result outranks any other end, so Done always comes with a result and the other ends
  // never have one.
  if (attempt.result) attempt.end = Attempt::End::Done;
  // Dropping the context destroys an unfinished attempt and its sockets.
  deadline.cancel();
  poller.cancel();
  return attempt;
}

// Gate addresses common to every flow. The role is always Host; each worker adds its slot, login
// or key.
cc::ConnectParams base_params(const cc::GateAddrs& gate) {
  cc::ConnectParams p;
  p.gateway_url = gate.gateway_url;
  p.stun_addr = gate.stun_addr;
  p.relay_addr = gate.relay_addr;
  p.role = cc::SessionRole::Host;
  return p;
}

// A task that fails at once with `error` (a gate host that cannot be used).
asio::awaitable<ConnectResult> fail_with(cc::CoreError error) { co_return std::unexpected(error); }

}  // namespace

// Connect and discovery go straight to client_core. Fields not set here keep their defaults.
ConnectEnv default_connect_env(std::uint16_t relay_port) {
  ConnectEnv env;
  env.connect = [](cc::ConnectParams p) { return cc::connect_to_device(std::move(p)); };
  env.discover = [](std::vector<std::string> entry_points, std::uint16_t port,
                    std::vector<std::string> exclude) {
    return cc::discover_gate_op(std::move(entry_points), port, std::move(exclude));
  };
  env.relay_port = relay_port;
  return env;
}

// Example: with relay_addr "gate.example.test:9000" and relay_port 7000, the result is
// "gate.example.test:7000". Errors from gate_addrs are returned unchanged.
std::expected<cc::GateAddrs, cc::CoreError> session_gate_addrs(const std::string& gate_host,
                                                               std::uint16_t signal_port,
                                                               std::uint16_t stun_port,
                                                               std::uint16_t relay_port) {
  auto gate = cc::gate_addrs(gate_host, signal_port, stun_port);
  if (!gate) return gate;
  // The relay sits on the gate's host; only its port may differ from the service's.
  auto colon = gate->relay_addr.rfind(':');
  gate->relay_addr = fmt::format("{}:{}", gate->relay_addr.substr(0, colon), relay_port);
  return gate;
}

// Copies what the record needs before into_kcp_connection consumes the connection. The pipeline is
// handed the driver's last_receive stamp, so the record and the pipeline read the same one. A
// driver that fails to start yields an error text and no pipeline.
std::expected<ConnectedSession, std::string> establish_session(cc::DeviceConnection connection,
                                                               pl::PipelineParams params,
                                                               std::string gate_host,
                                                               pl::PipelineDeps deps) {
  std::string path_label(connection.path_label);
  std::string peer_addr = transport::format_endpoint(connection.peer_addr);
  std::string key = connection.key;
  cc::PathAddrs addrs = connection.addrs;
  std::string resume_token = connection.resume_token;
  auto relay_stop = connection.relay_stop;
  auto relay_pumps = connection.relay_pumps;
  auto view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  auto kcp = transport::start_kcp_driver(std::move(connection).into_kcp_connection());
  if (!kcp) return std::unexpected(fmt::format("KCP 시작 실패: {}", kcp.error().message()));
  params.last_receive = kcp->last_receive;
  pl::SessionHandle handle = pl::start_session_pipeline(
      params, kcp->outbound, std::move(kcp->incoming), kcp->cipher, view, std::move(deps));
  return ConnectedSession{std::move(handle),
                          std::move(path_label),
                          std::move(peer_addr),
                          std::move(resume_token),
                          std::move(gate_host),
                          addrs,
                          view,
                          kcp->stop,
                          kcp->last_receive,
                          std::move(key),
                          std::move(relay_stop),
                          std::move(relay_pumps),
                          kcp->outbound.wakeup,
                          kcp->outbound.pace};
}

// send() returns false when the receiver is gone. The session has then been moved into the dropped
// message, so these copied stop handles are the only way left to end its path.
void deliver_connected(base::Sender<ConnectEvent>& events, ConnectedSession session) {
  // Keep the stops: a session nobody takes must not live on.
  ConnectedSession stops;
  stops.stop = session.stop;
  stops.relay_stop = session.relay_stop;
  stops.wakeup = session.wakeup;
  if (!events.send(ConnectEvent::Connected{std::move(session)})) stops.shut_down();
}

namespace {

// Runs the keepalive coroutine detached until the context runs out of work. A context that cannot
// be built is not reported.
template <typename MakeTask>
void run_keepalive(MakeTask make_task) {
  std::unique_ptr<asio::io_context> ioc;
  try {
    ioc = std::make_unique<asio::io_context>(1);
  } catch (const std::exception&) {
    return;  // silent: the session goes on without it
  }
  asio::co_spawn(*ioc, make_task(), asio::detached);
  ioc->run();
}

}  // namespace

// The job is moved into the detached thread's lambda. The inner lambda's reference to it stays
// valid because run_keepalive returns before that thread's lambda does.
void start_device_keepalive(KeepaliveJob job, cc::KeepaliveOptions options) {
  base::spawn_detached("device-keepalive", [job = std::move(job), options] {
    run_keepalive([&] {
      return cc::run_session_keepalive(job.url, job.key, job.path_label, job.relayed, job.stop,
                                       options);
    });
  });
}

// Unlike the device keepalive, this loop also gets the shared support_peer_resuming flag.
void start_support_keepalive(KeepaliveJob job, cc::KeepaliveOptions options) {
  base::spawn_detached("support-keepalive", [job = std::move(job), options] {
    run_keepalive([&] {
      return cc::session_keepalive_loop(job.url, job.key, job.path_label, job.relayed, job.stop,
                                        job.support_peer_resuming, options);
    });
  });
}

namespace {

// The part after a connection succeeded, shared by the device and support flows: the keepalive
// first, then the session. A session path that fails to start raises the attempt's cancel
// flag, so the keepalive does not tell the gateway that a dead session lives on.
void finish_connected(base::Sender<ConnectEvent>& events, cc::DeviceConnection connection,
                      pl::PipelineParams params, const std::string& gate_host,
                      std::uint16_t signal_port, const CancelFlag& cancel_flag,
                      const SharedFlag& peer_resuming, bool keep_resume_token,
                      const ConnectEnv& env) {
  KeepaliveJob keepalive{fmt::format("wss://{}:{}", gate_host, signal_port),
                         connection.key,
                         std::string(connection.path_label),
                         cancel_flag,
                         peer_resuming,
                         connection.relayed};
  if (auto gate = cc::gate_addrs(gate_host, signal_port, 0)) keepalive.url = gate->gateway_url;
  // Only the support flow passes a peer_resuming flag, so its presence picks the support
  // keepalive.
  if (peer_resuming) {
    start_support_keepalive(std::move(keepalive), env.keepalive);
  } else {
    start_device_keepalive(std::move(keepalive), env.keepalive);
  }
  params.relayed = connection.relayed;
  params.clipboard = env.clipboard;
  auto session = establish_session(std::move(connection), params, gate_host, env.pipeline_deps);
  if (!session) {
    // Raising the shared cancel flag lets the already started keepalive end.
    if (cancel_flag) cancel_flag->store(true);
    events.send(ConnectEvent::Failed{session.error()});
    return;
  }
  // The device flow passes false, so a registered PC's session never keeps a resume token.
  if (!keep_resume_token) session->resume_token.clear();
  // The flag may have been raised while the session was starting. Delivering the session then
  // would bring back an attempt the App gave up.
  if (cancel_flag && cancel_flag->load()) {
    session->shut_down();  // a newer attempt or the end of the program took over
    return;
  }
  deliver_connected(events, std::move(*session));
}

}  // namespace

// No time limit and no cancel flag are given, so the attempt lasts until the connect itself ends.
void run_device_connect_worker(DeviceConnectJob job, const ConnectEnv& env) {
  auto gate = session_gate_addrs(job.gate_host, job.signal_port, job.stun_port, env.relay_port);
  auto attempt = run_attempt(
      [&]() -> asio::awaitable<ConnectResult> {
        if (!gate) return fail_with(gate.error());
        cc::ConnectParams p = base_params(*gate);
        p.slot_request = cc::SlotRequest{job.user_id, job.slot_no};
        p.login = job.login;
        p.device_id = job.device_id;
        return env.connect(std::move(p));
      },
      std::nullopt, nullptr, env.cancel_poll);
  if (attempt.end == Attempt::End::RuntimeFailed) {
    job.events.send(ConnectEvent::Failed{runtime_failure(attempt.runtime_error)});
    return;
  }
  // Safe to dereference: with no limit and no flag, RuntimeFailed is the only end without a
  // result.
  ConnectResult& result = *attempt.result;
  if (!result) {
    const cc::CoreError& error = result.error();
    auto* rejected = std::get_if<cc::CoreError::Rejected>(&error.value);
    if (rejected && rejected->reason == "device_locked") {
      job.events.send(ConnectEvent::Failed{kLockedText});
    } else {
      job.events.send(ConnectEvent::Failed{fmt::format("연결 실패: {}", error.display())});
    }
    return;
  }
  // relayed starts false here; finish_connected sets it from the connection.
  pl::PipelineParams params{job.login_id, job.display_name, job.width,   job.height,
                            job.fps,      job.slot_no,      job.av1_off, false};
  finish_connected(job.events, std::move(*result), params, job.gate_host, job.signal_port,
                   job.cancel_flag, nullptr, false, env);
}

// Marks that the gate began working on the request. run_support_connection then no longer retries
// on another gate.
void report_connect_progress(base::Sender<ConnectEvent>& events, std::atomic<bool>& progress_seen,
                             const std::string& text) {
  progress_seen.store(true);
  events.send(ConnectEvent::Status{text});
}

void run_support_connection(SupportJob job, const ConnectEnv& env) {
  std::vector<std::string> excluded;
  std::atomic<bool> progress_seen{false};
  std::string gate_host;
  std::optional<ConnectResult> outcome;
  // Runs at most twice. A retry needs `excluded` to be empty, and every retry adds a host to it.
  while (true) {
    auto attempt = run_attempt(
        [&]() -> asio::awaitable<ConnectResult> {
          // Everything reaches the coroutine as parameters, not captures: the closure dies when
          // the outer lambda returns, but parameters live in the coroutine frame. The referenced
          // locals outlive the attempt.
          return [](SupportJob& job, const ConnectEnv& env, std::vector<std::string>& excluded,
                    std::atomic<bool>& seen,
                    std::string& gate_host) -> asio::awaitable<ConnectResult> {
            // Copied because discover takes its lists by value, while gateway_hosts is still
            // needed for the fallback below.
            std::vector<std::string> hosts = job.gateway_hosts;
            std::vector<std::string> exclude = excluded;
            auto found =
                co_await env.discover(std::move(hosts), job.signal_port, std::move(exclude));
            if (found) {
              gate_host = *found;
            } else {
              // When discovery fails, the first listed host is used. With no hosts the empty
              // string goes to session_gate_addrs, and its answer decides the attempt.
              gate_host = job.gateway_hosts.empty() ? std::string() : job.gateway_hosts.front();
            }
            auto gate =
                session_gate_addrs(gate_host, job.signal_port, job.stun_port, env.relay_port);
            if (!gate) co_return std::unexpected(gate.error());
            cc::ConnectParams p = base_params(*gate);
            p.slot_request = cc::SlotRequest{job.user_id, job.slot_no};
            p.login = job.login;
            // Raw pointers into the job and the worker's flag, both alive until this worker
            // returns.
            base::Sender<ConnectEvent>* events = &job.events;
            std::atomic<bool>* seen_flag = &seen;
            p.on_progress = [events, seen_flag](const std::string& text) {
              report_connect_progress(*events, *seen_flag, text);
            };
            co_return co_await env.connect(std::move(p));
          }(job, env, excluded, progress_seen, gate_host);
        },
        std::nullopt, job.cancel_flag, env.cancel_poll);
    if (attempt.end == Attempt::End::RuntimeFailed) {
      job.events.send(ConnectEvent::Failed{runtime_failure(attempt.runtime_error)});
      return;
    }
    // A cancelled attempt sends nothing; the App already dropped it.
    if (attempt.end == Attempt::End::Cancelled) return;  // the App gave the attempt up
    ConnectResult& result = *attempt.result;
    if (result) {
      outcome = std::move(result);
      break;
    }
    const cc::CoreError& error = result.error();
    // Retry only once, only if no progress was reported, and only for errors that allow the next
    // entry point. The failed host is then left out of the next discovery.
    bool retry = excluded.empty() && !progress_seen.load() && error.allows_next_entry_point();
    if (!retry) {
      outcome = std::move(result);
      break;
    }
    base::debug_log_line(kConnectLog,
                         fmt::format("배정 게이트 {} 접속 실패({}) → 그 게이트를 빼고 다시 배정",
                                     gate_host, error.display()));
    excluded.push_back(gate_host);
  }
  if (!*outcome) {
    job.events.send(ConnectEvent::Failed{fmt::format("연결 실패: {}", outcome->error().display())});
    return;
  }
  pl::PipelineParams params{job.login_id, job.display_name, job.width,   job.height,
                            job.fps,      job.slot_no,      job.av1_off, false};
  // true keeps the resume token, so a support session can be resumed.
  finish_connected(job.events, std::move(**outcome), params, gate_host, job.signal_port,
                   job.cancel_flag, job.support_peer_resuming, true, env);
}

// Bounded by env.reconnect_limit. Timeout and cancel both end with the same timeout text.
void run_reconnect_worker(ReconnectJob job, const ConnectEnv& env) {
  auto gate = session_gate_addrs(job.gate_host, job.signal_port, job.stun_port, env.relay_port);
  auto attempt = run_attempt(
      [&]() -> asio::awaitable<ConnectResult> {
        if (!gate) return fail_with(gate.error());
        cc::ConnectParams p = base_params(*gate);
        p.key = job.key;
        p.resume_token = job.resume_token;
        return env.connect(std::move(p));
      },
      env.reconnect_limit, nullptr, env.cancel_poll);
  switch (attempt.end) {
    case Attempt::End::RuntimeFailed:
      job.events.send(ConnectEvent::Failed{runtime_failure(attempt.runtime_error)});
      return;
    case Attempt::End::TimedOut:
    case Attempt::End::Cancelled:
      job.events.send(ConnectEvent::Failed{"재연결 시도 시간 초과"});
      return;
    case Attempt::End::Done:
      break;
  }
  ConnectResult& result = *attempt.result;
  if (!result) {
    job.events.send(ConnectEvent::Failed{fmt::format("재연결 실패: {}", result.error().display())});
    return;
  }
  // relayed is taken straight from the result, since finish_connected is not used here.
  pl::PipelineParams params{job.hello_name, job.hello_detail, job.width,   job.height,
                            job.fps,        job.hello_value,  job.av1_off, result->relayed};
  params.clipboard = env.clipboard;
  // A resumed session runs without a keepalive of its own.
  auto session = establish_session(std::move(*result), params, job.gate_host, env.pipeline_deps);
  if (!session) {
    job.events.send(ConnectEvent::Failed{session.error()});
    return;
  }
  deliver_connected(job.events, std::move(*session));
}

// The job and a copy of the environment move into the detached thread, so the caller's objects can
// go once this returns.
void spawn_device_connect_worker(DeviceConnectJob job, ConnectEnv env) {
  base::spawn_detached("device-connect", [job = std::move(job), env = std::move(env)]() mutable {
    run_device_connect_worker(std::move(job), env);
  });
}

void spawn_support_connection(SupportJob job, ConnectEnv env) {
  base::spawn_detached("support-connect", [job = std::move(job), env = std::move(env)]() mutable {
    run_support_connection(std::move(job), env);
  });
}

void spawn_reconnect_worker(ReconnectJob job, ConnectEnv env) {
  base::spawn_detached("reconnect", [job = std::move(job), env = std::move(env)]() mutable {
    run_reconnect_worker(std::move(job), env);
  });
}

}  // namespace quonvel::viewer::app
