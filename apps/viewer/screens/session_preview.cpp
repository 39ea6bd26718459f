/*
 * Turns environment variables into PreviewSwitches and fills a UiState with sample session data
 * for design previews, with no remote side. read_preview_switches reads every variable through the
 * injected lookup, and apply_session_preview writes the sample state. peer_capabilities and
 * apply_peer_capabilities map a device kind to the cap_* flags and switch off the settings that
 * kind does not allow. apply_session_preview can be called on every frame: the sample is written
 * only while session_text is empty, and only the session time is set on every call.
 */
#include "viewer/screens/session_preview.h"

#include <charconv>

#include "viewer/screens/file_preview.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

std::string value_of(const EnvLookup& env, std::string_view name) {
  // An unset variable reads as an empty string, which matches no preview value.
  return env(name).value_or(std::string());
}

}  // namespace

std::optional<std::uint8_t> parse_throttle_switch(std::string_view text) {
  // from_chars accepts no leading '+', so one is dropped here first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A leading digit is required, which rejects an empty text, a '-' sign and leading spaces.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters such as "12x", numbers too large for unsigned and anything over 255 all
  // give nothing.
  if (ec != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
  // Zero is raised to 1, so "0" and "+0" both give 1.
  return static_cast<std::uint8_t>(value == 0 ? 1 : value);
}

std::optional<PreviewSwitches> read_preview_switches(const EnvLookup& env) {
  PreviewSwitches s;
  s.view = value_of(env, "QUONVEL_VIEW_PREVIEW");
  if (s.view != "connected" && s.view != "file" && s.view != "quality" && s.view != "recording" &&
      s.view != "mobile") {
    return std::nullopt;
  }
  s.tab = value_of(env, "QUONVEL_PREVIEW_TAB");
  s.view_mode = value_of(env, "QUONVEL_PREVIEW_VIEW");
  s.target = value_of(env, "QUONVEL_PREVIEW_TARGET");
  s.path = value_of(env, "QUONVEL_PREVIEW_PATH");
  s.input = value_of(env, "QUONVEL_PREVIEW_INPUT");
  s.share = value_of(env, "QUONVEL_PREVIEW_SHARE");
  // Only a present variable is parsed; an unparsable one leaves throttle empty, as if it were
  // unset.
  if (const auto t = env("QUONVEL_PREVIEW_THROTTLE")) s.throttle = parse_throttle_switch(*t);
  return s;
}

PeerCapabilities peer_capabilities(std::uint8_t kind) {
  PeerCapabilities c;
  switch (kind) {
    case 1:
      // Fields in order are curtain, gaming, sound, ctrl_alt_del, file_transfer and clipboard;
      // kind 1 keeps only gaming and sound.
      c = {false, true, true, false, false, false};
      break;
    case 2:
      // Kind 2 keeps sound, file transfer and clipboard.
      c = {false, false, true, false, true, true};
      break;
    case 3:
      // Kind 3 keeps only file transfer and clipboard.
      c = {false, false, false, false, true, true};
      break;
    // Any other kind keeps every capability at its default of true.
    default:
      break;
  }
  return c;
}

void apply_peer_capabilities(UiState& ui, const PeerCapabilities& caps) {
  ui.cap_curtain = caps.curtain;
  ui.cap_gaming = caps.gaming;
  ui.cap_sound = caps.sound;
  ui.cap_ctrl_alt_del = caps.ctrl_alt_del;
  ui.cap_file_transfer = caps.file_transfer;
  ui.cap_clipboard = caps.clipboard;
  // Settings are only ever switched off here, never on, when a capability is missing.
  if (!caps.curtain) ui.curtain_enabled = false;
  if (!caps.gaming) ui.gaming_mode = false;
  if (!caps.sound) ui.sound_enabled = false;
}

void apply_session_preview(UiState& ui, const PreviewSwitches& s, Instant now) {
  // The sample is written once; later calls leave any change made since then in place.
  if (ui.session_text.empty()) {
    ui.session_text = "482 913";
    ui.chat_messages = {"고객: 안녕하세요, 화면 잘 보이시나요?",
                        "나: 네, 잘 보입니다. 잠시만 기다려 주세요.",
                        "고객: 프린터가 갑자기 안 돼요."};
    ui.chat_open = true;
    ui.monitors = {MonitorInfo{2560, 1440, 0, 1}, MonitorInfo{1920, 1080, 1, 0},
                   MonitorInfo{1920, 1200, 2, 0}};
    ui.current_monitor = 0;
    if (s.view == "quality" || s.view == "recording") {
      ui.chat_open = false;
      ui.settings_open = true;
      ui.bitrate_mbps = 3.0f;
      if (s.view == "recording") {
        ui.rec_enabled = true;
        ui.rec_folder_text = "/home/operator/Videos/Quonvel";
        ui.recording_status.value = RecordingUiStatus::Recording{
            "/home/operator/Videos/Quonvel/quonvel_20261213_221500_part1.mp4"};
        ui.settings_tab = 3;
      }
      if (s.tab == "privacy") {
        ui.settings_tab = 2;
        ui.curtain_enabled = true;
      } else if (s.tab == "sound") {
        ui.settings_tab = 1;
      }
      if (s.view_mode == "original") ui.view_original = true;
      // Sound is set on before the target check so the Linux target can turn it off again; kind 2
      // itself allows sound, so apply_peer_capabilities would not switch it off.
      ui.sound_enabled = true;
      if (s.target == "linux") {
        apply_peer_capabilities(ui, peer_capabilities(2));
        ui.sound_enabled = false;
      }
      // Any path other than relay shows the local route.
      ui.route_kind = s.path == "relay" ? "relay" : "local";
    } else if (s.view == "mobile") {
      ui.phone_mode = true;
      ui.phone_control_off = true;  // the phone allows viewing only
      ui.monitors.clear();
      ui.chat_open = false;
      // The input card opens only for the exact value "1".
      if (s.input == "1") ui.phone_input_open = true;
      if (s.share == "paused") ui.share_paused = ui.phone_locked = true;
    } else if (s.view == "file") {
      ui.chat_open = false;
      ui.fm_open = true;
      fill_file_preview_sample(ui);
    }
    if (s.throttle) {
      ui.display_throttled = true;
      ui.throttle_fps = *s.throttle;
      ui.core_byte = 60;  // the rate the remote side would normally send
      // The notice deadline is an hour ahead, so the notice stays up throughout the preview.
      ui.throttle_notice_until = now + std::chrono::seconds(3600);
    }
  }
  // Set on every call, so the session time shown stays at 503 s.
  ui.session_seconds = 503;
}

}  // namespace quonvel::viewer::screens
