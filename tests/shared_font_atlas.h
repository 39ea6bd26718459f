// The viewer's baked font atlas, shared by the fresh homes of the real-program tests. The viewer
// bakes every Hangul syllable in two sizes when its cache folder has no atlas: about 2.5 s of CPU
// at each start on a quiet machine, far more on a loaded one, and the same bytes every time for
// one set of font files. A start that baked offers its atlas to the later ones through a file
// beside the test programs; a fresh home gets a copy of it before the viewer starts, so the
// viewer reads it as it would the atlas of its own earlier start.
//
// The shared file is only ever replaced whole (written under a name of its own, then renamed),
// so a test copying it while another replaces it reads one whole atlas. An atlas that no longer
// fits the fonts (a font file changed) is baked anew by the viewer and replaces the shared one.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace quonvel::e2e {

// Whether a home gets the shared atlas or starts with an empty cache folder (the bake path).
enum class FontAtlas { Shared, Fresh };

// Where the viewer keeps its atlas under a home made by ViewerProcess (XDG_CACHE_HOME=home/cache).
inline std::filesystem::path home_font_atlas(const std::filesystem::path& home) {
  return home / "cache" / "quonvel" / "font_atlas.bin";
}

// The shared atlas of this build; empty when the test program was built without one.
inline std::filesystem::path shared_font_atlas() {
#ifdef QUONVEL_SHARED_FONT_ATLAS
  return QUONVEL_SHARED_FONT_ATLAS;
#else
  return {};
#endif
}

// Copies the shared atlas into the home's cache folder unless the home has an atlas already.
// The copy's inode, so that share_font_atlas can tell it from an atlas the viewer wrote; 0 when
// nothing was copied.
inline ino_t seed_font_atlas(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const fs::path shared = shared_font_atlas();
  const fs::path target = home_font_atlas(home);
  std::error_code ec;
  if (shared.empty() || fs::exists(target, ec)) return 0;
  fs::create_directories(target.parent_path().parent_path(), ec);
  // The viewer wants its cache folder private; made so here as the viewer makes it.
  ::mkdir(target.parent_path().c_str(), 0700);
  if (!fs::copy_file(shared, target, ec)) return 0;
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Offers the home's atlas to later homes when the viewer wrote it itself: it baked, because the
// home had no atlas or one that no longer fit the fonts. The viewer replaces its atlas by a
// rename, so an atlas it wrote has another inode than the copy `seeded` made.
inline void share_font_atlas(const std::filesystem::path& home, ino_t seeded) {
  namespace fs = std::filesystem;
  const fs::path shared = shared_font_atlas();
  const fs::path atlas = home_font_atlas(home);
  struct stat st {};
  if (shared.empty() || ::stat(atlas.c_str(), &st) != 0 || st.st_ino == seeded) return;
  static std::atomic<unsigned> serial{0};
  fs::path part = shared;
  part += ".part" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  std::error_code ec;
  fs::create_directories(shared.parent_path(), ec);
  if (fs::copy_file(atlas, part, fs::copy_options::overwrite_existing, ec)) {
    fs::rename(part, shared, ec);
  }
  if (ec) fs::remove(part, ec);
}

}  // namespace quonvel::e2e
