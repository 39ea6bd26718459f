#include "viewer/app/recording.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/diag.h"
#include "base/paths.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "platform/choose_folder.h"
#include "viewer/app/releases_on_exit.h"
#include "viewer/app/window_events.h"
#include "viewer/screens/settings.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

recorder::RecorderSeams& app_recorder_seams() {
  static recorder::RecorderSeams seams;
  return seams;
}

FolderChooser& folder_chooser() {
  static FolderChooser chooser = platform::choose_folder;
  return chooser;
}

std::function<void(int)>& process_exit() {
  static std::function<void(int)> exit = [](int code) { std::_Exit(code); };
  return exit;
}

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// The address of an endpoint as text, without the port.
std::string ip_text(const transport::Endpoint& e) { return e.address().to_string(); }

// The LAN address as text, or empty when it is the public one.
std::string lan_text(const transport::Endpoint& lan, const transport::Endpoint& pub) {
  return lan.address() == pub.address() ? std::string() : ip_text(lan);
}

void wake_input_thread(const ConnectedSession& session) {
  (void)session.handle.input_tx.send(protocol::InputEvent::wake());
}

// Empties the session's recorder slot: the receive thread offers no further frame.
void clear_sink(pipeline::SessionHandle& h) {
  if (!h.recorder_sink) return;
  std::lock_guard lock(h.recorder_sink->mutex);
  h.recorder_sink->sink.reset();
}

}  // namespace

recorder::RecordingInfo recording_info_for(const App& app) {
  recorder::RecordingInfo info;
  if (app.login_info) info.agent_name = trimmed(app.login_info->display_name);
  info.agent_id = trimmed(app.login_id);
  if (app.session) {
    const auto& a = app.session->addrs;
    info.from_ip = ip_text(a.own_public);
    info.from_lan_ip = lan_text(a.own_local, a.own_public);
    info.to_ip = ip_text(a.peer_public);
    info.to_lan_ip = lan_text(a.peer_local, a.peer_public);
    info.connection_path = std::string(screens::route_badge(app.session->path_label).label);
  }
  info.control_start = app.control_started_at.value_or(app.clock().wall_now());
  return info;
}

void App::start_recording() {
  if (recorder || !session || !session->handle.recorder_sink) return;
  const recorder::RecordingSettings settings = screens::recording_settings_from_ui(ui);
  const recorder::RecordingStoreConfig config =
      recorder::recording_store_config_from_settings(settings);
  const recorder::RecordingInfo info = recording_info_for(*this);
  pipeline::SessionHandle& h = session->handle;
  const std::optional<protocol::Bytes> param_sets = h.param_sets->copy();

  auto started = recorder::start_recorder(config, info, param_sets, app_recorder_seams());
  if (!started) {
    const std::string text = started.error().text();
    gui::show_toast_long(ui, fmt::format("⚠ 녹화를 시작하지 못했습니다. {}", text), now());
    ui.recording_status.value = gui::RecordingUiStatus::Stopped{text};
    return;
  }
  h.av1_off->store(true);
  {
    std::lock_guard lock(h.recorder_sink->mutex);
    h.recorder_sink->sink = started->sink();
  }
  h.keyframe_request->store(true);
  wake_input_thread(*session);
  gui::show_toast(ui, fmt::format("제어 영상 녹화를 시작합니다. 저장 폴더: {}", settings.dir),
                  now());
  ui.recording_status.value = gui::RecordingUiStatus::Waiting{};
  recorder = std::move(*started);
}

