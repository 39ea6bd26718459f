/*
 * Builds and splits the session envelope of one kind byte followed by the payload.
 */
#include "protocol/app_message.h"

namespace quonvel::protocol {

Bytes wrap_app_message(std::uint8_t kind, ByteView payload) {
  Bytes out;
  out.reserve(payload.size() + 1);
  out.push_back(kind);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes wrap_app_message(AppMessageKind kind, ByteView payload) {
  return wrap_app_message(static_cast<std::uint8_t>(kind), payload);
}

std::optional<AppMessageView> parse_app_message(ByteView message) {
  // An empty message or a kind byte above 7 gives no view; a one-byte message gives an empty
  // payload.
  if (message.empty() || message[0] > kAppMessageKindMax) return std::nullopt;
  return AppMessageView{static_cast<AppMessageKind>(message[0]), message.subspan(1)};
}

}  // namespace quonvel::protocol
