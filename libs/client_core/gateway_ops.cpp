/*
 * Runs each console request as a walk over entry points. walk_entry_points builds one URL per host
 * and awaits an attempt for it; it stops at the first success or at a failure that does not allow
 * the next entry point, and otherwise keeps the last failure. An attempt opens a fresh connection,
 * sends one request, then wait_reply reads messages until a matcher gives a verdict or
 * next_server_msg fails. Matchers turn the awaited reply into a value and the shared refusals into
 * a CoreError; any other message gives nullopt, and the wait goes on. The two login requests share
 * match_login through wait_login_result.
 */
#include "client_core/gateway_ops.h"

#include "client_core/gateway_wait.h"
#include "client_core/gateway_ws.h"

#include <functional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace quonvel::client_core {
namespace {

using Clock = std::chrono::steady_clock;
using M = ServerMsg;

// What a wait makes of one reply: nothing to keep waiting, else its outcome.
template <typename T>
using Verdict = std::optional<std::expected<T, CoreError>>;
// Takes the message by non-const reference so an accepting matcher can move strings and vectors
// out of the reply.
template <typename T>
using Matcher = std::function<Verdict<T>(ServerMsg&)>;

// Arguments of co_await expressions are named variables or plain pointers: g++ 12 mishandles
// temporaries with destructors that live across a suspension.

// Reads until `match` decides, the deadline passes or the stream fails. Frames that do not
// decode and replies the matcher passes over never end the wait. Pings are answered by the
// websocket layer itself while it reads.
template <typename T>
asio::awaitable<std::expected<T, CoreError>> wait_reply(GatewayWs& conn, Clock::time_point deadline,
                                                        std::string timeout_text,
                                                        Matcher<T> match) {
  // Every turn waits against the same fixed deadline, which is not reset when an unrelated message
  // arrives; timeout_text becomes the failure text, shown in the tests as "signaling: <text>".
  for (;;) {
    auto msg = co_await next_server_msg(conn, deadline, timeout_text);
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    // A nullopt verdict means the message is not this request's answer, so the loop reads again;
    // any verdict, value or error, ends the wait.
    if (auto verdict = match(*msg)) co_return std::move(*verdict);
  }
}

}  // namespace

