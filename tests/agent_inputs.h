#pragma once
// The input events a test service's agents logged, read back as the customer's PC got them:
// "KeyDown 0xa2", "MouseUp 0", "MouseMove", and "ready" for a session's start. Shared by the
// real-program tests that judge the operator's keys and buttons by what reached the PC.

#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quonvel::e2e {

// One input event as an agent logged it: "KeyDown 0xa2", "MouseUp 0", "MouseMove".
struct Input {
  std::string agent;  // "PC-0001", "pc-ab12"
  std::string event;
};

// The session starts and input events of the agents in `log_part`, in order; a session start is
// the event "ready".
inline std::vector<Input> inputs_in(const std::string& log_part) {
  static const std::regex kLine(
      R"(agent (\S+): (?:input (Key(?:Down|Up)) vk=(0x[0-9a-f]+)|input (Mouse(?:Down|Up)) button=(\d)|input (MouseMove|RelativeMove)|session \S+ (ready)))");
  std::vector<Input> out;
  std::istringstream in(log_part);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kLine)) continue;
    std::string event = m[2].matched   ? m[2].str() + " " + m[3].str()
                        : m[4].matched ? m[4].str() + " " + m[5].str()
                        : m[6].matched ? m[6].str()
                                       : m[7].str();
    out.push_back({m[1].str(), std::move(event)});
  }
  return out;
}

// The events of `agent` alone, sessions' starts left out.
inline std::vector<std::string> events_of(const std::vector<Input>& inputs,
                                          const std::string& agent) {
  std::vector<std::string> out;
  for (const Input& i : inputs) {
    if (i.agent == agent && i.event != "ready") out.push_back(i.event);
  }
  return out;
}

// The key events alone.
inline std::vector<std::string> keys_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.starts_with("Key")) out.push_back(e);
  }
  return out;
}

// The button events alone.
inline std::vector<std::string> buttons_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.starts_with("MouseDown") || e.starts_with("MouseUp")) out.push_back(e);
  }
  return out;
}

inline std::string describe(const std::vector<std::string>& events) {
  std::string out;
  for (const auto& e : events) out += e + "\n";
  return out;
}

// The keys `text` types as plain keys (lower-case letters and digits): press and release of
// each.
inline std::vector<std::string> plain_keys(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) {
    char vk[8];
    std::snprintf(vk, sizeof vk, "0x%02x", std::toupper(static_cast<unsigned char>(c)));
    out.push_back(std::string("KeyDown ") + vk);
    out.push_back(std::string("KeyUp ") + vk);
  }
  return out;
}

}  // namespace quonvel::e2e
