// The desktop the real-program tests drive: programs run with an argument vector, xdotool's
// pointer and keys, the clipboard, screenshots and their pixels, the files a run leaves, and the
// one wait on conditions the tests use. No part of it knows the viewer (tests/viewer_driver.h).
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quonvel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

inline fs::path make_temp_root(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The controls of a UI map's text by name.
inline std::multimap<std::string, Rect> parse_ui_map(const std::string& text) {
  std::multimap<std::string, Rect> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Rect r;
    std::istringstream nums(line.substr(tab + 1));
    nums >> r.x >> r.y >> r.w >> r.h;
    out.emplace(line.substr(0, tab), r);
  }
  return out;
}

// Runs a program with an argument vector; its standard output and exit status.
struct RunResult {
  int status = -1;
  std::string out;
};
inline RunResult run(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  RunResult result;
  if (rc != 0) {
    ::close(fds[0]);
    return result;
  }
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The FNV-1a 64 hash of `bytes` in 16 hex digits, the form the agents log content in.
inline std::string fnv1a_hex(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// How many lines of `text` hold `part`.
inline int count_lines(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}
// How many lines of `text` match the regular expression `pattern` somewhere.
inline int count_matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += std::regex_search(line, re);
  return n;
}

// Asks `done` every 20 ms until it holds or `limit` has passed (and once more then): whether it
// came to hold. The one wait of the driver: a test waits on what it expects, never for a time.
// A pass of the program takes 16 ms at the least, so a shorter pause would mostly read the same
// map again.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (done()) return true;
  }
  return done();
}

// The viewer's window (xdotool's id). Each search starts a process that takes a good part of a
// core's 30 ms: asked every 100 ms, not faster, while the window is on its way.
inline std::string viewer_window() {
  for (auto until = Clock::now() + 20s;; std::this_thread::sleep_for(100ms)) {
    auto found = run({"xdotool", "search", "--onlyvisible", "--name", "Quonvel"});
    if (found.status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
    if (Clock::now() >= until) return {};
  }
}

inline void click(const std::string& window, const Rect& r) {
  run({"xdotool", "mousemove", "--window", window, std::to_string(r.cx()), std::to_string(r.cy()),
       "click", "1"});
}

// Moves the pointer to (x, y) of the window.
inline void move(const std::string& window, int x, int y) {
  run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
}
// Rests the pointer on the middle of `r`.
inline void hover(const std::string& window, const Rect& r) { move(window, r.cx(), r.cy()); }

// Types `text` at a quick typist's pace, 12 ms from one character to the next. The program reads
// X's events in the order they come, so the pace is not a wait for anything; every character
// typed here is on the test keyboard's map (xdotool binds a spare key for any other, and a
// program must read that change of map before the key: the keymap test types those itself).
inline void type(const std::string& text) { run({"xdotool", "type", "--delay", "12", text}); }
// A key tapped the way a person does, pressed and let go at once. Nothing is waited for: keys
// reach the program as X events in the order they were sent, and what one causes is for the
// caller to wait for.
inline void key(const std::string& name) { run({"xdotool", "key", name}); }

// A program left running in the background (a window manager, a clipboard owner) until the
// object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Puts `text` on the X clipboard the way a copy in another program does: xclip owns the
// selection until another owner takes it or the X server ends.
inline void set_clipboard(const std::string& text) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"xclip", "-selection", "clipboard", "-i"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc == 0) (void)!::write(fds[1], text.data(), text.size());
  ::close(fds[1]);
  // xclip forks a child that keeps the selection and the parent ends once the text is read.
  if (rc == 0) ::waitpid(pid, nullptr, 0);
}

// "file:///a/b%20c" for a path, as a file manager puts it in a copied file list: every byte but
// the unreserved ones and "/" escaped.
inline std::string file_uri(const fs::path& path) {
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

// The pause a person makes between two steps.
inline void pace(std::chrono::milliseconds ms = 400ms) { std::this_thread::sleep_for(ms); }

// What the PC got for a step, the pointer's moves left out, on one line for a person comparing
// runs; `test` names the test it comes from.
inline void print_events(const char* test, const std::string& what,
                         const std::vector<std::string>& events) {
  std::string line;
  for (const auto& e : events) {
    if (e != "MouseMove" && e != "RelativeMove") line += (line.empty() ? "" : ", ") + e;
  }
  std::printf("[%s] %s: %s\n", test, what.c_str(), line.c_str());
}

// The window's place and size on the screen (xdotool's geometry); -1 for what cannot be read.
inline Rect window_rect(const std::string& window) {
  Rect r{-1, -1, -1, -1};
  std::istringstream geometry(run({"xdotool", "getwindowgeometry", "--shell", window}).out);
  for (std::string line; std::getline(geometry, line);) {
    if (line.starts_with("X=")) r.x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) r.y = std::stoi(line.substr(2));
    if (line.starts_with("WIDTH=")) r.w = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) r.h = std::stoi(line.substr(7));
  }
  return r;
}

