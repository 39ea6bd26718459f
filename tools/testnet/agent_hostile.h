#pragma once
// A PC that sends the viewer more than any honest one would, on command:
//   "!testnet chat-big N"                 one chat text of N bytes (1..2000000)
//   "!testnet chat-flood N MS"            N short chat texts spread over MS milliseconds
//   "!testnet thumb-flood N MS W H"       N valid W x H monitor thumbnails (PNG, 16..4096 a
//                                         side) over MS milliseconds, none asked for
//   "!testnet oversize"                   one message a byte over the stream's limit
// The agent keeps running its session meanwhile (pictures, input logging), so a test can type
// keys during each and read when the agent got them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::testnet {

struct HostileCommand {
  enum class Kind { ChatBig, ChatFlood, ThumbFlood, Oversize };
  Kind kind = Kind::ChatBig;
  std::uint32_t count = 0;  // bytes for ChatBig; texts or thumbnails for the floods
  std::chrono::milliseconds over{0};
  int width = 0, height = 0;  // ThumbFlood
  bool operator==(const HostileCommand&) const = default;
};

inline constexpr std::uint32_t kMaxBigChat = 2'000'000;
inline constexpr std::uint32_t kMaxFlood = 1'000'000;

// The command in a text; nothing for a text that is no such command. A command with unusable
// numbers is `refused` (its text for the log).
std::optional<HostileCommand> parse_hostile_command(std::string_view text, std::string& refused);

// The chat text of a "chat-big" command: `bytes` of words, valid UTF-8, Hangul among them.
std::string big_chat_text(std::uint32_t bytes);

// What the agent does for a hostile command as time passes.
class HostileFeed {
 public:
  struct Out {
    std::function<void(std::string)> chat;  // a chat text to the viewer
    std::function<void(std::uint8_t, int, int, std::vector<std::uint8_t>)> thumbnail;
    std::function<void()> oversize;  // the over-limit message
  };

  // Takes a command; a thumbnail flood makes its picture here (seconds for a large one under
  // the sanitizer), so a flood's time runs from its first step.
  void start(const HostileCommand& command);
  // Sends what is due by `now`; returns the lines for the agent's log (a flood's start and
  // end, what a single command sent).
  std::vector<std::string> step(std::chrono::steady_clock::time_point now, const Out& out);
  bool busy() const { return flood_.has_value(); }

 private:
  struct Flood {
    HostileCommand command;
    std::optional<std::chrono::steady_clock::time_point> start;  // its first step
    std::uint32_t sent = 0;
    std::vector<std::uint8_t> png;  // ThumbFlood: one picture, sent again and again
  };
  std::optional<Flood> flood_;
  std::optional<HostileCommand> once_;
};

}  // namespace quonvel::testnet
