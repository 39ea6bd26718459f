#include "viewer/app/session_frame.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/diag.h"
#include "base/paths.h"
#include "viewer/app/app.h"
#include "viewer/app/frame_requests.h"
#include "viewer/app/session_supervision.h"
#include "viewer/app/view_geometry.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/file_pane.h"
#include "viewer/gui/local_pane.h"
#include "viewer/gui/runtime.h"
#include "viewer/screens/session_preview.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kRecentInput = 1000ms;
constexpr auto kSlowCaptureNotice = 15s;
constexpr auto kBridgeMinimum = 40ms;
constexpr auto kBridgeTimeout = 2500ms;
constexpr auto kBridgeFadeIn = 50ms;
constexpr auto kBridgeFadeOut = 100ms;
constexpr auto kMinRepaint = 33ms;

// What the first look at the view state brought.
struct ViewSnapshot {
  std::shared_ptr<const codec::DecodedFrame> frame;  // the new picture of this frame, if any
  bool changed = false;
  std::vector<gui::ThumbnailInboxItem> thumbnails;
  std::uint32_t width = 0, height = 0;
  float cursor_x = 0, cursor_y = 0;
  bool cursor_visible = false;
  std::uint8_t cursor_shape = 0;
  std::uint64_t keyframe_count = 0;
};

bool holds_thumbnail(const gui::UiState& ui, std::uint8_t index, std::uint64_t generation) {
  if (auto it = ui.monitor_thumbs.find(index);
      it != ui.monitor_thumbs.end() && it->second.stamp == generation) {
    return true;
  }
  if (auto it = ui.thumb_bytes.newest.find(index);
      it != ui.thumb_bytes.newest.end() && it->second.stamp == generation) {
    return true;
  }
  return std::any_of(ui.thumbnail_inbox.begin(), ui.thumbnail_inbox.end(),
                     [&](const auto& t) { return t.index == index && t.stamp == generation; });
}

// 2. The picture, thumbnails, cursor and monitors.
ViewSnapshot first_snapshot(App& app) {
  ViewSnapshot s;
  std::vector<protocol::MonitorInfo> monitors;
  std::uint8_t current = 0;
  app.session->view->with([&](const pipeline::SessionViewState& v) {
    if (v.change_counter != app.frame_seen) {
      app.frame_seen = v.change_counter;
      s.frame = v.frame;
      s.changed = true;
    }
    for (const auto& [index, thumb] : v.monitor_thumbnails) {
      if (!holds_thumbnail(app.ui, index, thumb.generation)) {
        s.thumbnails.push_back({thumb.generation, index, thumb.image});
      }
    }
    s.width = v.width;
    s.height = v.height;
    s.cursor_x = v.cursor_x;
    s.cursor_y = v.cursor_y;
    s.cursor_visible = v.cursor_visible;
    s.cursor_shape = v.cursor_shape;
    s.keyframe_count = v.keyframe_count;
    monitors = v.monitors;
    current = v.current_monitor;
  });
  app.ui.monitors.clear();
  for (const auto& m : monitors) {
    app.ui.monitors.push_back(
        gui::MonitorInfo{m.width, m.height, m.index, static_cast<std::uint8_t>(m.primary ? 1 : 0)});
  }
  app.ui.current_monitor = current;
  return s;
}

// A stream that cannot be shown: its reason once per failure, taken down when pictures come.
void decoder_failure_notice(App& app, const std::string& error, Instant now) {
  std::string& shown = app.session->decoder_error_shown;
  if (error.empty()) {
    if (!shown.empty() && app.ui.toast.text == fmt::format("⚠ {}", shown)) app.ui.toast = {};
    shown.clear();
  } else if (shown.empty()) {
    shown = error;
    gui::show_toast_long(app.ui, fmt::format("⚠ {}", error), now);
  }
}

