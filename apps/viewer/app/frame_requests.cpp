/*
 * Carries out what the session overlay left in app.ui after a GUI pass. apply_frame_requests runs
 * the numbered steps in a fixed order, and each step takes its request with std::exchange, so the
 * request is reset as it is read and runs only once. Requests for the remote side are stored in
 * the session handle's request cells or sent on its channels, and a wake event to the input thread
 * follows each one. Without a session, most requests are still taken but then dropped, so they do
 * not fire later on a new connection. An exit asked for by the toolbar ends the steps after the
 * first one.
 */
#include "viewer/app/frame_requests.h"

#include "viewer/app/recording.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "base/diag.h"
#include "protocol/control_msg.h"
#include "protocol/input_msg.h"
#include "viewer/app/app.h"
#include "viewer/app/input_forwarding.h"
#include "viewer/app/screenshot.h"
#include "viewer/app/session_supervision.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/view_geometry.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/local_pane.h"
#include "viewer/gui/pane_folder.h"
#include "viewer/pipeline/senders.h"

namespace quonvel::viewer::app {

using protocol::InputEvent;

namespace {

// Wakes the input/control thread so a stored request goes out at once.
void wake_session_input(App& app) {
  // The send's result is ignored. With no session nothing is sent, and a stored cell waits until
  // the thread next runs.
  if (app.session) (void)app.session->handle.input_tx.send(InputEvent::wake());
}

// Dereferences app.session without a check, so every caller tests it first.
void send_app_message(App& app, std::uint8_t kind, protocol::Bytes payload) {
  (void)app.session->handle.message_tx.send(pipeline::AppMessage{kind, std::move(payload)});
}

// 1. The toolbar's action.
void session_action(App& app) {
  // The request is reset to kNoAction before dispatch, so an action such as exit_app runs only
  // once, even if a later pass reads the field again.
  const std::uint8_t action = std::exchange(app.ui.action_request, gui::kNoAction);
  switch (action) {
    case 0:
      take_screenshot(app);
      break;
    case 1:
      if (app.session) {
        // Only the flag is set here. The input thread finds it when woken and sends the request
        // itself.
        app.session->handle.sas_request->store(true);
        wake_session_input(app);
        std::fputs("[viewer] Ctrl+Alt+Del 버튼 → sas_req set (SendSas 송신 예정)\n", stderr);
      } else {
        std::fputs("[viewer] Ctrl+Alt+Del 버튼 눌렸으나 net 없음(미연결) — 무시\n", stderr);
      }
      break;
    case 4:
      std::fputs("종료(툴바).\n", stdout);
      std::fflush(stdout);
      exit_app(app);
      break;
    case 5:
      // The phone key goes out only with control on and a session; otherwise the taken request is
      // dropped.
      if (app.ui.control_enabled && app.session) {
        send_app_message(
            app, 3,
            protocol::encode_control_msg(protocol::ControlMsg::MobileNavKey{app.ui.phone_key}));
      }
      break;
    default:
      break;
  }
}

// 8. Settings that reach the remote side through the session's request cells.
void control_settings(App& app) {
  auto& ui = app.ui;
  // h is null without a session. The requests below are still taken and reset, so a setting
  // changed while unconnected is not sent later.
  pipeline::SessionHandle* h = app.session ? &app.session->handle : nullptr;
  // Each cell, then a wake-up: the thread sends what it finds at once.
  if (auto bps = std::exchange(ui.bitrate_request, std::nullopt); bps && h) {
    h->bitrate_request->store(*bps);
    wake_session_input(app);
  }
  if (auto on = std::exchange(ui.sound_request, std::nullopt); on && h) {
    h->audio_request->store(*on ? 1 : 0);
    wake_session_input(app);
  }
  if (auto fps = std::exchange(ui.fps_request, std::nullopt); fps && h) {
    h->fps_request->store(*fps);
    wake_session_input(app);
  }
  if (auto on = std::exchange(ui.gaming_request, std::nullopt)) {
    if (h) {
      h->gaming_request->store(*on ? 1 : 0);
      wake_session_input(app);
    }
    // Turning gaming off leaves pointer capture even with no session, so the pointer is never left
    // captured.
    if (!*on) leave_pointer_capture(app);
  }
}

// 9. Fit or 1:1 view, remembered in display.cfg.
void view_mode_switch(App& app) {
  // The request holds a bool: true asks for the 1:1 view, false for fit. Asking for the mode
  // already in effect does nothing.
  auto original = std::exchange(app.ui.view_mode_request, std::nullopt);
  if (!original) return;
  const ViewMode mode = *original ? ViewMode::Original : ViewMode::Fit;
  if (mode == app.view_mode) return;
  app.view_mode = mode;
  if (mode == ViewMode::Original) {
    // The 1:1 view opens centred on the point under the pointer.
    app.update_video_layout();
    // The first update_video_layout sizes video_rect for the 1:1 view. With a 1920x1080 frame, the
    // pointer at (0.5, 0.5) and a 1280x720 rect, pan becomes (960-640, 540-360) = (320, 180), then
    // clamp_pan keeps it in range.
    app.pan.first = static_cast<float>(app.frame_size.first) * app.pointer_video.first -
                    static_cast<float>(app.video_rect[2]) * 0.5f;
    app.pan.second = static_cast<float>(app.frame_size.second) * app.pointer_video.second -
                     static_cast<float>(app.video_rect[3]) * 0.5f;
    clamp_pan(app);
  } else {
    app.pan = {0, 0};
  }
  // Laid out again with the final pan, which is zero in fit view.
  app.update_video_layout();
  app.pan_timer.reset();
  // A failed save is only logged, and the new mode stays in effect for this run.
  if (auto saved = write_view_mode(mode); !saved) {
    std::fputs(fmt::format("화면 크기 설정 저장 실패: {}\n", saved.error()).c_str(), stderr);
  }
  app.request_redraw();
  wake_session_input(app);
}

// 10. The privacy curtain's cell.
void curtain_switch(App& app) {
  auto request = std::exchange(app.ui.curtain_request, std::nullopt);
  if (!request || !app.session) return;
  // The on/off state and the curtain text are set as one value, so the thread never sees one
  // without the other.
  app.session->handle.curtain_request->set(
      pipeline::CurtainRequest{static_cast<std::uint8_t>(request->enabled ? 1 : 0), request->text});
  wake_session_input(app);
}

// 13. The monitor choice.
void monitor_switch(App& app) {
  auto index = std::exchange(app.ui.monitor_switch_request, std::nullopt);
  if (!index || !app.session) return;
  app.session->handle.monitor_request->store(*index);
  wake_session_input(app);
  // The log records whether a thumbnail of that monitor is held and the GUI's video rect, or
  // "None" when there is none.
  const bool has_thumb = app.ui.monitor_thumbs.contains(*index);
  std::string rect = "None";
  if (const auto& r = app.ui.video_rect) {
    rect = fmt::format("Some(Rect {{ min: [{:.1}, {:.1}], max: [{:.1}, {:.1}] }})", r->min_x,
                       r->min_y, r->max_x, r->max_y);
  }
  base::debug_log_line(
      kSwitchLog, fmt::format("브리지 ON idx={} 썸네일={} video_rect={}", *index, has_thumb, rect));
  start_switch_bridge(app, *index);
}

// 14. Thumbnails of the remote monitors, 280 pixels wide.
void thumbnails_wanted(App& app) {
  // The flag is reset even without a session. The 280 is the width asked of the remote side.
  if (std::exchange(app.ui.thumbs_wanted, false) && app.session) {
    app.session->handle.thumbnail_request->store(280);
    wake_session_input(app);
  }
}

}  // namespace

// Records when the bridge started, for which monitor, and the keyframes counted so far, which is 0
// without a view. It also clears any earlier bridge end.
void start_switch_bridge(App& app, std::uint8_t monitor) {
  std::uint64_t key_frames = 0;
  if (app.session && app.session->view) {
    key_frames = app.session->view->with([](const auto& v) { return v.keyframe_count; });
  }
  app.bridge_started_at = App::BridgeStart{app.now(), monitor, key_frames};
  app.bridge_ended.reset();
}

void send_outgoing_texts(App& app) {
  // The texts are taken even with no session, so they are dropped rather than queued.
  auto texts = std::exchange(app.ui.outgoing_texts, {});
  if (texts.empty() || !app.session) return;
  const bool phone = app.ui.phone_mode;
  for (std::string& text : texts) {
    if (phone) {
      // To a phone, each text goes as text input, followed by a press and release of key 13 when
      // phone_enter_after is set.
      send_app_message(app, 1, protocol::encode_text_input(text));
      if (app.ui.phone_enter_after) {
        send_app_message(app, 1, protocol::encode_input_event(InputEvent::key_down(13)));
        send_app_message(app, 1, protocol::encode_input_event(InputEvent::key_up(13)));
      }
    } else {
      // The bubble shows what the chat sender puts on the wire, never more.
      std::string sent(pipeline::cut_chat_text(text));
      gui::add_chat_line(app.ui.chat_messages, fmt::format("나: {}", sent));
      (void)app.session->handle.chat_tx.send(std::move(sent));
    }
  }
}

void apply_frame_requests(App& app) {
  auto& ui = app.ui;
  session_action(app);  // 1
  // An exit from the toolbar skips every later step.
  if (app.exit_requested) return;
  // 2, 3: the chat box places itself in the pass; its flags and texts are read here.
  if (app.chat_edit) gui::take_chat_box_input(ui, *app.chat_edit);
  send_outgoing_texts(app);  // 4
  // 5. The clipboard transfer's cancel.
  if (auto gen = std::exchange(ui.clip_cancel_request, std::nullopt); gen && app.session) {
    cancel_clip_transfer(app, *gen);
  }
  // 6. The remote pane's commands go to the file client in order.
  if (auto cmds = std::exchange(ui.remote_pane.cmds, {}); !cmds.empty() && app.session) {
    for (auto& cmd : cmds) {
      // Folder requests are counted before they are handed to the file client, in their original
      // order.
      if (gui::is_folder_request(cmd)) ++app.session->folder_asks_sent;
      (void)app.session->handle.file_cmd_tx.send(std::move(cmd));
    }
  }
  // Local pane commands run whether or not a session exists.
  gui::run_local_pane_cmds(ui.local_pane);  // 7
  control_settings(app);                    // 8
  view_mode_switch(app);                    // 9
  curtain_switch(app);                      // 10
  // 11, 12: the recording settings and the recording folder's browse.
  apply_recording_settings_request(app);
  apply_folder_browse_request(app);
  monitor_switch(app);     // 13
  thumbnails_wanted(app);  // 14
}

}  // namespace quonvel::viewer::app
