/*
 * Reads agents' chat commands and delayed customer lines, queues those lines by due time, and
 * decides an agent's next launch after its session ends. LaterChats keeps lines in a multimap
 * keyed by due time; callers drain it with take_due and use next_due to know when to look again.
 * The delay that launch_after puts in the next launch is what wait_before_join later waits out,
 * cut short when stopping is raised.
 */
#include "testnet/agent_support.h"

#include <charconv>
#include <thread>

namespace quonvel::testnet {

using namespace std::chrono_literals;

std::optional<SessionCommand> parse_session_command(std::string_view text) {
  if (text == "!testnet end") return SessionCommand{SessionCommand::Kind::End, 0ms};
  constexpr std::string_view drop = "!testnet drop ";
  constexpr std::string_view outage = "!testnet outage ";
  SessionCommand::Kind kind = SessionCommand::Kind::Drop;
  SessionCommand::Ways ways = SessionCommand::Ways::Both;
  std::string_view number;
  if (text.starts_with(drop)) {
    number = text.substr(drop.size());
  } else if (text.starts_with(outage)) {
    kind = SessionCommand::Kind::Outage;
    number = text.substr(outage.size());
    // The direction is taken only from the end, with its leading space. So "100 to-pc " or "to-pc"
    // alone keep the word in number and fail below, and with both words only the last is stripped.
    for (const auto& [word, one_way] :
         {std::pair{std::string_view(" to-pc"), SessionCommand::Ways::ToPc},
          std::pair{std::string_view(" to-viewer"), SessionCommand::Ways::ToViewer}}) {
      if (number.ends_with(word)) {
        number.remove_suffix(word.size());
        ways = one_way;
        break;
      }
    }
  } else {
    return std::nullopt;
  }
  std::uint32_t ms = 0;
  // Unsigned from_chars refuses a sign, so "-5" fails. The end check refuses trailing text such as
  // "3s" or a drop's " to-pc".
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      std::chrono::milliseconds(ms) > kMaxDrop) {
    return std::nullopt;
  }
  return SessionCommand{kind, std::chrono::milliseconds(ms), ways};
}

std::optional<LaterChat> parse_later_chat(std::string_view text) {
  if (!text.starts_with(kLaterChatCommand)) return std::nullopt;
  text.remove_prefix(kLaterChatCommand.size());
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view number = text.substr(0, space);
  // Everything after the first space is the line, with inner and trailing spaces kept. A double
  // space right after the prefix leaves an empty number, which is refused.
  const std::string_view line = text.substr(space + 1);
  std::uint32_t ms = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      std::chrono::milliseconds(ms) > kMaxLaterChat ||
      line.find_first_not_of(' ') == std::string_view::npos) {
    return std::nullopt;
  }
  return LaterChat{std::chrono::milliseconds(ms), std::string(line)};
}

std::vector<std::string> LaterChats::take_due(Clock::time_point now) {
  std::vector<std::string> due;
  // upper_bound makes a line due exactly at now come out: a line at t0+100ms is taken by
  // take_due(t0+100ms).
  const auto last = waiting_.upper_bound(now);
  for (auto it = waiting_.begin(); it != last; ++it) due.push_back(std::move(it->second));
  waiting_.erase(waiting_.begin(), last);
  return due;
}

std::optional<LaterChats::Clock::time_point> LaterChats::next_due() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.begin()->first;
}

std::optional<AgentLaunch> launch_after(const AgentLaunch& launch, const SessionOutcome& outcome,
                                        const std::string& resume_token) {
  if (!outcome.dropped || launch.peer_kind != 1 || resume_token.empty()) return std::nullopt;
  AgentLaunch next = launch;
  next.resume_token = resume_token;
  next.delay = *outcome.dropped;
  return next;
}

bool wait_before_join(std::chrono::milliseconds delay, const std::atomic<bool>& stopping) {
  auto end = std::chrono::steady_clock::now() + delay;
  while (!stopping.load()) {
    auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // Steps of at most 50 ms bound how late a raised flag is noticed. A zero delay with the flag
    // down returns true on the first pass.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 50ms));
  }
  return false;
}

}  // namespace quonvel::testnet
