#pragma once
// The local side of the file manager: folder listings in the panes' order, absolute paths, tree
// copies, and the local pane's delete, rename, new folder and move. Everything runs on the
// calling thread and touches only the local file system.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/clipfiles_error.h"
#include "protocol/file_msg.h"

namespace quonvel::clipfiles {

using protocol::ClipfilesError;
using protocol::ListingEntry;

// The text as a path when it is absolute ("/"-rooted), else "절대 경로가 아님: {}".
std::expected<std::filesystem::path, std::string> absolute_path(std::string_view text);

// The entries of a folder in listing_order. Links are not followed: a link (to a folder too)
// lists as a file with the link's own size. Times before 1970 are 0. Entries that cannot be
// read are skipped; names that are not UTF-8 get replacement characters.
std::expected<std::vector<ListingEntry>, ClipfilesError> list_local_dir(std::string_view path);

// A name's sort key: full Unicode lower-casing (root locale).
std::string listing_key(std::string_view name);
// Folders first, then names by listing_key compared byte by byte.
bool listing_order(const ListingEntry& a, const ListingEntry& b);
// Stable sort by listing_order, each key computed once.
void sort_listing(std::vector<ListingEntry>& entries);

// Copies a file, a link or a folder tree to dst (the full new path). An existing file is
// replaced only by a complete copy; an existing folder is merged into. A link to a file is
// copied as the file's content; a link to a folder or a dangling link is made again as a link.
// Refused: dst being src itself, or lying inside the folder src. The first failure ends the
// copy; what was copied before stays.
std::expected<void, ClipfilesError> copy_local_tree(const std::filesystem::path& src,
                                                    const std::filesystem::path& dst);

// The local pane's operations. Each returns nothing on success or the notice for the pane:
// "삭제 실패: {}", "이름 변경 실패: {}", "새 폴더 실패: {}", "이동 실패: {}", "복사 실패: {}".
// Deletes a file or link as one item (a link's target is never touched), a folder with all it
// holds.
std::optional<std::string> delete_local_item(std::string_view path);
// Renames within the same folder; never replaces an existing item. The new name must be a
// plain name ("잘못된 이름" for an empty one, ".", ".." or one holding "/" or "\").
std::optional<std::string> rename_local_item(std::string_view path, std::string_view new_name);
// Creates one folder; its parent must exist.
std::optional<std::string> make_local_folder(std::string_view path);
// Renames from to to; across file systems (and only then) copies and deletes the source.
std::optional<std::string> move_local_item(std::string_view from, std::string_view to);
// copy_local_tree of two absolute paths.
std::optional<std::string> copy_local_item(std::string_view from, std::string_view to);

}  // namespace quonvel::clipfiles
