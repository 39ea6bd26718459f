#pragma once
// The agents' side of session ends and resumes: the chat commands that end a session or make
// the agent vanish from it, and what an agent does once its session is over (a phone that
// vanished comes back to the same session with its resume token); the customer's chat lines
// written later.

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testnet/gateway.h"

namespace quonvel::testnet {

// "!testnet end": the agent ends the session with SessionEnd. "!testnet drop MS": the agent
// goes away without a word; a phone resumes the session MS milliseconds later. "!testnet outage
// MS": the viewer's shaped link drops everything both ways for MS milliseconds, then carries on;
// "!testnet outage MS to-pc" drops only what the viewer sends, "… to-viewer" only what it gets.
struct SessionCommand {
  enum class Kind { End, Drop, Outage };
  enum class Ways { Both, ToPc, ToViewer };  // an outage's
  Kind kind = Kind::End;
  std::chrono::milliseconds after{0};
  Ways ways = Ways::Both;
  bool operator==(const SessionCommand&) const = default;
};
// The longest drop or outage a command may ask for.
inline constexpr std::chrono::milliseconds kMaxDrop{600'000};

// The command in a chat line; nothing for any other line (which is then chat).
std::optional<SessionCommand> parse_session_command(std::string_view text);

// "!testnet chat-later MS TEXT": the customer writes TEXT in the chat MS milliseconds later (at
// most 600000), as a person at the PC who writes while the operator is busy with something else.
struct LaterChat {
  std::chrono::milliseconds after{0};
  std::string text;
  bool operator==(const LaterChat&) const = default;
};
inline constexpr std::string_view kLaterChatCommand = "!testnet chat-later ";
inline constexpr std::chrono::milliseconds kMaxLaterChat{600'000};

// The command in a chat line; nothing for any other line, or for one with a wrong time or no text.
std::optional<LaterChat> parse_later_chat(std::string_view text);

// The customer's lines waiting for their time, each sent once when it has come.
class LaterChats {
 public:
  using Clock = std::chrono::steady_clock;
  void add(const LaterChat& line, Clock::time_point now) {
    waiting_.emplace(now + line.after, line.text);
  }
  // The lines whose time has come by `now`, in the order of their times, taken out.
  std::vector<std::string> take_due(Clock::time_point now);
  // When the next line is due; none when none waits.
  std::optional<Clock::time_point> next_due() const;

 private:
  std::multimap<Clock::time_point, std::string> waiting_;  // lines of one time: as added
};

// How an agent's session ended.
struct SessionOutcome {
  bool ended_by_agent = false;                       // "!testnet end" or the viewer fell silent
  std::optional<std::chrono::milliseconds> dropped;  // "!testnet drop": gone without SessionEnd
};

// The agent's next launch after a session: a phone that dropped out resumes the session with
// `resume_token` after the drop's time; every other end is final.
std::optional<AgentLaunch> launch_after(const AgentLaunch& launch, const SessionOutcome& outcome,
                                        const std::string& resume_token);

// Sleeps `delay` in short steps; false when `stopping` was raised meanwhile.
bool wait_before_join(std::chrono::milliseconds delay, const std::atomic<bool>& stopping);

}  // namespace quonvel::testnet