// The window's size; -1 for what cannot be read.
inline std::pair<int, int> window_size(const std::string& window) {
  const Rect r = window_rect(window);
  return {r.w, r.h};
}

// Where the pointer is on the screen.
inline std::pair<int, int> pointer_location() {
  auto out = run({"xdotool", "getmouselocation", "--shell"}).out;
  std::pair<int, int> at{-1, -1};
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("X=")) at.first = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) at.second = std::stoi(line.substr(2));
  }
  return at;
}

// The window's part `r` as raw RGB bytes, r.w x r.h pixels of 3 bytes. A picture that cannot be
// taken whole (import failed, the part reaches out of the window) fails the test and comes back
// empty: a count of lit pixels in it must not read as "nothing lit".
inline std::string screenshot(const std::string& window, const Rect& r) {
  auto shot = run({"timeout", "20", "import", "-window", window, "-crop",
                   std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) +
                       "+" + std::to_string(r.y),
                   "-depth", "8", "rgb:-"});
  const std::size_t whole = static_cast<std::size_t>(std::max(r.w, 0)) * std::max(r.h, 0) * 3;
  if (shot.status != 0 || whole == 0 || shot.out.size() != whole) {
    ADD_FAILURE() << "no screenshot of " << r.w << "x" << r.h << "+" << r.x << "+" << r.y
                  << " of window " << window << ": import status " << shot.status << ", "
                  << shot.out.size() << " bytes for " << whole;
    return {};
  }
  return shot.out;
}

// How many pixels of raw RGB bytes `keep(r, g, b)` accepts; none for a picture that is not one
// (empty, or cut within a pixel), which no count may stand for.
template <typename Keep>
std::optional<std::size_t> count_pixels(const std::string& rgb, Keep keep) {
  if (rgb.empty() || rgb.size() % 3 != 0) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    n += keep(static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
              static_cast<unsigned char>(rgb[i + 2]));
  }
  return n;
}

// The near-white pixels of the band just above `r`, where only a focus ring's top edge lies
// (drawn anti-aliased over the dark card); none when the screenshot failed.
inline std::optional<std::size_t> focus_ring_pixels(const std::string& window, const Rect& r) {
  return count_pixels(screenshot(window, Rect{r.x, r.y - 4, r.w, 3}),
                      [](int red, int g, int b) { return red > 150 && g > 150 && b > 150; });
}
// Whether the focus ring around `r` shows: its top edge lights more than half the band.
inline std::optional<bool> focus_ring_shows(const std::string& window, const Rect& r) {
  const auto n = focus_ring_pixels(window, r);
  if (!n) return std::nullopt;
  return *n > static_cast<std::size_t>(r.w / 2);
}
// Waits until the focus ring around `r` shows (`shown`) or is gone; false when it never came to
// that, or a screenshot failed.
inline bool wait_focus_ring(const std::string& window, const Rect& r, bool shown,
                            std::chrono::milliseconds limit = 10s) {
  bool failed = false;
  const bool done = eventually(
      [&] {
        const auto now = focus_ring_shows(window, r);
        failed = !now;
        return failed || *now == shown;
      },
      limit);
  return done && !failed;
}

// Takes the window's part `r` until `count` of it reaches `at_least` or `limit` has passed; the
// last count, none when a screenshot failed.
template <typename Count>
std::optional<std::size_t> wait_for_pixels(const std::string& window, const Rect& r, Count count,
                                           std::size_t at_least, std::chrono::milliseconds limit) {
  std::optional<std::size_t> n;
  eventually(
      [&] {
        n = count(screenshot(window, r));
        return !n || *n >= at_least;
      },
      limit);
  return n;
}

