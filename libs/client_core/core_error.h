#pragma once
// The failure of a gateway request or a connection attempt. Each variant has one fixed display
// text; the worker that shows it puts its own prefix in front.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

namespace quonvel::client_core {

struct CoreError {
  struct Signaling {
    std::string text;
  };
  struct Stun {
    std::string text;
  };
  struct Punch {
    std::string text;
  };
  struct Crypto {
    std::string text;
  };
  struct Rejected {
    std::string reason;
  };
  struct Locked {
    std::string reason;
  };
  struct BrowserAgentNeedsWebRtc {};
  struct DeviceLimit {
    std::uint32_t count = 0;
    std::uint32_t limit = 0;
  };
  struct Io {
    std::error_code error;
  };

  using Value = std::variant<Signaling, Stun, Punch, Crypto, Rejected, Locked,
                             BrowserAgentNeedsWebRtc, DeviceLimit, Io>;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> CoreError(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit from each variant

  // The display text, the only rendering of the error.
  std::string display() const;

  // Only a failure to talk to the gateway lets a request try its next entry point; a refusal
  // by a gateway that answered is final.
  bool allows_next_entry_point() const {
    return std::holds_alternative<Signaling>(value) || std::holds_alternative<Io>(value);
  }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  Value value;
};

// Shorthand for the most common producer.
inline CoreError signaling(std::string text) { return CoreError::Signaling{std::move(text)}; }

}  // namespace quonvel::client_core

template <>
struct fmt::formatter<quonvel::client_core::CoreError> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const quonvel::client_core::CoreError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