// 3. The peer's kind and its reported states.
void second_snapshot(App& app, Instant now) {
  std::uint8_t kind = 0;
  bool paused = false, locked = false, view_only = false, slow = false;
  std::array<std::uint8_t, 2> slow_bytes{};
  std::string decoder_error;
  app.session->view->with([&](const pipeline::SessionViewState& v) {
    decoder_error = v.decoder_error;
    kind = v.peer_kind;
    paused = v.share_paused;
    locked = v.phone_locked;
    view_only = v.view_only;
    slow = v.capture_slow;
    slow_bytes = v.capture_slow_bytes;
  });
  auto& ui = app.ui;
  const bool phone = kind == 1;
  if (phone && !ui.phone_mode) gui::show_toast_long(ui, std::string(kPhoneHelpToast), now);
  ui.phone_mode = phone;
  screens::apply_peer_capabilities(ui, screens::peer_capabilities(kind));
  ui.phone_control_off = view_only;
  ui.phone_locked = locked;
  if (ui.share_paused && !paused) {
    gui::show_toast_str(ui, "고객이 화면 공유를 다시 시작했습니다.", now);
  }
  ui.share_paused = paused;
  if (ui.display_throttled && !slow) {
    ui.throttle_notice_until.reset();
    gui::show_toast_str(ui, "원격 PC 화면 갱신이 정상으로 돌아왔습니다.", now);
  } else if (!ui.display_throttled && slow) {
    ui.throttle_notice_until = now + kSlowCaptureNotice;
  }
  ui.display_throttled = slow;
  ui.throttle_fps = slow_bytes[0];
  ui.core_byte = slow_bytes[1];
  decoder_failure_notice(app, decoder_error, now);
}

// The end and fade of the monitor-switch bridge.
void switch_bridge(App& app, const ViewSnapshot& snap, Instant now) {
  if (app.bridge_started_at) {
    const App::BridgeStart start = *app.bridge_started_at;
    const auto elapsed = now - start.at;
    const char* reason = nullptr;
    if (snap.keyframe_count > start.key_frames && snap.changed && elapsed >= kBridgeMinimum) {
      reason = "키프레임";
    } else if (elapsed >= kBridgeTimeout) {
      reason = "타임아웃";
    }
    if (reason) {
      base::debug_log_line(
          kSwitchLog,
          fmt::format("브리지 OFF idx={} {}ms 사유={}", start.monitor,
                      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                      reason));
      app.bridge_started_at.reset();
      app.bridge_ended = std::pair{start.monitor, std::optional<Instant>(now)};
    } else {
      const float a = std::min(std::chrono::duration<float>(elapsed) / kBridgeFadeIn, 1.0f);
      app.ui.switch_bridge = gui::SwitchBridge{start.monitor, a};
      app.request_redraw();
      return;
    }
  }
  if (app.bridge_ended) {
    const Instant ended = app.bridge_ended->second.value_or(now);
    const float a = 1.0f - std::chrono::duration<float>(now - ended) / kBridgeFadeOut;
    if (a <= 0.0f) {
      app.bridge_ended.reset();
      app.ui.switch_bridge.reset();
    } else {
      app.ui.switch_bridge = gui::SwitchBridge{app.bridge_ended->first, a};
      app.request_redraw();
    }
  }
}

// 7. Chat lines of the customer.
void take_chat(App& app, Instant now) {
  auto& inbox = app.session->handle.chat_inbox;
  if (!inbox) return;
  std::vector<std::string> texts = inbox->take();
  if (texts.empty()) return;
  // Only the last lines are kept: a flood costs each line its cut and nothing more.
  const std::size_t skip =
      texts.size() > gui::kChatLinesKept ? texts.size() - gui::kChatLinesKept : 0;
  for (std::size_t i = skip; i < texts.size(); ++i) {
    std::string_view t = texts[i];
    // The prefix and at most what a line keeps: a long text is not copied whole.
    const std::size_t take = std::min(t.size(), gui::kChatLineKept + 4);
    std::string line = fmt::format("고객: {}", t.substr(0, take));
    gui::add_chat_line(app.ui.chat_messages, std::move(line));
    if (take < t.size()) app.ui.chat_messages.back().left += t.size() - take;
  }
  app.ui.chat_open = true;
  app.ui.chat_flash = 1.0f;
  app.ui.chat_uncollapse = true;
  if (app.window && !app.window_focused) app.window->flash();
  (void)now;
}

