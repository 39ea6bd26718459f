#pragma once
// The local computer's places for the file manager: the mounted drives worth offering (the
// root, then disks, sticks and network shares under the users' mount folders), the user's
// known folders, and a file copy that reports its progress.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quonvel::platform {

struct MountedDrive {
  std::string root;   // the mount point, "/" first
  std::string label;  // its last component; empty for "/"
  bool operator==(const MountedDrive&) const = default;
};

// The drives of a /proc/self/mountinfo text: "/" always first, then block-device and network
// mounts under /home, /media, /mnt and /run/media in the file's order, with octal escapes
// decoded. Pseudo and image file systems (tmpfs, proc, overlay, squashfs, ...) and a mount point
// listed again are left out.
std::vector<MountedDrive> parse_mountinfo(std::string_view text);
// parse_mountinfo of this process's mount table ("/" alone when it cannot be read).
std::vector<MountedDrive> list_mounted_drives();

using EnvGetter = std::function<std::optional<std::string>(const char* name)>;

// The folder of a known-folder kind: 0 $HOME; 1 desktop, 2 documents, 3 downloads, 4 pictures,
// 5 music, 6 videos from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs) when
// it names an existing folder, else $HOME/Desktop ... $HOME/Videos when that is a folder. None
// when nothing fits (or $HOME is unset, or the kind is unknown).
std::optional<std::string> known_folder_path(std::uint8_t kind, const EnvGetter& env);
std::optional<std::string> known_folder_path(std::uint8_t kind);

// Called with bytes done and the total; returning false stops the copy.
using CopyProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Copies the content of the regular file src (a link to one is followed) to dst. The bytes go
// to a new temporary file beside dst (created exclusively, never through a link, with src's
// permission bits) which then replaces dst in one rename, so dst is either its old self or the
// complete copy; on any failure (a stop from the callback is operation_canceled) the temporary
// file is removed. Uses copy_file_range, falling back to read/write where the kernel cannot.
std::error_code copy_file_with_progress(const std::filesystem::path& src,
                                        const std::filesystem::path& dst,
                                        const CopyProgress& progress = {});

}  // namespace quonvel::platform
