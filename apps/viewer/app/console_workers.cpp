/*
 * Runs each console gateway request on its own joinable thread, which builds a one-thread
 * io_context, drives one client_core operation to its end and sends one mapped value on its
 * channel. A process-wide registry guarded by one mutex holds each thread with the flag it sets
 * last, and every context now running, so stop_console_workers can stop those contexts and then
 * join or detach the threads. Each spawn joins the threads whose flag is already set, and
 * join_console_workers or stop_console_workers take the rest. The outcome mappings turn login
 * answers into LoginEvent values, and the App's starts open a channel and keep its receiver before
 * spawning.
 */
#include "viewer/app/console_workers.h"

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/thread.h"
#include "viewer/app/app.h"
#include "viewer/app/connect_log.h"
#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {

namespace asio = boost::asio;
namespace cc = client_core;
using LoginOutcome = std::expected<cc::Answered<cc::LoginResult>, cc::CoreError>;

namespace {

// Atomic because worker threads load it while the loop's thread stores it; null means no call.
// Each worker reads it once, after its work is gone and before it raises its flag.
std::atomic<void (*)()> worker_end_notice{nullptr};

// Every worker's thread until it is joined, with the flag it raises as its last step, and the
// runtime each one is running.
struct Workers {
  struct Running {
    std::thread thread;
    // Shared by the thread's lambda and the registry entry, so the flag stays valid whichever side
    // lets go first.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex;
  std::vector<Running> running;
  // Raw pointers to contexts owned by run_on_runtime, which erases each one under the mutex before
  // the context is destroyed, so a stop through this set only reaches live contexts.
  std::set<asio::io_context*> runtimes;
  bool stopping = false;  // the program ends: runtimes stop as soon as they are made
};
// Never destroyed: a worker the program's end left running may still reach it.
Workers& workers() {
  static auto* w = new Workers;
  return *w;
}

// Takes out the workers that `pick` chooses, under the lock.
template <typename Pick>
std::vector<Workers::Running> take_workers(Pick pick) {
  std::vector<Workers::Running> out;
  std::lock_guard lock(workers().mutex);
  auto& running = workers().running;
  // erase hands back the next element, so the walk neither skips nor revisits entries, and the
  // kept ones keep their order.
  for (auto it = running.begin(); it != running.end();) {
    if (pick(*it)) {
      out.push_back(std::move(*it));
      it = running.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// A worker's thread: runs `work`, lets go of what it holds (its sender among it), then tells
// the loop. Workers that ended before are joined here, on the caller's thread: they are past
// their last step, so that waits only for their threads' own end.
void spawn_worker(std::string name, std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread =
      base::spawn_joinable(std::move(name), [work = std::move(work), done]() mutable {
        {
          // Moved into a block-local and destroyed at the block's end, so the captured sender and
          // access are gone before the notice runs: a receiver polled from the notice already sees
          // the channel disconnected.
          std::function<void()> run = std::move(work);
          run();
        }
        if (auto notice = worker_end_notice.load()) notice();
        // Raised after the notice, so a joiner that sees true waits only for the lambda's return.
        done->store(true);
      });
  {
    std::lock_guard lock(workers().mutex);
    // Registered before the sweep below, so a thread that ends at once is joined by this same
    // sweep or the next one.
    workers().running.push_back({std::move(thread), std::move(done)});
  }
  // Joining only threads whose flag is set means this call never waits on a request still under
  // way.
  for (auto& ended : take_workers([](const Workers::Running& r) { return r.done->load(); })) {
    ended.thread.join();
  }
}

// One operation on a fresh single-threaded io_context. A context that cannot be built is
// reported as its error text, and so is an operation the program's end stopped; what the
// operation returns is passed through.
template <typename MakeTask>
auto run_on_runtime(MakeTask&& make_task)
    -> std::expected<decltype(asio::co_spawn(std::declval<asio::io_context&>(), make_task(),
                                             asio::use_future)
                                  .get()),
                     std::string> {
  std::unique_ptr<asio::io_context> ioc;
  try {
    // The constructor can throw; with the hint 1 the context is meant for the one thread that
    // calls run.
    ioc = std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Spawned before run, so the future becomes ready only if the coroutine finishes inside run.
  auto result = asio::co_spawn(*ioc, make_task(), asio::use_future);
  {
    std::lock_guard lock(workers().mutex);
    // The check and the insert share one lock with stop_console_workers: either it already set
    // stopping and the context is stopped here, or it finds the context in the set; none slips
    // between. A stopped context makes run return at once.
    if (workers().stopping) ioc->stop();
    workers().runtimes.insert(ioc.get());
  }
  ioc->run();
  {
    std::lock_guard lock(workers().mutex);
    workers().runtimes.erase(ioc.get());
  }
  // Stopped before the operation completed: the context's end drops what was under way.
  if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return std::unexpected(std::string("stopped"));
  }
  return result.get();
}

}  // namespace

LoginInfo login_info_from(const cc::LoginResult::LoggedIn& logged_in) {
  // Aggregate order of LoginInfo: name, slots, token, user id, seat count.
  return LoginInfo{logged_in.display_name, logged_in.in_use_slots, logged_in.device_token,
                   logged_in.user_id, logged_in.seat_count};
}

LoginEvent login_event_from(const LoginOutcome& outcome) {
  if (!outcome) {
    const cc::CoreError& error = outcome.error();
    // The gateway's own reason reaches the login card without the variant's prefix.
    if (auto* rejected = std::get_if<cc::CoreError::Rejected>(&error.value)) {
      return LoginEvent::Failed{rejected->reason};
    }
    if (auto* locked = std::get_if<cc::CoreError::Locked>(&error.value)) {
      return LoginEvent::Failed{locked->reason};
    }
    // Every other error kind keeps its full display text, prefix included.
    return LoginEvent::Failed{error.display()};
  }
  if (auto* in = std::get_if<cc::LoginResult::LoggedIn>(&outcome->value.value)) {
    return LoginEvent::LoggedIn{login_info_from(*in)};
  }
  // Any answer that is not LoggedIn is read as OtpRequired; std::get throws if it holds another
  // alternative.
  return LoginEvent::OtpRequired{
      std::get<cc::LoginResult::OtpRequired>(outcome->value.value).email_masked};
}

std::optional<LoginEvent> refresh_event_from(const LoginOutcome& outcome) {
  // Errors and code demands yield nothing, so a background refresh that fails changes no screen.
  if (!outcome) return std::nullopt;
  auto* in = std::get_if<cc::LoginResult::LoggedIn>(&outcome->value.value);
  if (in == nullptr) return std::nullopt;
  return LoginEvent::SessionRefreshed{in->in_use_slots};
}

void spawn_login_worker(base::Sender<LoginEvent> events, GatewayAccess access) {
  spawn_worker("login", [events = std::move(events), a = std::move(access)] {
    std::string token = read_trusted_device_token(a.login_id);
    // The lambda captures by reference, which holds because run_on_runtime returns only after the
    // context's run has ended.
    auto outcome = run_on_runtime(
        [&] { return cc::login_op(a.hosts, a.port, a.login_id, a.password, token, a.options); });
    // A context that could not be built, or one stopped at the program's end, reaches the card as
    // runtime_failure's text.
    events.send(outcome ? login_event_from(*outcome)
                        : LoginEvent(LoginEvent::Failed{runtime_failure(outcome.error())}));
  });
}

void spawn_verify_otp_worker(base::Sender<LoginEvent> events, GatewayAccess access,
                             OtpSubmission otp) {
  spawn_worker(
      "verify-otp", [events = std::move(events), a = std::move(access), otp = std::move(otp)] {
        auto outcome = run_on_runtime([&] {
          return cc::verify_otp_op(a.hosts, a.port, a.login_id, a.password, otp.code,
                                   otp.device_name, otp.device_id, otp.trust_device, a.options);
        });
        events.send(outcome ? login_event_from(*outcome)
                            : LoginEvent(LoginEvent::Failed{runtime_failure(outcome.error())}));
      });
}

void spawn_login_refresh_worker(base::Sender<LoginEvent> events, GatewayAccess access) {
  spawn_worker("login-refresh", [events = std::move(events), a = std::move(access)] {
    std::string token = read_trusted_device_token(a.login_id);
    auto outcome = run_on_runtime([&] {
      return cc::login_refresh_op(a.hosts, a.port, a.login_id, a.password, token, a.options);
    });
    // A runtime failure sends nothing; the receiver then sees only the disconnect.
    if (!outcome) return;
    if (auto event = refresh_event_from(*outcome)) events.send(std::move(*event));
  });
}

void spawn_device_list_worker(base::Sender<std::vector<cc::DeviceEntry>> devices,
                              GatewayAccess access) {
  spawn_worker("device-list", [devices = std::move(devices), a = std::move(access)] {
    auto outcome = run_on_runtime(
        [&] { return cc::device_list_op(a.hosts, a.port, a.login_id, a.password, a.options); });
    // Only a full success sends; otherwise the channel just closes, which the App reads as the
    // request's end.
    if (outcome && *outcome) devices.send(std::move((*outcome)->value.devices));
  });
}

void spawn_wake_device_worker(base::Sender<WakeOutcome> result, GatewayAccess access,
                              WakeRequest request) {
  spawn_worker("wake-device",
               [result = std::move(result), a = std::move(access), r = std::move(request)] {
                 auto outcome = run_on_runtime([&] {
                   return cc::wake_device_op(a.hosts, a.port, a.login_id, a.password, r.device_id,
                                             r.method, r.ddns_host, r.forward_port, a.options);
                 });
                 // No runtime, no value; a gateway error goes out as its display text.
                 if (!outcome) return;
                 if (*outcome) {
                   result.send(std::move((*outcome)->value));
                 } else {
                   result.send(std::unexpected((*outcome).error().display()));
                 }
               });
}

void spawn_rename_device_worker(base::Sender<DeviceOpResult> result, GatewayAccess access,
                                std::string device_id, std::string alias) {
  spawn_worker("rename-device", [result = std::move(result), a = std::move(access),
                                 id = std::move(device_id), alias = std::move(alias)] {
    auto outcome = run_on_runtime([&] {
      return cc::rename_device_op(a.hosts, a.port, a.login_id, a.password, id, alias, a.options);
    });
    // Three cases: runtime failure as runtime_failure text, success as an empty value, gateway
    // error as its display text.
    if (!outcome) {
      result.send(std::unexpected(runtime_failure(outcome.error())));
    } else if (*outcome) {
      result.send({});
    } else {
      result.send(std::unexpected((*outcome).error().display()));
    }
  });
}

void spawn_remove_device_worker(base::Sender<DeviceOpResult> result, GatewayAccess access,
                                std::string device_id) {
  spawn_worker("remove-device", [result = std::move(result), a = std::move(access),
                                 id = std::move(device_id)] {
    auto outcome = run_on_runtime([&] {
      return cc::remove_device_op(a.hosts, a.port, a.login_id, a.password, id, a.options);
    });
    if (!outcome) {
      result.send(std::unexpected(runtime_failure(outcome.error())));
    } else if (*outcome) {
      result.send({});
    } else {
      result.send(std::unexpected((*outcome).error().display()));
    }
  });
}

void set_worker_end_notice(void (*notice)()) { worker_end_notice.store(notice); }

void join_console_workers() {
  // Takes every entry and blocks until each thread returns, so nothing a worker held outlives this
  // call.
  for (auto& worker : take_workers([](const Workers::Running&) { return true; })) {
    worker.thread.join();
  }
}

void stop_console_workers(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(workers().mutex);
    // Set under the same lock as the stops, so a request started afterwards stops the moment its
    // context is made.
    workers().stopping = true;
    for (asio::io_context* ioc : workers().runtimes) ioc->stop();
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  auto all_done = [] {
    std::lock_guard lock(workers().mutex);
    return std::ranges::all_of(workers().running,
                               [](const Workers::Running& r) { return r.done->load(); });
  };
  // Polls every 2 ms until each flag is set or the limit passes; with a limit of 500 ms that is
  // about 250 checks at most.
  while (!all_done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& worker : take_workers([](const Workers::Running&) { return true; })) {
    // Threads past their last step are joined; the others are detached, so this call never waits
    // beyond the limit plus the joins.
    if (worker.done->load()) {
      worker.thread.join();
    } else {
      worker.thread.detach();  // held up outside its runtime (a name lookup): ends with the process
    }
  }
}

// ---- The App's starts

void App::start_login_refresh() {
  // A refresh needs a signed-in session; without one nothing starts.
  if (!login_info) return;
  auto [tx, rx] = base::make_channel<LoginEvent>();
  // Replaces any earlier receiver; an older worker's value then goes to a dropped channel, which
  // its send tolerates.
  login_rx = std::move(rx);
  spawn_login_refresh_worker(std::move(tx), GatewayAccess{gateway_hosts(server), signal_port,
                                                          trimmed_string(login_id), password_used});
}

void App::start_device_list_refresh() {
  // While a receiver is held a list request is still outstanding, so at most one runs at a time.
  if (device_list_rx) return;
  std::string id = trimmed_string(login_id);
  // A trimmed empty id or an empty password starts no request and leaves the request time
  // unchanged.
  if (id.empty() || password_used.empty()) return;
  // Recorded before spawning, so the time marks the request's start rather than its answer.
  device_list_requested_at = now();
  auto [tx, rx] = base::make_channel<std::vector<cc::DeviceEntry>>();
  device_list_rx = std::move(rx);
  spawn_device_list_worker(std::move(tx),
                           GatewayAccess{gateway_hosts(server), signal_port, id, password_used});
}

}  // namespace quonvel::viewer::app
