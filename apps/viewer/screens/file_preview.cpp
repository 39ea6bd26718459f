/*
 * Fills a UiState with fixed sample content for previewing the file window: the local PC name,
 * both panes' drives, folders and rows, a selected local file and an upload under way. Timestamps
 * are offsets in seconds from one base instant, so the rows show a spread of days and hours.
 */
#include "viewer/screens/file_preview.h"

namespace quonvel::viewer::screens {

using gui::UiState;
using protocol::ListingEntry;

void fill_file_preview_sample(UiState& ui) {
  constexpr std::uint64_t kDay = 86400, kBase = 1765411200;  // 2025-12-11 00:00 UTC
  ui.local_pc_name = "OPERATOR-PC";
  auto& local = ui.local_pane;
  local.drives = {"C:\\", "D:\\", "F:\\"};
  local.drive_labels = {"로컬 디스크", "작업", "USB 드라이브"};
  local.path = "C:\\Users\\operator\\Documents";
  local.listing = {
      ListingEntry{"고객 자료", 0, kBase - 3 * kDay + 9 * 3600, true},
      ListingEntry{"설치 파일", 0, kBase - kDay + 14 * 3600 + 20 * 60, true},
      ListingEntry{"견적서_2026.xlsx", 48'640, kBase + 10 * 3600 + 5 * 60, false},
      ListingEntry{"printer-driver-x64.zip", 18'350'080, kBase + 11 * 3600, false},
      ListingEntry{"점검 체크리스트.pdf", 312'576, kBase - 2 * kDay + 16 * 3600, false},
      ListingEntry{"readme.txt", 812, kBase - 9 * kDay, false},
  };
  // Setting listing_path to path marks these rows as the shown folder's own, so neither pane
  // counts as still awaiting its listing.
  local.listing_path = local.path;
  local.selection = {"printer-driver-x64.zip"};
  auto& remote = ui.remote_pane;
  remote.drives = {"C:\\", "D:\\"};
  remote.path = "C:\\Users\\customer\\Desktop";
  remote.listing = {
      ListingEntry{"업무", 0, kBase - 30 * kDay, true},
      ListingEntry{"사진", 0, kBase - 4 * kDay + 20 * 3600, true},
      ListingEntry{"프린터 오류.png", 245'760, kBase + 9 * 3600 + 42 * 60, false},
      ListingEntry{"주소록.csv", 3'072, kBase - 6 * kDay, false},
  };
  remote.listing_path = remote.path;
  ui.active_pane = 0;
  // With 0 of 2 done the bottom bar reads 1/2, and the fraction 0.62 shows as 62% with the track
  // filled to the same share.
  ui.transfer_progress = gui::TransferProgress{
      "업로드: C:\\Users\\operator\\Documents\\printer-driver-x64.zip", 0.62f};
  ui.transfer_done = 0;
  ui.transfer_total = 2;
  ui.transfer_status = "전송 시작: 2개 파일";
}

}  // namespace quonvel::viewer::screens
