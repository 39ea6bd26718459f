#pragma once
// Where the viewer keeps its files on Linux, and safe ways to write them.
//
//   config_dir()        $XDG_CONFIG_HOME/quonvel (default ~/.config/quonvel): settings files
//   state_dir()         $XDG_STATE_HOME/quonvel (default ~/.local/state/quonvel): trace files
//   private_temp_dir()  $XDG_RUNTIME_DIR/quonvel, else cache_dir(): logs, panic file
//   cache_dir()         $XDG_CACHE_HOME/quonvel (default ~/.cache/quonvel): work folders too
//                       large for the memory-backed runtime folder (copied file sets)
//
// Every folder is created 0700 on first use; files are created 0600 and never through a
// symbolic link. Each function reads the environment on every call, so tests may point the
// folders elsewhere with setenv.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quonvel::base {

std::filesystem::path config_dir();
std::filesystem::path state_dir();
std::filesystem::path private_temp_dir();
std::filesystem::path cache_dir();
// cache_dir()'s path, the folder not made: for what is only read while the program may not yet
// write (its start, until it knows it has a display).
std::filesystem::path cache_dir_path();
// The service's device identity file (read only).
std::filesystem::path device_id_path();
// $HOME, else the passwd entry's home folder.
std::filesystem::path home_dir();
// gethostname(), the Linux form of the computer name.
std::string host_name();

// Creates `dir` (and missing parents) with mode 0700; an existing folder keeps its mode
// unless it is ours and wider, in which case it is narrowed to 0700.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

enum class WriteMode { Truncate, Append, CreateNew };

// Opens a file for writing with O_NOFOLLOW and mode 0600 (O_EXCL for CreateNew).
// Returns the file descriptor; the caller closes it.
std::expected<int, std::string> open_private_file(const std::filesystem::path& file,
                                                  WriteMode mode);

// Writes `bytes` to `file` in one of the modes above.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    std::string_view bytes,
                                                    WriteMode mode = WriteMode::Truncate);

// Replaces `file` whole: writes a temporary file beside it, flushes it to disk (unless
// `flush_to_disk` is false: a reader still sees the old or the new content whole, but a crash
// may lose both) and renames it over.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& file,
                                                         std::string_view bytes,
                                                         bool flush_to_disk = true);

// Reads a whole file (no link following for the last component).
std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

}  // namespace quonvel::base
