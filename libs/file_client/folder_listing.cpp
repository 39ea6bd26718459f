#include "file_client/folder_listing.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "file_client/upload_walk.h"

namespace quonvel::file_client {

using protocol::FileMsg;

namespace {

// A new folder request: whatever the pane asked before is left. The count (and the folder
// asked for, when it is known) is set without moving the change counter: the answer moves it.
void count_ask(FileClientWorker& w, const std::optional<std::string>& folder) {
  ++w.folder_asks;
  w.known_folder_ask.reset();
  std::lock_guard lock(w.state->mutex);
  w.state->folder_asks = w.folder_asks;
  if (folder) w.state->remote_path = *folder;
}

void send_list_request(FileClientWorker& w, const std::string& path) {
  const std::uint32_t id = w.take_id();
  w.list_requests[id] = path;
  w.send_msg(id, FileMsg::ListDir{path});
}

}  // namespace

std::string listing_failure_status(const std::string& folder, const std::string& text) {
  if (text == protocol::kUnreadableListingText) {
    return fmt::format("폴더 목록을 읽을 수 없습니다 (고객 PC가 보낸 목록이 잘못됨): {}", folder);
  }
  return fmt::format("폴더를 열 수 없습니다: {} ({})", text, folder);
}

void ask_folder(FileClientWorker& w, const std::string& path) {
  w.wanted = path;
  count_ask(w, path);
  send_list_request(w, path);
}

void ask_drives(FileClientWorker& w) {
  w.wanted = std::string();
  count_ask(w, std::string());
  const std::uint32_t id = w.take_id();
  w.drive_requests.push_back(id);
  w.send_msg(id, FileMsg::ListDrives{});
}

void ask_known_folder(FileClientWorker& w, protocol::KnownFolderKind kind) {
  count_ask(w, std::nullopt);
  const std::uint32_t id = w.take_id();
  w.known_folder_ask = id;
  w.send_msg(id, FileMsg::GetKnownFolder{kind});
}

void relist_wanted(FileClientWorker& w) {
  if (!w.wanted || w.wanted->empty()) return;
  send_list_request(w, *w.wanted);
}

void on_listing(FileClientWorker& w, std::uint32_t id, std::vector<protocol::ListingEntry> rows) {
  auto asked = w.list_requests.extract(id);
  if (!asked || !w.wanted || asked.mapped() != *w.wanted) return;
  // A row whose name is not one plain component would turn into another path when joined;
  // such rows are not shown at all.
  std::erase_if(rows, [](const protocol::ListingEntry& e) { return !is_safe_entry_name(e.name); });
  w.listed_path = *w.wanted;
  w.publish([&](filexfer::FileTransferView& v) {
    v.remote_path = w.listed_path;
    v.listing_path = w.listed_path;
    v.listing = std::move(rows);
  });
}

void on_drives(FileClientWorker& w, std::uint32_t id, std::vector<std::string> roots) {
  auto it = std::find(w.drive_requests.begin(), w.drive_requests.end(), id);
  if (it == w.drive_requests.end()) return;
  w.drive_requests.erase(it);
  const bool shown = w.wanted && w.wanted->empty();
  if (shown) w.listed_path.clear();
  w.publish([&](filexfer::FileTransferView& v) {
    v.drives = std::move(roots);
    if (!shown) return;
    v.remote_path.clear();
    v.listing.clear();
    v.listing_path.clear();
  });
}

bool on_listing_error(FileClientWorker& w, std::uint32_t id, const std::string& text) {
  if (auto it = std::find(w.drive_requests.begin(), w.drive_requests.end(), id);
      it != w.drive_requests.end()) {
    w.drive_requests.erase(it);
    if (w.wanted && w.wanted->empty()) {
      w.publish([&](filexfer::FileTransferView& v) {
        v.status = fmt::format("드라이브 목록을 받을 수 없습니다: {}", text);
      });
    }
    return true;
  }
  auto asked = w.list_requests.extract(id);
  if (!asked) return false;
  // A failure for a folder the pane has left tells nothing about what it shows.
  if (!w.wanted || asked.mapped() != *w.wanted) return true;
  const bool other_requests = std::any_of(w.list_requests.begin(), w.list_requests.end(),
                                          [&](const auto& r) { return r.second == *w.wanted; });
  const std::string status = listing_failure_status(asked.mapped(), text);
  // The pane goes back to the folder of the rows it shows, unless another request for the
  // folder is still under way (a refresh the operator asked for since).
  if (!other_requests) w.wanted = w.listed_path;
  w.publish([&](filexfer::FileTransferView& v) {
    if (!other_requests) v.remote_path = w.listed_path;
    v.status = status;
  });
  return true;
}

void on_pane_known_folder(FileClientWorker& w, std::uint32_t id, const std::string& path) {
  if (!w.known_folder_ask || *w.known_folder_ask != id) return;
  w.known_folder_ask.reset();
  if (path.empty()) {
    w.publish([](filexfer::FileTransferView& v) { v.status = "해당 폴더를 찾지 못했습니다."; });
    return;
  }
  w.wanted = path;
  w.publish([&](filexfer::FileTransferView& v) { v.remote_path = path; });
  send_list_request(w, path);
}

}  // namespace quonvel::file_client