std::optional<std::string> App::end_remote_control(std::optional<WallTime> control_end) {
  if (session) {
    pipeline::SessionHandle& h = session->handle;
    clear_sink(h);
    if (!control_end && h.av1_off) {
      h.av1_off->store(false);
      wake_input_thread(*session);
    }
  }
  std::vector<std::string> warnings;
  if (recorder) {
    recorder::RecorderHandle handle = std::move(*recorder);
    recorder.reset();
    auto parts = recorder::stop_recorder(handle, control_end);
    // A stop that could not close its part whole says so here: the status is not drained again.
    if (handle.status) {
      for (const auto& event : recorder::take_recorder_events(*handle.status)) {
        if (const auto* stopped =
                std::get_if<recorder::RecorderStatusEvent::Stopped>(&event.value)) {
          warnings.push_back(stopped->reason.text());
        }
      }
    }
    finished_recordings.insert(finished_recordings.end(), std::make_move_iterator(parts.begin()),
                               std::make_move_iterator(parts.end()));
  }
  // A part closed earlier whose file has gone since (its folder removed, its drive gone) is
  // not reported as saved.
  std::erase_if(finished_recordings, [&](const recorder::FinishedPart& part) {
    std::error_code ec;
    if (fs::is_regular_file(part.path, ec)) return false;
    warnings.push_back(fmt::format("녹화 파일이 저장 위치에 없습니다: {}", part.path.string()));
    base::debug_log_line(kRecordLog, fmt::format("녹화 파일 없음 {}", part.path.string()));
    return true;
  });
  if (control_end) {
    for (const auto& [path, error] :
         recorder::patch_recording_metadata(finished_recordings, *control_end)) {
      base::debug_log_line(kRecordLog, fmt::format("제어 종료 시각 기록 실패 {}: {}", path.string(),
                                                   error.message()));
    }
    finished_recordings.clear();
  }
  if (warnings.empty()) return std::nullopt;
  std::string text;
  for (const auto& w : warnings) text += (text.empty() ? "" : "\n") + w;
  return text;
}

App::~App() {
  // The loop ended without exit_app (window closed, SIGTERM): the parts still get the end of
  // control. Nothing of the kind is left after exit_app.
  if (recorder || !finished_recordings.empty()) end_remote_control(clock_->wall_now());
}

void finish_recordings(App& app) {
  if (app.recorder || !app.finished_recordings.empty()) {
    app.end_remote_control(app.clock().wall_now());
  }
  app.ui.recording_status.value = gui::RecordingUiStatus::Off{};
}

void exit_app(App& app, int status) {
  // Every key and button the remote PC has down is let go there, and on its way, before the
  // session's end goes out: the PC takes nothing from this session after that.
  release_all_before_exit(app);
  app.release_held_modifiers();
  finish_recordings(app);
  app.cancel_support_connection();
  if (app.session && app.session->handle.end_request) {
    // The input/control thread sends the session's end; the KCP driver keeps running until the
    // wait is over so that it reaches the wire.
    app.session->handle.end_request->store(true);
    wake_input_thread(*app.session);
    // Real time, whatever clock the App runs on: the message has to reach the wire.
    std::this_thread::sleep_for(250ms);
    app.session->shut_down();
  }
  std::fflush(nullptr);
  process_exit()(status);
  app.exit_requested = true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      const std::string s = part.string();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  return a.is_absolute() == b.is_absolute() && parts(a) == parts(b);
}

namespace {

std::expected<void, std::string> write_recording_settings(const recorder::RecordingSettings& s) {
  const fs::path file = recorder::recording_settings_path();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return base::replace_file_atomically(file, recorder::format_recording_settings(s));
}

}  // namespace

