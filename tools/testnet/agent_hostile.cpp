/*
 * Turns "!testnet …" texts into HostileCommand values and plays them out over time.
 * parse_hostile_command splits a text into words and checks each number against its range. For a
 * known command with bad arguments it also writes a refusal line. HostileFeed::start stores either
 * a one-off command or a flood, replacing an earlier one of the same sort. step is called again
 * and again with the current time: it sends the one-off first, then the flood's share due by then,
 * through the Out callbacks, and returns log lines.
 */
#include "testnet/agent_hostile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/clip_formats.h"

namespace quonvel::testnet {

namespace {

// The prefix includes its trailing space, so "!testnet" alone is not a command.
constexpr std::string_view kPrefix = "!testnet ";

// Empty words from repeated or trailing spaces are dropped: "a  b " gives {"a", "b"}.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space != 0) out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// The whole word must be digits within low..high inclusive. "0" is refused where low is 1, and
// signs are refused.
std::optional<std::uint32_t> number(std::string_view w, std::uint32_t low, std::uint32_t high) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size() || v < low || v > high) return std::nullopt;
  return v;
}

// Builds one opaque picture of a single colour and encodes it as PNG. A failed encoding gives an
// empty vector. At 4096 x 4096 the RGBA buffer alone is 64 MiB.
std::vector<std::uint8_t> flood_png(int width, int height) {
  platform::ClipImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0x60);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  auto png = platform::encode_png(image);
  if (!png) return {};
  return std::vector<std::uint8_t>(png->begin(), png->end());
}

}  // namespace

std::optional<HostileCommand> parse_hostile_command(std::string_view text, std::string& refused) {
  // A text without the prefix, or with no words, leaves `refused` untouched.
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const auto w = words(text.substr(kPrefix.size()));
  if (w.empty()) return std::nullopt;
  using Kind = HostileCommand::Kind;
  // "chat-big 0" leaves "chat-big refused (bytes, 1 to 2000000)" in `refused`.
  auto refuse = [&](std::string_view why) {
    refused = fmt::format("{} refused ({})", w[0], why);
    return std::nullopt;
  };
  if (w[0] == "oversize") {
    if (w.size() != 1) return refuse("no arguments");
    return HostileCommand{Kind::Oversize};
  }
  if (w[0] == "chat-big") {
    auto n = w.size() == 2 ? number(w[1], 1, kMaxBigChat) : std::nullopt;
    if (!n) return refuse("bytes, 1 to 2000000");
    return HostileCommand{Kind::ChatBig, *n};
  }
  if (w[0] == "chat-flood") {
    auto n = w.size() == 3 ? number(w[1], 1, kMaxFlood) : std::nullopt;
    // 0 ms is allowed: the whole flood is then due at its first step.
    auto ms = w.size() == 3 ? number(w[2], 0, 600'000) : std::nullopt;
    if (!n || !ms) return refuse("count, then milliseconds");
    return HostileCommand{Kind::ChatFlood, *n, std::chrono::milliseconds(*ms)};
  }
  if (w[0] == "thumb-flood") {
    auto n = w.size() == 5 ? number(w[1], 1, kMaxFlood) : std::nullopt;
    auto ms = w.size() == 5 ? number(w[2], 0, 600'000) : std::nullopt;
    auto width = w.size() == 5 ? number(w[3], 16, 4096) : std::nullopt;
    auto height = w.size() == 5 ? number(w[4], 16, 4096) : std::nullopt;
    if (!n || !ms || !width || !height) return refuse("count, milliseconds, width, height");
    return HostileCommand{Kind::ThumbFlood, *n, std::chrono::milliseconds(*ms),
                          static_cast<int>(*width), static_cast<int>(*height)};
  }
  // An unknown first word such as "end" is left to other handlers, with no refusal.
  return std::nullopt;
}

std::string big_chat_text(std::uint32_t bytes) {
  // Words of ASCII and Hangul (3 bytes each) with spaces, so the text wraps as prose does.
  constexpr std::string_view kWords[] = {"안녕하세요 ", "printer ", "화면이 ", "slow ", "네 "};
  std::string out;
  out.reserve(bytes);
  // Whole words repeat while they fit, and 'x' pads the rest, so no multi-byte syllable is cut and
  // the size is exact. For 7 bytes the 16-byte first word does not fit, giving "xxxxxxx".
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string_view w = kWords[i % std::size(kWords)];
    if (out.size() + w.size() > bytes) break;
    out += w;
  }
  out.append(bytes - out.size(), 'x');
  return out;
}

void HostileFeed::start(const HostileCommand& command) {
  using Kind = HostileCommand::Kind;
  if (command.kind == Kind::ChatFlood || command.kind == Kind::ThumbFlood) {
    // The start time is left empty, so timing begins at the first step and not while the PNG is
    // being made.
    Flood f{command, std::nullopt, 0, {}};
    if (command.kind == Kind::ThumbFlood) f.png = flood_png(command.width, command.height);
    flood_ = std::move(f);
  } else {
    once_ = command;
  }
}

std::vector<std::string> HostileFeed::step(std::chrono::steady_clock::time_point now,
                                           const Out& out) {
  using Kind = HostileCommand::Kind;
  std::vector<std::string> log;
  // exchange clears the one-off, so it goes out exactly once. start stores only ChatBig or
  // Oversize there, hence the else branch.
  if (auto once = std::exchange(once_, std::nullopt)) {
    if (once->kind == Kind::ChatBig) {
      out.chat(big_chat_text(once->count));
      log.push_back(fmt::format("a chat text of {} bytes sent", once->count));
    } else {
      out.oversize();
      log.push_back("a message over the limit sent");
    }
  }
  if (!flood_) return log;
  Flood& f = *flood_;
  const char* what = f.command.kind == Kind::ChatFlood ? "chat texts" : "thumbnails";
  if (!f.start) {
    f.start = now;
    log.push_back(fmt::format("a flood of {} {} started", f.command.count, what));
  }
  const auto total = f.command.over.count();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *f.start).count();
  // The due count grows in proportion to elapsed time. With 1000 texts over 10000 ms, at 2500 ms
  // it is 1000*2500/10000 = 250. The 64-bit product matters: a count of 1e6 times 6e5 ms exceeds
  // uint32.
  const std::uint32_t due =
      total <= 0 || elapsed >= total
          ? f.command.count
          : static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.command.count) *
                                       static_cast<std::uint64_t>(elapsed) /
                                       static_cast<std::uint64_t>(total));
  // A step sends a bounded share, so that the agent's loop goes on taking what the viewer sends
  // (its keys) when it cannot send at the asked rate (under the sanitizer); the flood then
  // takes longer than asked.
  const std::uint32_t most = f.command.kind == Kind::ChatFlood ? 2000 : 8;
  // At most `most` go out beyond those already sent. With 20 thumbnails over 0 ms the totals are
  // 8, 16, then 20 across three steps.
  for (const std::uint32_t until = std::min(due, f.sent + most); f.sent < until; ++f.sent) {
    if (f.command.kind == Kind::ChatFlood) {
      out.chat(fmt::format("flood {}", f.sent + 1));
    } else {
      out.thumbnail(0, f.command.width, f.command.height, f.png);
    }
  }
  // Once every item is sent the flood is logged and dropped, and busy() turns false.
  if (f.sent >= f.command.count) {
    log.push_back(fmt::format("{} {} sent", f.sent, what));
    flood_.reset();
  }
  return log;
}

}  // namespace quonvel::testnet