// 8. The file manager's remote side.
void copy_file_state(App& app, Instant now) {
  auto& state = app.session->handle.file_state;
  if (!state) return;
  std::optional<filexfer::FileTransferView> view;
  std::optional<std::string> notice;
  std::vector<std::string> changed_folders;
  bool status_moved = false;
  {
    std::lock_guard lock(state->mutex);
    notice = std::exchange(state->notice, std::nullopt);
    changed_folders = std::exchange(state->local_folders_changed, {});
    auto& memo = app.frame_memo;
    if (state->change_counter != memo.file_change_seen) {
      memo.file_change_seen = state->change_counter;
      view = static_cast<const filexfer::FileTransferView&>(*state);
    } else if (state->status != memo.file_status_copied) {
      status_moved = true;
      memo.file_status_copied = state->status;
    }
  }
  auto& ui = app.ui;
  if (view) {
    ui.remote_pane.drives = std::move(view->drives);
    // The pane follows the file client's folder only once that has taken every folder request
    // sent: before, its folder may be one the operator has just left.
    const bool caught_up = view->folder_asks == app.session->folder_asks_sent;
    gui::take_pane_listing(ui.remote_pane, std::move(view->remote_path),
                           std::move(view->listing_path), std::move(view->listing), caught_up);
    ui.transfer_status = view->status;
    app.frame_memo.file_status_copied = view->status;
    ui.transfer_progress.reset();
    if (view->progress_label) {
      ui.transfer_progress = gui::TransferProgress{*view->progress_label, view->progress};
    }
    ui.transfer_done = view->uploads_done;
    ui.transfer_total = view->queued_total;
    ui.quick_send_active = view->busy;
    ui.quick_send_target = std::move(view->quick_send_folder);
  } else if (status_moved) {
    ui.transfer_status = app.frame_memo.file_status_copied;
  }
  if (notice) gui::show_toast_long(ui, std::move(*notice), now);
  // A download into the folder the local pane shows appears there without a refresh.
  if (!changed_folders.empty()) gui::relist_if_shown(ui.local_pane, changed_folders);
}

// 5. The pointer leaving the overlay for the picture sends one move there.
bool pointer_over_overlay(App& app) {
  auto [x, y] = app.cursor_pos;
  bool over = app.gui_wants_pointer;
  for (const auto& r : app.ui_rects) {
    over = over || r.contains(static_cast<float>(x), static_cast<float>(y));
  }
  if (!over && app.pointer_over_ui_last) {
    app.pointer_video = app.window_to_video_coords(x, y);
    app.send_input(
        protocol::InputEvent::mouse_move(app.pointer_video.first, app.pointer_video.second));
  }
  app.pointer_over_ui_last = over;
  return over;
}

// 6. Local pointer or drawn remote cursor. Returns the cursor request for the renderer; the
// local icon while shown is set after the pass.
gpu::CursorRequest cursor_mode(App& app, const ViewSnapshot& snap, bool over_ui, Instant now) {
  gpu::CursorRequest req{false, snap.cursor_shape, snap.cursor_x, snap.cursor_y};
  if (app.pointer_captured) {
    req.draw = snap.cursor_visible;
    return req;
  }
  const bool recent = app.last_input_at && now - *app.last_input_at < kRecentInput;
  const bool hide = snap.cursor_visible && !recent && !over_ui;
  if (app.window && hide != app.cursor_hidden) {
    app.cursor_hidden = hide;
    app.window->set_cursor_visible(!hide);
  }
  req.draw = hide;
  return req;
}

void set_local_cursor_shape(App& app, std::uint8_t shape) {
  if (!app.window || app.cursor_hidden || app.pointer_captured) return;
  if (shape == app.os_cursor_shape) return;
  app.os_cursor_shape = shape;
  app.window->set_cursor_shape(shape);
}

}  // namespace