void apply_recording_settings_request(App& app) {
  std::optional<recorder::RecordingSettings> request =
      std::exchange(app.ui.recording_settings_request, std::nullopt);
  if (!request) return;
  recorder::RecordingSettings settings = std::move(*request);
  settings.dir = trimmed(settings.dir);
  if (settings.enabled && settings.dir.empty()) {
    app.ui.rec_enabled = false;
    gui::show_toast(app.ui, "녹화 폴더를 입력하거나 [찾아보기]로 선택한 뒤 다시 켜 주세요.",
                    app.now());
    return;
  }
  settings.keep_count = std::clamp<std::uint32_t>(settings.keep_count, 1, recorder::kMaxKeepCount);
  // A settings file that could not be written is said in a warning that stays the toast: the
  // recording started below would otherwise replace it at once, and the operator would take the
  // new settings for kept while the next session goes back to the old ones.
  std::optional<std::string> save_warning;
  if (auto written = write_recording_settings(settings); !written) {
    save_warning = fmt::format(
        "⚠ 녹화 설정을 저장하지 못했습니다: {}\n바꾼 설정은 이번 연결에만 쓰이며, 다음 연결부터는 "
        "이전 설정으로 녹화됩니다.",
        written.error());
    base::debug_log_line(kRecordLog, fmt::format("녹화 설정 저장 실패: {}", written.error()));
  }
  const std::string toast_before = app.ui.toast.text.value_or("");
  // What must stay in view after the steps below: the save warning, a part of the recording
  // that was not saved, and a warning those steps gave (a start that failed), in that order.
  // The notice of a started recording gives way to them.
  const auto keep_warnings_in_view = [&](const std::optional<std::string>& ended) {
    std::vector<std::string> lines;
    if (save_warning) lines.push_back(*save_warning);
    if (ended) lines.push_back(fmt::format("⚠ {}", *ended));
    if (lines.empty()) return;
    const std::string shown = app.ui.toast.text.value_or("");
    if (shown != toast_before && shown.starts_with("⚠")) lines.push_back(shown);
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    gui::show_toast_long(app.ui, std::move(text), app.now());
  };
  const recorder::RecordingStoreConfig config =
      recorder::recording_store_config_from_settings(settings);
  if (settings.enabled) {
    std::optional<std::string> ended;
    if (!app.recorder) {
      app.start_recording();
    } else if (!same_folder(app.recorder->config.folder, config.folder)) {
      ended = app.end_remote_control(std::nullopt);
      app.start_recording();
    }
    keep_warnings_in_view(ended);
    return;
  }
  if (save_warning) {
    std::optional<std::string> ended;
    if (app.recorder) ended = app.end_remote_control(std::nullopt);
    if (ended) {
      app.ui.recording_status.value = gui::RecordingUiStatus::Stopped{*ended};
    } else {
      app.ui.recording_status.value = gui::RecordingUiStatus::Off{};
    }
    keep_warnings_in_view(ended);
    return;
  }
  if (app.recorder) {
    // "Saved" only when every part is on disk; otherwise the warning says what was not.
    if (auto warning = app.end_remote_control(std::nullopt)) {
      gui::show_toast_long(app.ui, fmt::format("⚠ 제어 영상 녹화를 껐습니다. {}", *warning),
                           app.now());
      app.ui.recording_status.value = gui::RecordingUiStatus::Stopped{*warning};
      return;
    }
    gui::show_toast(app.ui, fmt::format("제어 영상 녹화를 껐습니다. 저장 폴더: {}", settings.dir),
                    app.now());
  }
  app.ui.recording_status.value = gui::RecordingUiStatus::Off{};
}

void apply_folder_browse_request(App& app) {
  if (!std::exchange(app.ui.rec_browse_request, false)) return;
  if (app.folder_pick_rx) return;  // one chooser at a time
  std::string start = trimmed(app.ui.rec_folder_text);
  std::error_code ec;
  if (start.empty() || !fs::is_directory(start, ec)) start.clear();
  auto channel = base::make_channel<std::optional<std::string>>();
  app.folder_pick_rx = std::move(channel.receiver);
  base::spawn_detached("folder-chooser", [chooser = folder_chooser(), start = std::move(start),
                                          tx = std::move(channel.sender)] {
    auto chosen = chooser(kFolderChooserTitle, start);
    if (!chosen) {
      std::fprintf(stderr, "[viewer] 폴더 선택 창을 열 수 없음: %s\n", chosen.error().c_str());
    }
    tx.send(chosen ? std::move(*chosen) : std::nullopt);
  });
}

}  // namespace quonvel::viewer::app
