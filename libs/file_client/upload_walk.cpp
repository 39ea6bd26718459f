/*
 * Walks a local folder for uploads in two forms: a flat list of (file, relative folder) for the
 * quick send, and a command list for the send button. It also holds the name and path checks both
 * forms rely on. Both walks list a folder through read_folder, follow links, and keep a stack of
 * (device, inode) pairs for the folders on the current path, so a link back to an ancestor is
 * skipped instead of looped. A folder whose name the remote side would split is reported through
 * left_out and not entered.
 */
#include "file_client/upload_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quonvel::file_client {

namespace {

// Other covers sockets, devices and entries whose stat failed; both walks ignore them.
enum class EntryKind { File, Folder, Other };

struct LocalEntry {
  std::string name;
  std::string path;
  EntryKind kind = EntryKind::Other;
  dev_t dev = 0;
  ino_t ino = 0;
};

using FolderId = std::pair<dev_t, ino_t>;

// The start folder's identity seeds the path, so a link back to it is caught too; a start that is
// not a directory, or cannot be stat'ed, gives none.
std::optional<FolderId> folder_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

std::string child_path(const std::string& folder, const std::string& name) {
  // Avoids a doubled separator when the folder already ends in "/", e.g. "/" with "x" gives "/x".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The folder's entries in name order, links followed; nothing when it cannot be read.
std::optional<std::vector<LocalEntry>> read_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<LocalEntry> entries;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    LocalEntry e;
    e.path = child_path(folder, name);
    e.name = std::move(name);
    struct stat st {};
    // stat, not lstat, so a link takes the kind and identity of its target; a broken link fails
    // here and stays Other with zero dev and ino.
    if (::stat(e.path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) e.kind = EntryKind::File;
      if (S_ISDIR(st.st_mode)) e.kind = EntryKind::Folder;
      e.dev = st.st_dev;
      e.ino = st.st_ino;
    }
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // Sorting by the raw names makes the walk order independent of the order readdir returns.
  std::sort(entries.begin(), entries.end(),
            [](const LocalEntry& a, const LocalEntry& b) { return a.name < b.name; });
  return entries;
}

bool on_path(const std::vector<FolderId>& path, const LocalEntry& e) {
  return std::find(path.begin(), path.end(), FolderId{e.dev, e.ino}) != path.end();
}

std::size_t component_count(std::string_view relative) {
  // Components are counted by backslashes: "t" is 1 and "t\d" is 2; an empty string also counts 1,
  // which is why walk rejects it separately.
  return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '\\')) + 1;
}

void walk(const std::string& folder, const std::string& relative, std::vector<FolderId>& path,
          std::vector<WalkedFile>& items, std::vector<std::string>* left_out) {
  std::size_t depth = component_count(relative);
  // The check is depth > 33, so a relative folder of exactly 33 components still takes its own
  // files, and each of its sub-folders is refused one call down at 34.
  if (relative.empty() || depth > kMaxWalkDepth) return;
  auto entries = read_folder(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.kind == EntryKind::File) {
      items.emplace_back(e.path, relative);
    } else if (e.kind == EntryKind::Folder && !on_path(path, e)) {
      // The name is made valid UTF-8 before the check, and it is this form that goes into the
      // relative path and into left_out.
      std::string name = base::to_valid_utf8(e.name);
      // A folder whose name holds a backslash would split into other remote folders (one named
      // "..\\.." leads out of the target); it cannot be made remotely as it is, so it is left out
      // and the operator told its name.
      if (!is_safe_entry_name(name)) {
        if (left_out) left_out->push_back(std::move(name));
        continue;
      }
      // The identity is pushed only around the recursive call, so the guard stops cycles through
      // an ancestor but lets a second link to a folder that is not an ancestor be walked again.
      path.emplace_back(e.dev, e.ino);
      walk(e.path, relative + "\\" + name, path, items, left_out);
      path.pop_back();
    }
  }
}

