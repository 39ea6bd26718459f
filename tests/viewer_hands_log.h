// What the service's agents logged of the operator's input, read back for the real-program tests
// of the operator's hands: the input events of each agent in order, what an agent has down as
// they come, and every release that came without its press.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_inputs.h"

namespace quonvel::e2e {

// The releases the program sends for every modifier on a focus change and when an overlay
// closes, in this order: they may release what the PC does not have down. Those the operator
// still holds may be left out of such a burst.
inline const std::vector<std::string> kModifierReleases = {
    "KeyUp 0xa2", "KeyUp 0xa3", "KeyUp 0xa4", "KeyUp 0xa5", "KeyUp 0xa0", "KeyUp 0xa1",
    "KeyUp 0x5b", "KeyUp 0x5c", "KeyUp 0x10", "KeyUp 0x11", "KeyUp 0x12"};

// How many events from `at` on form such a burst: at least 6 of the releases, in their order;
// 0 when they do not.
inline std::size_t modifier_burst(const std::vector<std::string>& events, std::size_t at) {
  std::size_t n = 0;
  auto next = kModifierReleases.begin();
  while (at + n < events.size()) {
    const auto found = std::find(next, kModifierReleases.end(), events[at + n]);
    if (found == kModifierReleases.end()) break;
    next = found + 1;
    ++n;
  }
  return n >= 6 ? n : 0;
}

// What an agent has down as its events come: keys ("KeyDown 0x41" makes "0x41" down) and
// buttons ("MouseDown 0" makes "button 0" down).
class RemoteHands {
 public:
  // Takes the events from `at` on; returns how many it took (a whole burst of modifier
  // releases) and says in `fault` when a release came without its press.
  std::size_t take(const std::vector<std::string>& events, std::size_t at, std::string* fault) {
    if (const std::size_t burst = modifier_burst(events, at); burst > 0) {
      for (std::size_t i = 0; i < burst; ++i) down_.erase(events[at + i].substr(6));
      return burst;
    }
    const std::string& e = events[at];
    const std::string what = e.substr(e.find(' ') + 1);
    const std::string held = e.starts_with("Mouse") ? "button " + what : what;
    if (e.starts_with("KeyDown") || e.starts_with("MouseDown")) {
      down_.insert(held);
    } else if (e.starts_with("KeyUp") || e.starts_with("MouseUp")) {
      if (down_.erase(held) == 0 && fault != nullptr) *fault = e + " without its press";
    }
    return 1;
  }
  bool has(const std::string& held) const { return down_.contains(held); }
  bool any_ctrl() const { return has("0xa2") || has("0xa3") || has("0x11"); }
  const std::set<std::string>& down() const { return down_; }
  void clear() { down_.clear(); }

 private:
  std::set<std::string> down_;
};

// Every release in `inputs` without its press at that agent in that session: one line each.
inline std::vector<std::string> releases_without_press(const std::vector<Input>& inputs) {
  std::map<std::string, std::vector<std::vector<std::string>>> sessions;  // agent → sessions
  for (const Input& i : inputs) {
    auto& list = sessions[i.agent];
    if (i.event == "ready" || list.empty()) list.emplace_back();
    if (i.event != "ready") list.back().push_back(i.event);
  }
  std::vector<std::string> out;
  for (const auto& [agent, list] : sessions) {
    for (std::size_t s = 0; s < list.size(); ++s) {
      RemoteHands hands;
      for (std::size_t at = 0; at < list[s].size();) {
        std::string fault;
        at += hands.take(list[s], at, &fault);
        if (!fault.empty()) {
          out.push_back(agent + " session " + std::to_string(s + 1) + ", event " +
                        std::to_string(at) + ": " + fault);
        }
      }
    }
  }
  return out;
}

}  // namespace quonvel::e2e
