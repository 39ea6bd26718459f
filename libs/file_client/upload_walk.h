#pragma once
// Path rules of the file manager: joining remote paths, walking a local folder into uploads
// (the quick send's walk and the send button's commands), and the checks that keep names a
// peer sends from turning into other paths.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filexfer/file_cmd.h"

namespace quonvel::file_client {

// Joins a remote folder and a name. A folder starting with "/" is a POSIX path: "/" separates
// and every "\" of the name becomes "/"; any other folder uses "\". A folder that already ends
// with a separator gets none added.
std::string join_remote_path(std::string_view folder, std::string_view name);

// A name a peer sent that may stand as one component of a local path: not "", "." or "..",
// and holding no "/", "\" or NUL.
bool is_safe_entry_name(std::string_view name);

// A local file path to create from a download: absolute, lexically normal (no ".", ".." or
// doubled separators, no trailing separator), and its last component a safe entry name.
bool is_safe_local_target(std::string_view path);

// The deepest relative folder the quick send walks into, in components.
inline constexpr std::size_t kMaxWalkDepth = 33;

// (local file path, relative folder with "\" separators)
using WalkedFile = std::pair<std::string, std::string>;

// Appends every file in `local_folder` and below, each with its relative folder
// ("{relative}\{sub}"...). Relative folders of more than 33 components are left out. Links are
// followed, but a folder already on the walk's path is never entered again. Folders that
// cannot be read are skipped silently; entries are taken in name order. A folder whose name
// the remote side would split (it holds "\") is left out and its name added to `left_out`.
void walk_upload_folder(const std::string& local_folder, const std::string& relative_folder,
                        std::vector<WalkedFile>& items,
                        std::vector<std::string>* left_out = nullptr);

// The send button's walk: for each sub-folder a NewFolder (before its contents), for each file a
// QueueUpload into `remote_folder`, counting the files. Links are followed with the same loop
// guard as above; folders with names the remote side would split go to `left_out`, as above.
void collect_upload_cmds(const std::string& local_folder, const std::string& remote_folder,
                         std::vector<filexfer::FileCmd>& cmds, std::uint64_t& file_count,
                         std::vector<std::string>* left_out = nullptr);

// What the operator is told of folders left out for their names (at least one name): the
// status line and the longer notice, in the words used for a file refused the same way.
std::string left_out_folders_status(const std::vector<std::string>& names);
std::string left_out_folders_notice(const std::vector<std::string>& names);

}  // namespace quonvel::file_client