void collect(const std::string& folder, const std::string& remote, std::vector<FolderId>& path,
             std::vector<filexfer::FileCmd>& cmds, std::uint64_t& count,
             std::vector<std::string>* left_out) {
  auto entries = read_folder(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string name = base::to_valid_utf8(e.name);
    if (e.kind == EntryKind::Folder) {
      // As in the quick send's walk; a file with such a name is refused by name when its
      // upload starts.
      if (on_path(path, e)) continue;
      if (!is_safe_entry_name(name)) {
        if (left_out) left_out->push_back(std::move(name));
        continue;
      }
      // The sub-folder's NewFolder goes into cmds before any command for its contents.
      std::string sub = join_remote_path(remote, name);
      cmds.push_back(filexfer::FileCmd{filexfer::FileCmd::NewFolder{sub}});
      path.emplace_back(e.dev, e.ino);
      collect(e.path, sub, path, cmds, count, left_out);
      path.pop_back();
    } else if (e.kind == EntryKind::File) {
      cmds.push_back(
          filexfer::FileCmd{filexfer::FileCmd::QueueUpload{filexfer::UploadItem{e.path, remote}}});
      // Only files are counted, so cmds.size() exceeds count by the number of NewFolder commands.
      ++count;
    }
  }
}

}  // namespace

std::string join_remote_path(std::string_view folder, std::string_view name) {
  // The folder alone picks the style: "/srv" with "a\b" gives "/srv/a/b", while an empty folder is
  // not POSIX and gets a backslash, giving "\x".
  bool posix = folder.starts_with('/');
  std::string joined(folder);
  if (!(folder.ends_with('\\') || folder.ends_with('/'))) joined += posix ? '/' : '\\';
  std::string tail(name);
  if (posix) std::replace(tail.begin(), tail.end(), '\\', '/');
  return joined + tail;
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 3 puts NUL into the set; a plain string literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_safe_local_target(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::filesystem::path p{std::string(text)};
  if (!p.is_absolute() || text.ends_with('/')) return false;
  // Any "." or ".." component, and any doubled separator after the root, changes the normal form,
  // e.g. "/tmp/./x" becomes "/tmp/x" and is refused.
  if (p.lexically_normal() != p) return false;
  // lexically_normal keeps a leading "//"; nothing else doubles a separator now.
  if (text.find("//") != std::string_view::npos) return false;
  return is_safe_entry_name(p.filename().native());
}

void walk_upload_folder(const std::string& local_folder, const std::string& relative_folder,
                        std::vector<WalkedFile>& items, std::vector<std::string>* left_out) {
  std::vector<FolderId> path;
  if (auto id = folder_id(local_folder)) path.push_back(*id);
  walk(local_folder, relative_folder, path, items, left_out);
}

void collect_upload_cmds(const std::string& local_folder, const std::string& remote_folder,
                         std::vector<filexfer::FileCmd>& cmds, std::uint64_t& file_count,
                         std::vector<std::string>* left_out) {
  std::vector<FolderId> path;
  if (auto id = folder_id(local_folder)) path.push_back(*id);
  collect(local_folder, remote_folder, path, cmds, file_count, left_out);
}

std::string left_out_folders_status(const std::vector<std::string>& names) {
  // An empty list yields an empty name instead of failing.
  const std::string shown = names.empty() ? std::string() : names.front();
  if (names.size() > 1) {
    return fmt::format("보내지 않음: {} 외 {}개 폴더 — 고객 PC에서 쓸 수 없는 폴더 이름", shown,
                       names.size() - 1);
  }
  return fmt::format("보내지 않음: {} — 고객 PC에서 쓸 수 없는 폴더 이름", shown);
}

std::string left_out_folders_notice(const std::vector<std::string>& names) {
  std::string listed;
  for (const std::string& name : names) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("'{}'", name);
  }
  return fmt::format(
      "폴더 {}을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 구분자로 읽힙니다.",
      listed);
}

}  // namespace quonvel::file_client
