#pragma once
// xclip as "another program" on the test's X server ($DISPLAY): copies that it keeps serving
// from a background process until someone else takes the selection, and pastes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quonvel::platform::testing {

// Runs `xclip -selection clipboard -t TARGET -i FILE` and waits for its foreground part; the
// forked server keeps the selection. False when xclip could not be run.
bool xclip_copy_file(const std::string& target, const std::filesystem::path& file);

// `xclip -selection clipboard -t TARGET -o`: the bytes, or absent when xclip failed.
std::optional<std::string> xclip_paste(const std::string& target);

// An xclip copy made at a moment of the test's choosing. xclip is started at once and waits for
// its input on a socket with its X connection open (starting it takes tens of milliseconds on a
// loaded machine); copy() hands it the bytes, and it takes the selection as soon as it has read
// them.
class XclipCopyReady {
 public:
  explicit XclipCopyReady(const std::string& target);
  ~XclipCopyReady();  // ends an xclip that never got its bytes
  XclipCopyReady(const XclipCopyReady&) = delete;
  XclipCopyReady& operator=(const XclipCopyReady&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits (up to `limit`) until xclip waits for its input: its X connection and window are made
  // and nothing but the bytes stands between it and the copy. False when it never does.
  bool wait_ready(std::chrono::milliseconds limit) const;
  // Writes `bytes`, closes its input and waits for xclip's foreground part: true once it took the
  // selection (its forked server keeps serving it). Once only.
  bool copy(std::string_view bytes);

 private:
  int pid_ = -1;
  int input_ = -1;  // our end of xclip's standard input
};

}  // namespace quonvel::platform::testing