void copy_clip_transfer_status(App& app) {
  if (!app.session || !app.session->handle.clip_shared) return;
  auto& shared = *app.session->handle.clip_shared;
  clipfiles::ClipTransferStatus s;
  {
    std::lock_guard lock(shared.status_mutex);
    s = shared.status;
  }
  // A transfer the operator cancelled stays hidden until the clipboard thread has ended it.
  bool visible = s.active;
  if (!s.active) {
    app.clip_cancelled_gen.reset();
  } else if (app.clip_cancelled_gen == s.gen) {
    visible = false;
  }
  app.ui.clip_transfer = gui::ClipTransferSnapshot{s.total_bytes, s.done_bytes, s.file_count,
                                                   s.gen,         visible,      s.outgoing};
  // The record of where the keys go learns whose panel this is as it shows: a focus change that
  // ends the hold before the next turn leaves it the paste's all the same.
  app.hands.destination().paste_panel(app.ctrl_v_held, visible);
}

bool run_overlay_pass(App& app, PassOutput& out) {
  if (!app.frame_host || !app.window) return false;
  gui::GuiRuntime& rt = app.frame_host->runtime();
  if (!app.chat_edit) app.chat_edit = std::make_shared<gui::ChatEdit>();
  rt.chat_edit = app.chat_edit.get();
  // The box follows the record of where the keys go; a field of a window, or a press the pass
  // has yet to place, is the GUI's to decide.
  const KeyDestination& to = app.hands.destination();
  if (to.awaiting_gui() || to.field() == KeyDestination::Field::InWindow) {
    app.chat_edit->keys.reset();
  } else {
    app.chat_edit->keys = to.field() == KeyDestination::Field::ChatBox;
  }
  // Showing by itself, the box takes the keys from the picture only, and not under a held key.
  app.chat_edit->take_keys_on_showing = to.chat_box_may_take(app.hands.any_key_held());
  const auto& fn = app.frame_memo.session_ui;
  out = app.frame_host->pass([&] {
    if (fn) {
      fn(app.ui);
    } else {
      screens::draw_session_ui(app.ui);
    }
  });
  return true;
}

