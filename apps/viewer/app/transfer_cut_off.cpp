#include "viewer/app/transfer_cut_off.h"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "viewer/app/session_frame.h"

namespace quonvel::viewer::app {

namespace {

constexpr std::string_view kCutOff = "연결이 끊겨 ";

// "'a.bin'을(를)" for one file, "'a.bin' 외 2개 파일을" for more; `first` is empty when only
// queued files (whose names are not known here) are left.
std::string files_object(std::string_view first, std::uint64_t count) {
  if (first.empty()) return fmt::format("파일 {}개를", count);
  if (count <= 1) return fmt::format("'{}'을(를)", first);
  return fmt::format("'{}' 외 {}개 파일을", first, count - 1);
}

void add_line(std::string& text, const std::string& line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace

std::optional<std::string> cut_off_notice(const CutOffTransfers& cut) {
  std::string text;
  const auto& downloads = cut.files.downloads;
  if (!downloads.empty()) {
    add_line(text, fmt::format("{}{} 다 받지 못했습니다.", kCutOff,
                               files_object(downloads.front(), downloads.size())));
  }
  const auto& uploads = cut.files.uploads;
  const std::uint64_t sending = uploads.size() + cut.queued_uploads;
  if (sending > 0) {
    add_line(text, fmt::format("{}{} 다 보내지 못했습니다.", kCutOff,
                               files_object(uploads.empty() ? "" : uploads.front(), sending)));
  }
  if (cut.clip) {
    const gui::ClipTransferSnapshot& c = *cut.clip;
    const char* verb = c.outgoing ? "보내지" : "받지";
    if (c.file_count == 0) {
      add_line(text, fmt::format("{}클립보드 파일을 {} 못했습니다.", kCutOff, verb));
    } else {
      add_line(text,
               fmt::format("{}클립보드 파일 {}개({:.1f} / {:.1f} MB)를 다 {} 못했습니다.", kCutOff,
                           c.file_count, c.done / 1048576.0, c.total / 1048576.0, verb));
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

void note_cut_off_transfers(App& app) {
  if (!app.session) return;
  CutOffTransfers cut;
  if (const auto& files = app.session->handle.file_state) {
    std::lock_guard lock(files->mutex);
    cut.files = files->unfinished;
    cut.queued_uploads = files->queue_len;
  }
  // The panel as it stands now, not as the last frame drew it.
  copy_clip_transfer_status(app);
  if (app.ui.clip_transfer && app.ui.clip_transfer->visible) cut.clip = *app.ui.clip_transfer;
  auto notice = cut_off_notice(cut);
  if (!notice) return;
  if (app.transfers_cut_off) {
    add_line(*app.transfers_cut_off, *notice);
  } else {
    app.transfers_cut_off = std::move(notice);
  }
}

void tell_cut_off_transfers(App& app) {
  if (!app.transfers_cut_off || app.reconnection_pending()) return;
  // Only these screens show toasts; the sign-in card after a lost session leads to the console.
  if (!app.screen.is<ScreenState::Session>() && !app.screen.is<ScreenState::Console>()) return;
  std::string text = std::move(*app.transfers_cut_off);
  app.transfers_cut_off.reset();
  // A toast still showing (the phone's reconnection) keeps its line above this one.
  const gui::Toast& shown = app.ui.toast;
  if (shown.text && shown.expires > app.now()) text = *shown.text + "\n" + text;
  gui::show_toast_long(app.ui, std::move(text), app.now());
  app.request_redraw();
}

}  // namespace quonvel::viewer::app
