#pragma once
// The agents' side of session ends and resumes: the chat commands that end a session or make
// the agent vanish from it, and what an agent does once its session is over (a phone that
// vanished comes back to the same session with its resume token).

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "testnet/gateway.h"

namespace quonvel::testnet {

// "!testnet end": the agent ends the session with SessionEnd. "!testnet drop MS": the agent
// goes away without a word; a phone resumes the session MS milliseconds later. "!testnet outage
// MS": the viewer's shaped link drops everything both ways for MS milliseconds, then carries on.
struct SessionCommand {
  enum class Kind { End, Drop, Outage };
  Kind kind = Kind::End;
  std::chrono::milliseconds after{0};
  bool operator==(const SessionCommand&) const = default;
};
// The longest drop or outage a command may ask for.
inline constexpr std::chrono::milliseconds kMaxDrop{600'000};

// The command in a chat line; nothing for any other line (which is then chat).
std::optional<SessionCommand> parse_session_command(std::string_view text);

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
