// The file service's switches that play a slow or misbehaving PC, and its request log.
#include <charconv>

#include "testnet/agent_files.h"
#include "testnet/log.h"

namespace quonvel::testnet {

using protocol::FileMsg;

namespace {

// Accepts only a text that is wholly an unsigned decimal within uint64: "250" gives 250, while
// "250ms", " 250", "-1" or an empty text give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One minute is the longest listing delay the switch accepts; a larger value is refused, not
// clamped.
constexpr std::uint64_t kMaxListDelayMs = 60'000;

}  // namespace

// Returns true only for a known switch with a usable argument. Otherwise no setting changes. The
// argument is everything after the prefix's single space, so "!files list-delay  5" (two spaces)
// fails the number check.
bool AgentFileService::switch_command(std::string_view text) {
  constexpr std::string_view kDelay = "!files list-delay ";
  constexpr std::string_view kSize = "!files stream-size ";
  constexpr std::string_view kBad = "!files bad-listing ";
  if (text.starts_with(kDelay)) {
    auto ms = number(text.substr(kDelay.size()));
    // A delay of 0 is accepted. It stops new listings from waiting unless earlier ones are still
    // held.
    if (!ms || *ms > kMaxListDelayMs) return false;
    list_delay_ = std::chrono::milliseconds(*ms);
    log("agent {}: listings answered {} ms late", name_, *ms);
    return true;
  }
  if (text.starts_with(kSize)) {
    const std::string_view arg = text.substr(kSize.size());
    // "off" lets each download announce its real size. Any number, 0 included, is announced in its
    // place.
    if (arg == "off") {
      stream_size_.reset();
      log("agent {}: downloads announce their own size", name_);
      return true;
    }
    auto size = number(arg);
    if (!size) return false;
    stream_size_ = *size;
    log("agent {}: downloads announce {} bytes", name_, *size);
    return true;
  }
  if (text.starts_with(kBad)) {
    const std::string_view arg = text.substr(kBad.size());
    // Only the exact words "on" and "off" are taken; "ON" or "yes" is refused.
    if (arg != "on" && arg != "off") return false;
    bad_listing_ = arg == "on";
    log("agent {}: listings {}", name_,
        bad_listing_ ? "carry a name that is not UTF-8" : "as they are");
    return true;
  }
  return false;
}

void AgentFileService::answer_listing(std::uint32_t id, FileMsg::Body body) {
  // The extra entry is added before the hold decision, so a delayed listing carries it too. A body
  // that is not a DirListing passes through unchanged.
  if (auto* listing = std::get_if<FileMsg::DirListing>(&body); listing && bad_listing_) {
    listing->entries.push_back({std::string("bad-\xff-name.txt"), 1, 0, false});
  }
  // Held answers keep their order: a later one never overtakes an earlier one.
  if (list_delay_.count() > 0 || !held_.empty()) {
    // The due time uses the delay in force now. If the delay was cut to 0 while answers wait, this
    // one is still queued with due time now, so it leaves after those ahead of it.
    held_.push_back(HeldAnswer{clock_.steady_now() + list_delay_, id, std::move(body)});
    return;
  }
  reply(id, std::move(body));
}

// Needs to be called again as time passes, or held answers never leave. It stops at the first
// answer not yet due, so a later answer with an earlier due time waits behind it.
void AgentFileService::send_held_answers() {
  const auto now = clock_.steady_now();
  while (!held_.empty() && held_.front().due <= now) {
    HeldAnswer held = std::move(held_.front());
    held_.pop_front();
    log("agent {}: late listing answer id={}", name_, held.id);
    reply(held.id, std::move(held.body));
  }
}

// Body kinds not named below are not logged at all.
void AgentFileService::log_request(const FileMsg& msg) const {
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, FileMsg::ListDir>) {
          log("agent {}: file request id={} list path=\"{}\"", name_, msg.id, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::Rename>) {
          log("agent {}: file request id={} rename path=\"{}\" to=\"{}\"", name_, msg.id, body.path,
              body.new_name);
        } else if constexpr (std::is_same_v<T, FileMsg::NewFolder>) {
          log("agent {}: file request id={} new folder path=\"{}\"", name_, msg.id, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::Delete>) {
          log("agent {}: file request id={} delete path=\"{}\"", name_, msg.id, body.path);
        } else if constexpr (std::is_same_v<T, FileMsg::Move> || std::is_same_v<T, FileMsg::Copy>) {
          log("agent {}: file request id={} {} src=\"{}\" dst=\"{}\"", name_, msg.id,
              std::is_same_v<T, FileMsg::Move> ? "move" : "copy", body.src, body.dst);
        } else if constexpr (std::is_same_v<T, FileMsg::UploadBegin>) {
          log("agent {}: file request id={} upload path=\"{}\" size={}", name_, msg.id, body.path,
              body.size);
        }
      },
      msg.body);
}

}  // namespace quonvel::testnet
