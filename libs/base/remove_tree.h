#pragma once
// Removing a folder tree of any depth.
//
// std::filesystem::remove_all keeps a descriptor open for every level it is inside of and
// builds full paths, so a tree deeper than the open-file limit or PATH_MAX stays behind. This
// walk holds at most three descriptors whatever the depth, names every entry relative to its
// folder's descriptor and never follows a link: a link is removed, not what it points to.

#include <expected>
#include <filesystem>
#include <string>

namespace quonvel::base {

// Removes `root` (a folder and everything below it, or a single file or link). A missing
// `root` is success.
std::expected<void, std::string> remove_tree(const std::filesystem::path& root);

}  // namespace quonvel::base
