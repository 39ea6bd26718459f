#pragma once
// The envelope of every session message: one kind byte followed by the payload.

#include <cstdint>
#include <optional>

#include "protocol/wire.h"

namespace quonvel::protocol {

enum class AppMessageKind : std::uint8_t {
  Video = 0,      // remote to viewer: 10-byte frame header, then one compressed frame
  Input = 1,      // viewer to remote: one input event or text input
  ParamSets = 2,  // remote to viewer: H.264 parameter sets, Annex B
  Control = 3,    // both: one control message; an empty payload is the keep-alive
  Chat = 4,       // both
  File = 5,       // both
  Clip = 6,       // both
  Audio = 7,      // remote to viewer: 8 header bytes, then one Opus packet
};

inline constexpr std::uint8_t kAppMessageKindMax = 7;

// A new vector holding the kind byte followed by the payload, allocated once.
Bytes wrap_app_message(AppMessageKind kind, ByteView payload);
Bytes wrap_app_message(std::uint8_t kind, ByteView payload);

// A received message split into its kind and payload; absent for an empty message or an
// unknown kind, which are dropped without reply.
struct AppMessageView {
  AppMessageKind kind;
  ByteView payload;
};
std::optional<AppMessageView> parse_app_message(ByteView message);

}  // namespace quonvel::protocol
