#pragma once
// The remote pane's folder as the file client keeps it: which folder the pane is to show, the
// listing requests under way (each matched to its folder by its own id) and what an answer,
// a failure or an answer for a folder left since does to the published rows.
// Everything here runs on the file client's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "file_client/incoming.h"

namespace quonvel::file_client {

// The operator's requests: a folder, the drive list, a known folder (its answer moves the pane
// unless another folder was asked for after it).
void ask_folder(FileClientWorker& worker, const std::string& path);
void ask_drives(FileClientWorker& worker);
void ask_known_folder(FileClientWorker& worker, protocol::KnownFolderKind kind);
// Lists the folder the pane is to show again (after an operation there succeeded); nothing
// while it shows the drive list.
void relist_wanted(FileClientWorker& worker);

// Answers. A listing or drive list nobody asked for, or for a folder the pane has left, is
// dropped: it never labels rows with another folder.
void on_listing(FileClientWorker& worker, std::uint32_t id,
                std::vector<protocol::ListingEntry> rows);
void on_drives(FileClientWorker& worker, std::uint32_t id, std::vector<std::string> roots);
// An Error for a listing request: true when `id` was one (the failure is told when the pane
// still waits for that folder; the pane then stays on the rows it shows).
bool on_listing_error(FileClientWorker& worker, std::uint32_t id, const std::string& text);
// The answer to a known-folder request of the pane (not a quick send's).
void on_pane_known_folder(FileClientWorker& worker, std::uint32_t id, const std::string& path);

// The status that tells of a failed listing (an unreadable one, protocol's
// kUnreadableListingText, told as such).
std::string listing_failure_status(const std::string& folder, const std::string& text);

}  // namespace quonvel::file_client
