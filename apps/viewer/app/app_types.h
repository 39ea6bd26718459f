#pragma once
// The value types the App and its worker threads exchange: the screen, the view mode, the
// results of the console's gateway requests and of a connection attempt, and the helper's
// IME report cell.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_core/gateway_ops.h"
#include "viewer/app/connected_session.h"

namespace quonvel::viewer::app {

// The current screen; the tag is the variant's index.
struct ScreenState {
  struct Login {
    bool operator==(const Login&) const = default;
  };
  struct LoggingIn {
    bool operator==(const LoggingIn&) const = default;
  };
  struct OtpPrompt {
    bool operator==(const OtpPrompt&) const = default;
  };
  struct Console {
    bool operator==(const Console&) const = default;
  };
  struct Waiting {
    std::optional<std::string> text;
    bool operator==(const Waiting&) const = default;
  };
  struct Session {
    bool operator==(const Session&) const = default;
  };
  struct LoginMessage {
    std::string text;
    bool operator==(const LoginMessage&) const = default;
  };
  using Value = std::variant<Login, LoggingIn, OtpPrompt, Console, Waiting, Session, LoginMessage>;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> ScreenState(T&& v)  // NOLINT: implicit
      : value(std::forward<T>(v)) {}
  ScreenState() = default;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  bool operator==(const ScreenState&) const = default;

  Value value = Login{};
};

enum class ViewMode : std::uint8_t { Fit = 0, Original = 1 };

// IME-key reports of the keyboard helper. The helper-record thread stores vk and stamp_ms,
// then increments count with release order; the main thread reads count with acquire order
// first and takes stamp_ms and vk as belonging to it.
struct HelperImeCell {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> stamp_ms{0};
  std::atomic<std::uint32_t> vk{0};
};

// Whether the keyboard helper is to watch other programs for Control+V. The idle step writes
// it; the link's flag sender sleeps until it changes and then tells the helper (the link is a
// reliable socket pair, so one message per change is enough).
class PasteWatchFlag {
 public:
  bool load() const { return value_.load(); }
  void store(bool on) {
    {
      std::lock_guard lock(mutex_);
      if (value_.load() == on) return;
      value_.store(on);
    }
    changed_.notify_all();
  }
  // Waits until the value differs from `seen` or `stop()` holds; returns the value then.
  template <typename Stop>
  bool wait_change(bool seen, Stop stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value_.load() != seen || stop(); });
    return value_.load();
  }
  // Ends a wait so that it looks at its stop condition again.
  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

 private:
  std::atomic<bool> value_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A successful sign-in as the App keeps it.
struct LoginInfo {
  std::string display_name;
  std::vector<std::uint8_t> in_use_slots;
  std::optional<std::string> device_token;
  std::int64_t user_id = 0;
  std::uint8_t seat_count = 0;
  bool operator==(const LoginInfo&) const = default;
};

// The item of the login channel, sent by the sign-in, code and refresh workers.
struct LoginEvent {
  struct LoggedIn {
    LoginInfo info;
    bool operator==(const LoggedIn&) const = default;
  };
  struct OtpRequired {
    std::string masked_email;
    bool operator==(const OtpRequired&) const = default;
  };
  struct SessionRefreshed {
    std::vector<std::uint8_t> in_use_slots;
    bool operator==(const SessionRefreshed&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  using Value = std::variant<LoggedIn, OtpRequired, SessionRefreshed, Failed>;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> LoginEvent(T&& v)  // NOLINT: implicit
      : value(std::forward<T>(v)) {}
  bool operator==(const LoginEvent&) const = default;

  Value value;
};

// The gateway's wake result, or the failure's text.
using WakeOutcome = std::expected<client_core::WakeReply, std::string>;
// Remove and rename: success, or the failure's text.
using DeviceOpResult = std::expected<void, std::string>;

// Progress and result of a device, support or reconnection attempt.
struct ConnectEvent {
  struct Status {
    std::string text;
  };
  struct Connected {
    ConnectedSession session;
  };
  struct Failed {
    std::string text;
  };
  using Value = std::variant<Status, Connected, Failed>;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> ConnectEvent(T&& v)  // NOLINT: implicit
      : value(std::forward<T>(v)) {}

  Value value;
};

}  // namespace quonvel::viewer::app