// How many distinct colours (coarsely) a picture holds: the test pattern has many, a blank or
// single-coloured rectangle one or two.
inline std::size_t colour_count(const std::string& rgb) {
  std::set<int> colours;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3 * 7) {
    colours.insert(((static_cast<unsigned char>(rgb[i]) >> 4) << 8) |
                   ((static_cast<unsigned char>(rgb[i + 1]) >> 4) << 4) |
                   (static_cast<unsigned char>(rgb[i + 2]) >> 4));
  }
  return colours.size();
}

// Whether the picture in `video` moves and shows the test pattern: two screenshots taken one
// after the other differ, and the second has many colours.
inline bool picture_moves(const std::string& window, const Rect& video) {
  const std::string first = screenshot(window, video);
  const std::string second = screenshot(window, video);
  return !first.empty() && first != second && colour_count(second) > 8;
}

// Whether this run keeps what a test leaves for a person to look at (QUONVEL_E2E_KEEP): its homes,
// logs and screenshots. A screenshot taken only for a look is skipped otherwise: it would be
// thrown away with the test's folder.
inline bool keeping_for_a_look() { return std::getenv("QUONVEL_E2E_KEEP") != nullptr; }

// The size of every file below `places`.
inline std::map<fs::path, std::uintmax_t> file_sizes(const std::vector<fs::path>& places) {
  std::map<fs::path, std::uintmax_t> out;
  for (const fs::path& place : places) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      if (it->is_regular_file(size_ec)) out[it->path()] = it->file_size(size_ec);
    }
  }
  return out;
}

// A file as last seen: its size and the time of its last change.
struct FileStamp {
  std::uintmax_t size = 0;
  fs::file_time_type changed{};
  bool operator==(const FileStamp&) const = default;
};

// The places below a home where the viewer or its keyboard helper could write when nothing
// points them elsewhere: the program's own folder under each XDG default, the GL driver's shader
// cache and fontconfig's cache (the libraries it loads), and the screenshots' folder. The rest
// of a home is other programs' (a desktop's, a build's): what they write there is no fault of
// ours.
inline std::vector<fs::path> program_places_below(const fs::path& home) {
  std::vector<fs::path> out;
  for (const char* below :
       {".config/quonvel", ".local/state/quonvel", ".local/share/quonvel", ".cache/quonvel",
        ".cache/mesa_shader_cache", ".cache/mesa_shader_cache_db", ".cache/mesa_shader_cache_sf",
        ".cache/fontconfig", ".fontconfig", "Pictures/quonvel"}) {
    out.push_back(home / below);
  }
  return out;
}

// The places of the real home the viewer writes to when nothing points it elsewhere, below HOME
// and below the account's home in the user database (the GL driver reads that one, not HOME),
// and the program's folders in the runtime and temporary folders (the rest of those is every
// program's scratch space).
struct HomePlaces {
  std::vector<fs::path> trees;  // with everything below them
};
inline HomePlaces real_home_places() {
  std::set<fs::path> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') homes.insert(home);
  if (const passwd* pw = ::getpwuid(::getuid());
      pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/') {
    homes.insert(pw->pw_dir);
  }
  HomePlaces out;
  for (const fs::path& home : homes) {
    for (fs::path& place : program_places_below(home)) out.trees.push_back(std::move(place));
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    out.trees.push_back(fs::path(runtime) / "quonvel");
  out.trees.push_back(fs::temp_directory_path() / "quonvel");
  return out;
}

// Every file of `places` with its stamp.
inline std::map<fs::path, FileStamp> file_stamps(const HomePlaces& places) {
  std::map<fs::path, FileStamp> out;
  for (const fs::path& place : places.trees) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(place, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::error_code stamp_ec;
      if (!it->is_regular_file(stamp_ec)) continue;
      FileStamp stamp{it->file_size(stamp_ec), it->last_write_time(stamp_ec)};
      if (!stamp_ec) out[it->path()] = stamp;
    }
  }
  return out;
}

// The files of `after` that `before` did not have, or had with another size or change time.
inline std::vector<fs::path> written_between(const std::map<fs::path, FileStamp>& before,
                                             const std::map<fs::path, FileStamp>& after) {
  std::vector<fs::path> out;
  for (const auto& [path, stamp] : after) {
    if (auto was = before.find(path); was == before.end() || was->second != stamp) {
      out.push_back(path);
    }
  }
  return out;
}

}  // namespace quonvel::e2e