// Checks bytes, not code points: a byte below 0x20 or equal to 0x7F is a C0 control or DEL. For
// example "t\r" fails at index 1. An empty token passes.
bool is_storable_device_token(std::string_view token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F, the other control characters, in UTF-8.
    if (c == 0xC2 && i + 1 < token.size()) {
      const auto next = static_cast<unsigned char>(token[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

namespace {

// The refusals every request shares: "login_failed" (locked or not) and "error".
std::optional<CoreError> request_refusal(const ServerMsg& msg) {
  // A locked login_failed becomes Locked and any other login_failed becomes Rejected; both carry
  // the gateway's reason text.
  if (auto* failed = msg.get_if<M::LoginFailed>()) {
    if (failed->locked) return CoreError::Locked{failed->reason};
    return CoreError::Rejected{failed->reason};
  }
  if (auto* error = msg.get_if<M::Error>()) return CoreError::Rejected{error->reason};
  return std::nullopt;
}

// Turns a shared refusal into a final verdict for any result type; nullopt means the message is no
// refusal, and the caller's matcher decides what else it means.
template <typename T>
Verdict<T> refused(const ServerMsg& msg) {
  if (auto error = request_refusal(msg))
    return std::expected<T, CoreError>(std::unexpect, std::move(*error));
  return std::nullopt;
}

// A login_ok is checked before it is accepted: a device token with a control character turns the
// whole sign-in into Rejected with kBadDeviceTokenText, so no such token reaches the caller. A
// login_ok with no token is accepted.
Verdict<LoginResult> match_login(ServerMsg& msg) {
  if (auto* ok = msg.get_if<M::LoginOk>()) {
    if (ok->device_token && !is_storable_device_token(*ok->device_token)) {
      return std::expected<LoginResult, CoreError>(std::unexpect,
                                                   CoreError::Rejected{std::string(kBadDeviceTokenText)});
    }
    // Moves the name, slots and token out of the message, which is why the matcher needs a mutable
    // message.
    return LoginResult{LoginResult::LoggedIn{ok->user_id, std::move(ok->display_name),
                                             ok->seat_count, std::move(ok->in_use_slots),
                                             std::move(ok->device_token)}};
  }
  // A request for an e-mail code is a success value, not an error; the caller then answers it
  // through verify_otp_op.
  if (auto* otp = msg.get_if<M::LoginOtpRequired>()) {
    return LoginResult{LoginResult::OtpRequired{std::move(otp->email_masked)}};
  }
  return refused<LoginResult>(msg);
}

// The first half of an attempt on one entry point: open the connection and send the request.
asio::awaitable<std::expected<std::unique_ptr<GatewayWs>, CoreError>> open_and_send(
    std::string url, ClientMsg request, std::chrono::milliseconds deadline,
    WsConnectOptions connect) {
  // A connect failure is returned unchanged; whether it lets the walk try the next entry point is
  // decided by the error itself.
  auto conn = co_await connect_gateway_ws(url, connect);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  GatewayWs& ws = **conn;
  // A gateway that stops reading cannot hold the request forever either.
  ws.tcp().expires_after(deadline);
  auto sent = co_await send_client_msg(ws, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Hands ownership of the connection to the caller, who keeps it alive for the wait that follows.
  co_return std::move(*conn);
}

// One attempt on one entry point: open, send, wait from the moment the request has gone out.
template <typename T>
asio::awaitable<std::expected<T, CoreError>> request_attempt(std::string url, ClientMsg request,
                                                             std::chrono::milliseconds deadline,
                                                             std::string timeout_text,
                                                             WsConnectOptions connect,
                                                             Matcher<T> match) {
  using Result = std::expected<T, CoreError>;
  auto conn = co_await open_and_send(std::move(url), std::move(request), deadline, connect);
  if (!conn) co_return Result(std::unexpect, std::move(conn.error()));
  GatewayWs& ws = **conn;
  // Counted after open_and_send returns, so connect and handshake time does not shorten the reply
  // wait; with two silent gateways and 300 ms, the test run takes at least 600 ms.
  const auto until = Clock::now() + deadline;
  // ws refers to the GatewayWs owned by conn, which lives in this frame until wait_reply has
  // finished.
  co_return co_await wait_reply<T>(ws, until, std::move(timeout_text), std::move(match));
}

// A login request (a login or an e-mail code) on one entry point, answered by the login wait.
asio::awaitable<std::expected<LoginResult, CoreError>> login_attempt(
    std::string url, ClientMsg request, std::chrono::milliseconds deadline,
    WsConnectOptions connect) {
  auto conn = co_await open_and_send(std::move(url), std::move(request), deadline, connect);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  GatewayWs& ws = **conn;
  // wait_login_result fixes its own point in time from deadline, again counted from after the
  // send.
  co_return co_await wait_login_result(ws, deadline);
}

// Builds the attempt for one entry point URL and host.
template <typename T>
using Attempt =
    std::function<asio::awaitable<std::expected<T, CoreError>>(std::string url, std::string host)>;

// remembered starts as a signaling error with kNoEntryPointText, so an empty list fails at once;
// each failure that allows the next entry point replaces it. Example: a refused connect, then a
// closed stream on gw-a, then an answer on gw-b gives gw-b's answer; gw-a alone gives the
// closed-stream error.
template <typename T>
asio::awaitable<std::expected<Answered<T>, CoreError>> walk_entry_points(
    std::vector<std::string> entry_points, std::uint16_t port, Attempt<T> attempt) {
  using Result = std::expected<Answered<T>, CoreError>;
  CoreError remembered = signaling(std::string(kNoEntryPointText));
  for (const std::string& host : entry_points) {
    std::string url = gateway_url(host, port);
    // The attempt takes its strings by value, so a copy is handed over and host stays intact for
    // the Answered result below.
    std::string host_copy = host;
    auto result = co_await attempt(std::move(url), std::move(host_copy));
    // entry_point is the host as it stood in the list, not the URL built from it.
    if (result) co_return Answered<T>{std::move(*result), host};
    // A gateway that answered with a refusal ends the walk; later entry points are never
    // contacted.
    if (!result.error().allows_next_entry_point()) {
      co_return Result(std::unexpect, std::move(result.error()));
    }
    remembered = std::move(result.error());
  }
  co_return Result(std::unexpect, std::move(remembered));
}

// The common shape: the same request and reply table on every entry point.
template <typename T>
asio::awaitable<std::expected<Answered<T>, CoreError>> simple_op(
    std::vector<std::string> entry_points, std::uint16_t port, ClientMsg request,
    std::chrono::milliseconds deadline, const char* timeout_text, WsConnectOptions connect,
    std::function<Verdict<T>(ServerMsg&, const std::string& host)> match) {
  // Captures request, deadline, timeout_text and match by copy, so each entry point's attempt
  // sends its own copy of the request. The host is bound into the matcher, which lets a reply
  // resolve to the answering entry point.
  Attempt<T> attempt = [=](std::string url, std::string host) {
    Matcher<T> bound = [match, host](ServerMsg& msg) { return match(msg, host); };
    return request_attempt<T>(std::move(url), request, deadline, timeout_text, connect,
                              std::move(bound));
  };
  co_return co_await walk_entry_points<T>(std::move(entry_points), port, std::move(attempt));
}

// Drops the reply value and keeps only the answering entry point as the success.
template <typename T>
std::expected<std::string, CoreError> host_only(std::expected<Answered<T>, CoreError> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->entry_point);
}

}  // namespace

OpResult<std::string> discover_gate_op(std::vector<std::string> entry_points, std::uint16_t port,
                                       std::vector<std::string> exclude, GatewayOpOptions options) {
  // Read before exclude is moved into the request, since the matcher needs it after the move.
  const bool excluding = !exclude.empty();
  ClientMsg request = ClientMsg::DiscoverGate{std::move(exclude)};
  std::function<Verdict<std::string>(ServerMsg&, const std::string&)> match =
      [excluding](ServerMsg& msg, const std::string& host) -> Verdict<std::string> {
    // An assigned gate wins: its domain is the result.
    if (auto* assigned = msg.get_if<M::GateAssigned>()) return std::move(assigned->server_domain);
    // gate_unavailable resolves to the answering entry point itself, which then serves as the
    // gate.
    if (msg.get_if<M::GateUnavailable>()) return host;
    if (auto* error = msg.get_if<M::Error>()) {
      // While gates that failed earlier are excluded, a refusal means "use the entry point".
      if (excluding) return host;
      return std::expected<std::string, CoreError>(std::unexpect,
                                                   CoreError::Rejected{error->reason});
    }
    return std::nullopt;
  };
  auto result = co_await simple_op<std::string>(std::move(entry_points), port, std::move(request),
                                                options.discover_deadline, "discover timeout",
                                                options.connect, std::move(match));
  // The entry point that answered is dropped; the caller gets only the gate.
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(result->value);
}

OpResult<LoginResult> wait_login_result(GatewayWs& conn, std::chrono::milliseconds deadline) {
  // The deadline is counted from this call, so it is meant to be made right after the request has
  // been sent.
  const auto until = Clock::now() + deadline;
  // The plain function converts to the std::function the wait expects.
  Matcher<LoginResult> match = match_login;
  std::string timeout_text = "login timeout";
  co_return co_await wait_reply<LoginResult>(conn, until, std::move(timeout_text),
                                             std::move(match));
}

OpResult<LoginResult> login_step(std::string url, std::string login_id, std::string password,
                                 std::string device_token, GatewayOpOptions options) {
  ClientMsg request =
      ClientMsg::Login{std::move(login_id), std::move(password), std::move(device_token)};
  co_return co_await login_attempt(std::move(url), std::move(request), options.request_deadline,
                                   options.connect);
}

OpResult<Answered<LoginResult>> login_op(std::vector<std::string> entry_points, std::uint16_t port,
                                         std::string login_id, std::string password,
                                         std::string device_token, GatewayOpOptions options) {
  // The request fields are copied afresh for each entry point.
  Attempt<LoginResult> attempt = [=](std::string url, std::string) {
    return login_step(std::move(url), login_id, password, device_token, options);
  };
  co_return co_await walk_entry_points<LoginResult>(std::move(entry_points), port,
                                                    std::move(attempt));
}

OpResult<Answered<LoginResult>> login_refresh_op(std::vector<std::string> entry_points,
                                                 std::uint16_t port, std::string login_id,
                                                 std::string password, std::string device_token,
                                                 GatewayOpOptions options) {
  // Forwards unchanged, so a refresh gets the same replies, failures and entry point walk as a
  // login.
  co_return co_await login_op(std::move(entry_points), port, std::move(login_id),
                              std::move(password), std::move(device_token), std::move(options));
}

OpResult<Answered<LoginResult>> verify_otp_op(std::vector<std::string> entry_points,
                                              std::uint16_t port, std::string login_id,
                                              std::string password, std::string code,
                                              std::string device_name, std::string device_id,
                                              bool trust_device, GatewayOpOptions options) {
  // The kind field is always sent as "viewer"; the test shows it serialised between trust_device
  // and device_name.
  ClientMsg request = ClientMsg::VerifyOtp{
      std::move(login_id),    std::move(password), std::move(code), trust_device, "viewer",
      std::move(device_name), std::move(device_id)};
  // The request is copied into each attempt, so every entry point gets the full request.
  Attempt<LoginResult> attempt = [=](std::string url, std::string) {
    return login_attempt(std::move(url), request, options.request_deadline, options.connect);
  };
  co_return co_await walk_entry_points<LoginResult>(std::move(entry_points), port,
                                                    std::move(attempt));
}

OpResult<Answered<DeviceListReply>> device_list_op(std::vector<std::string> entry_points,
                                                   std::uint16_t port, std::string login_id,
                                                   std::string password, GatewayOpOptions options) {
  ClientMsg request = ClientMsg::DeviceList{std::move(login_id), std::move(password)};
  // Only device_list_result ends the wait with a value; refusals end it with an error, and any
  // other reply is passed over.
  std::function<Verdict<DeviceListReply>(ServerMsg&, const std::string&)> match =
      [](ServerMsg& msg, const std::string&) -> Verdict<DeviceListReply> {
    if (auto* list = msg.get_if<M::DeviceListResult>()) {
      return DeviceListReply{std::move(list->devices), list->device_limit};
    }
    return refused<DeviceListReply>(msg);
  };
  co_return co_await simple_op<DeviceListReply>(std::move(entry_points), port, std::move(request),
                                                options.request_deadline, "device_list timeout",
                                                options.connect, std::move(match));
}

OpResult<Answered<WakeReply>> wake_device_op(std::vector<std::string> entry_points,
                                             std::uint16_t port, std::string login_id,
                                             std::string password, std::string device_id,
                                             std::string method,
                                             std::optional<std::string> ddns_host,
                                             std::optional<std::uint16_t> forward_port,
                                             GatewayOpOptions options) {
  // forward_port is passed as given; an empty optional goes out as null, as the wake test shows.
  ClientMsg request =
      ClientMsg::WakeDevice{std::move(login_id), std::move(password),  std::move(device_id),
                            std::move(method),   std::move(ddns_host), forward_port};
  std::function<Verdict<WakeReply>(ServerMsg&, const std::string&)> match =
      [](ServerMsg& msg, const std::string&) -> Verdict<WakeReply> {
    if (auto* wake = msg.get_if<M::WakeResult>()) {
      return WakeReply{std::move(wake->status), std::move(wake->method),
                       std::move(wake->via_alias)};
    }
    return refused<WakeReply>(msg);
  };
  co_return co_await simple_op<WakeReply>(std::move(entry_points), port, std::move(request),
                                          options.request_deadline, "wake_device timeout",
                                          options.connect, std::move(match));
}

OpResult<std::string> remove_device_op(std::vector<std::string> entry_points, std::uint16_t port,
                                       std::string login_id, std::string password,
                                       std::string device_id, GatewayOpOptions options) {
  ClientMsg request =
      ClientMsg::RemoveDevice{std::move(login_id), std::move(password), std::move(device_id)};
  // std::monostate stands for a success with no payload; only the answering entry point survives,
  // through host_only.
  std::function<Verdict<std::monostate>(ServerMsg&, const std::string&)> match =
      [](ServerMsg& msg, const std::string&) -> Verdict<std::monostate> {
    if (auto* removed = msg.get_if<M::DeviceRemoved>()) {
      if (removed->ok) return std::monostate{};
      // value_or supplies a fixed text when the reply has no reason; the tests show that a null
      // reason also gets this text.
      return std::expected<std::monostate, CoreError>(
          std::unexpect, CoreError::Rejected{removed->reason.value_or("삭제 실패")});
    }
    return refused<std::monostate>(msg);
  };
  auto result = co_await simple_op<std::monostate>(
      std::move(entry_points), port, std::move(request), options.request_deadline,
      "remove_device timeout", options.connect, std::move(match));
  // A success becomes the answering entry point, a failure stays the same error.
  co_return host_only(std::move(result));
}

OpResult<std::string> rename_device_op(std::vector<std::string> entry_points, std::uint16_t port,
                                       std::string login_id, std::string password,
                                       std::string device_id, std::string alias,
                                       GatewayOpOptions options) {
  ClientMsg request = ClientMsg::RenameDevice{std::move(login_id), std::move(password),
                                              std::move(device_id), std::move(alias)};
  // Only device_renamed ends this wait, so a device_removed reply is passed over and the rename
  // runs into its deadline.
  std::function<Verdict<std::monostate>(ServerMsg&, const std::string&)> match =
      [](ServerMsg& msg, const std::string&) -> Verdict<std::monostate> {
    if (auto* renamed = msg.get_if<M::DeviceRenamed>()) {
      if (renamed->ok) return std::monostate{};
      return std::expected<std::monostate, CoreError>(
          std::unexpect, CoreError::Rejected{renamed->reason.value_or("이름 변경 실패")});
    }
    return refused<std::monostate>(msg);
  };
  auto result = co_await simple_op<std::monostate>(
      std::move(entry_points), port, std::move(request), options.request_deadline,
      "rename_device timeout", options.connect, std::move(match));
  co_return host_only(std::move(result));
}

}  // namespace quonvel::client_core