void session_frame(App& app) {
  if (!app.session || !app.session->view) return;  // 1
  auto& ui = app.ui;
  Instant now = app.now();
  ViewSnapshot snap = first_snapshot(app);  // 2
  second_snapshot(app, now);                // 3
  switch_bridge(app, snap, now);
  for (auto& t : snap.thumbnails) ui.thumbnail_inbox.push_back(std::move(t));  // 4
  const bool over_ui = pointer_over_overlay(app);                              // 5
  gpu::CursorRequest cursor = cursor_mode(app, snap, over_ui, now);            // 6
  take_chat(app, now);                                                         // 7
  copy_file_state(app, now);                                                   // 8
  copy_clip_transfer_status(app);                                              // 9
  // 10. Session time and the full-screen mirror; leaving full screen unpins the top bar.
  ui.session_seconds =
      app.connected_at
          ? static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(now - *app.connected_at).count())
          : 0;
  if (app.frame_memo.fullscreen_seen && !app.fullscreen) ui.top_bar_pinned = false;
  app.frame_memo.fullscreen_seen = app.fullscreen;
  ui.fullscreen = app.fullscreen;
  // 11. The frame rate and decode time shown.
  app.session->view->with([&](const pipeline::SessionViewState& v) {
    ui.stats_fps = v.frames_last_second;
    ui.stats_decode_ms = v.decode_ms;
  });
  // 12. Where the whole picture lies, in points.
  ui.video_rect =
      picture_rect_points(app.video_rect, app.uv_rect, app.window ? app.window->scale_factor() : 1);
  ui.view_original = app.view_mode == ViewMode::Original;
  // 13. This PC's name.
  if (ui.local_pc_name.empty()) {
    std::string host = base::host_name();
    ui.local_pc_name = host.empty() ? "내 PC" : host;
  }
  // 14: the chat box's line count comes with its input after the pass.
  // 15. The pointer-capture hint.
  if (app.capture_hint_until && *app.capture_hint_until > now) {
    ui.gaming_capture_notice = true;
  } else {
    ui.gaming_capture_notice = false;
    app.capture_hint_until.reset();
  }

  // 16. The overlay's pass.
  PassOutput out;
  const bool passed = run_overlay_pass(app, out);
  std::optional<gpu::PixelRect> covered;
  if (passed) {
    now = app.now();
    set_local_cursor_shape(app, over_ui ? out.cursor_shape : snap.cursor_shape);
    const double scale = app.window->scale_factor();
    if (out.ime_area) app.ime_area = out.ime_area;
    if (out.ime_area || (out.wants_keyboard && app.ime_area)) {
      const gui::Rect& r = *app.ime_area;
      // The GUI's caret is in points, the input method's window goes by window pixels.
      const std::array<std::int32_t, 4> rect{
          static_cast<std::int32_t>(std::lround(r.min_x * scale)),
          static_cast<std::int32_t>(std::lround(r.min_y * scale)),
          static_cast<std::int32_t>(std::lround((r.max_x - r.min_x) * scale)),
          static_cast<std::int32_t>(std::lround((r.max_y - r.min_y) * scale))};
      // Only a caret that moved is told: a frame drawn for each new picture while the operator
      // types would otherwise send the input method (a message to its process, with ibus) the
      // same place many times a second, in the middle of a composition.
      if (app.frame_memo.ime_rect_given != rect) {
        app.frame_memo.ime_rect_given = rect;
        app.window->set_text_input_rect(WindowRect{rect[0], rect[1], rect[2], rect[3]});
      }
    }
    app.ui_rects.clear();
    const float s = static_cast<float>(scale > 0 ? scale : 1.0);
    for (const auto& r : ui.ui_rects) {
      app.ui_rects.push_back(gui::Rect{r.min_x * s, r.min_y * s, r.max_x * s, r.max_y * s});
    }
    if (const auto& c = ui.opaque_cover) {
      covered = gpu::inner_pixels(c->min_x * s, c->min_y * s, c->max_x * s, c->max_y * s);
    }
    app.next_repaint_at.reset();
    if (out.repaint && !ui.end_dialog_open) {
      app.next_repaint_at = now + std::max<std::chrono::nanoseconds>(*out.repaint, kMinRepaint);
    }
  }

  // 17. What the pass asked for.
  apply_frame_requests(app);
  if (app.exit_requested) return;
  apply_ui_requests(app);
  // Clipboard sharing follows the focus, control and the switch at once.
  follow_clipboard_sharing(app);
  // 18.
  if (app.gui_wants_pointer && app.cursor_hidden && app.window) {
    app.cursor_hidden = false;
    app.window->set_cursor_visible(true);
  }

  // 19, 20. The geometry of this frame, the picture, the cursor and the overlay.
  app.frame_size = {snap.width, snap.height};
  app.update_video_layout();
  if (app.frame_host) {
    gpu::SessionFrameInputs in;
    in.geom =
        gpu::ViewGeom{app.video_rect[0], app.video_rect[1], app.video_rect[2], app.video_rect[3],
                      app.uv_rect[0],    app.uv_rect[1],    app.uv_rect[2],    app.uv_rect[3]};
    in.frame_width = snap.width;
    in.frame_height = snap.height;
    if (snap.frame && snap.frame->planes) {
      gpu::PlanarPicture planes;
      for (int i = 0; i < 3; ++i) {
        planes.data[i] = snap.frame->planes->data[i];
        planes.stride[i] = snap.frame->planes->stride[i];
      }
      in.frame_planes = planes;
    } else if (snap.frame && !snap.frame->bytes.empty()) {
      in.frame_bytes = std::span<const std::uint8_t>(snap.frame->bytes);
    }
    in.new_frame = snap.changed;
    in.blur = ui.phone_input_open;
    in.cursor = cursor;
    in.gui = passed ? out.draw : nullptr;
    in.covered = covered;
    app.frame_host->render_session(in);
  }
  clamp_pan(app);
}

}  // namespace quonvel::viewer::app
