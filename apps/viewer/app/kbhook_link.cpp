/*
 * Runs the viewer's end of the keyboard helper link. start_helper_link makes a sequenced-packet
 * socket pair and starts this same executable in helper mode, with one end at descriptor 3. It
 * then hands the other end to a HelperLink that lives for the rest of the process. The link's
 * receiver thread reads datagrams of up to 8 bytes. It records the hello and the paste-watch
 * answers itself and passes every record to apply_helper_record, which writes the App's shared
 * cells. The sender thread writes one flag byte at start and at each change of the paste-watch
 * flag.
 */
#include "viewer/app/kbhook_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/diag.h"
#include "base/thread.h"
#include "updater/update_check.h"
#include "viewer/app/kbhook_helper.h"

// Passed to posix_spawn so the helper inherits the viewer's whole environment, test variables
// included.
extern char** environ;

namespace quonvel::viewer::app {

namespace {

using namespace std::chrono_literals;

// The helper finds its link here, and the number also goes on its command line as "3".
constexpr int kHelperLinkFd = 3;
constexpr std::string_view kKbhookLog = "quonvel_viewer_kbhook.txt";

// Bytes 1 and 2 are the key code, low byte first: {0, 0x5B, 0x00, 1} gives 0x005B.
std::uint16_t vk_of(const std::uint8_t* data) {
  return static_cast<std::uint16_t>(data[1] | (data[2] << 8));
}

void print_err(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

HelperLinkCells helper_link_cells(App& app) {
  return {app.helper_ime,         app.helper_input_tx,      app.helper_keys_blocked,
          app.helper_paste_watch, app.helper_paste_request, &app.clock()};
}

std::string paste_watch_log_line(bool flag, bool held) {
  if (!flag) return "붙여넣기 감시 꺼짐";
  return held ? "붙여넣기 감시 켜짐: Ctrl+V 잡기 완료"
              : "붙여넣기 감시 켜기 실패: Ctrl+V 잡기 거부됨";
}

// Hello and paste-watch answers land in the default case here, because receive_records handles
// them before calling this.
void apply_helper_record(const std::uint8_t* data, std::size_t size, const HelperLinkCells& cells) {
  if (size == 0) return;
  switch (data[0]) {
    case kHelperRecordKey: {
      // Byte 3 picks the direction: any nonzero value is a key press, and 0 is a release.
      if (size < 4 || cells.keys_blocked->load()) return;
      auto event = data[3] != 0 ? protocol::InputEvent::key_down(vk_of(data))
                                : protocol::InputEvent::key_up(vk_of(data));
      // The sender is read under the slot's mutex, so it cannot be swapped or cleared while a send
      // is in progress.
      std::lock_guard lock(cells.input->mutex);
      // No sender: no session is open, and the key goes nowhere.
      if (cells.input->sender) (void)cells.input->sender->send(event);
      return;
    }
    case kHelperRecordPaste:
      cells.paste_request->store(true);
      return;
    case kHelperRecordIme: {
      if (size < 4) return;
      using std::chrono::duration_cast;
      using std::chrono::milliseconds;
      // Stamp and key code are stored before the count moves with release order, so a reader that
      // acquires the new count also sees both.
      auto stamp = duration_cast<milliseconds>(cells.clock->steady_now().time_since_epoch());
      cells.ime->vk.store(vk_of(data));
      cells.ime->stamp_ms.store(static_cast<std::uint64_t>(stamp.count()));
      cells.ime->count.fetch_add(1, std::memory_order_release);
      return;
    }
    default:
      return;
  }
}

HelperLink::HelperLink(int fd, HelperLinkCells cells) : fd_(fd), cells_(std::move(cells)) {
  // Named, so a look at the process's threads tells them from the main thread.
  receiver_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "kbhook-records");
    receive_records();
  });
  sender_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "kbhook-flags");
    send_flags();
  });
}

HelperLink::~HelperLink() {
  stopping_.store(true);
  // Wakes the sender's wait so it sees stopping_ and returns; otherwise join would block until the
  // flag next changed.
  cells_.paste_watch->wake();
  ::shutdown(fd_, SHUT_RDWR);  // ends the receiver's wait
  receiver_.join();
  sender_.join();
  ::close(fd_);
}

void HelperLink::receive_records() {
  // A datagram longer than 8 bytes is cut to this size by recv, because SOCK_SEQPACKET keeps
  // record boundaries.
  std::array<std::uint8_t, 8> buf{};
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      // An empty record reads like the end of the link: only a hang-up ends the thread.
      pollfd p{fd_, POLLRDHUP, 0};
      // A poll with zero timeout tells an empty datagram, which is skipped, apart from a real
      // hang-up.
      if (::poll(&p, 1, 0) != 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0) return;
      continue;
    }
    if (buf[0] == kHelperRecordHello && n >= 3) ready_.store(true);
    if (buf[0] == kHelperRecordPasteWatch && n >= 4) {
      const bool flag = buf[1] != 0;
      const bool held = buf[2] != 0;
      // The grab counts as held only when the flag is on: {4, 0, 1, 0} stores false.
      paste_watch_held_.store(flag && held);
      base::debug_log_line(kKbhookLog, paste_watch_log_line(flag, held));
    }
    apply_helper_record(buf.data(), static_cast<std::size_t>(n), cells_);
  }
}

void HelperLink::send_flags() {
  bool on = cells_.paste_watch->load();
  while (!stopping_.load()) {
    const std::uint8_t flag = on ? 1 : 0;
    (void)::send(fd_, &flag, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    on = cells_.paste_watch->wait_change(on, [this] { return stopping_.load(); });
  }
}

std::expected<pid_t, std::string> spawn_kbhook_helper(const std::filesystem::path& exe,
                                                      int child_fd) {
  // A descriptor already at 3 would keep its close-on-exec mark through the dup2 action.
  int source = child_fd;
  int moved = -1;
  if (child_fd == kHelperLinkFd) {
    // The copy lands at 10 or above, so the dup2 action onto 3 in the child creates a fresh
    // descriptor without close-on-exec.
    moved = ::fcntl(child_fd, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) return std::unexpected(std::string(std::strerror(errno)));
    source = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, source, kHelperLinkFd);
  // Besides the link, the child keeps only descriptors 0 to 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, kHelperLinkFd + 1);
  const std::string path = exe.string();
  const std::string pid_text = std::to_string(::getpid());
  const std::string fd_text = std::to_string(kHelperLinkFd);
  std::array<char*, 5> argv{const_cast<char*>(path.c_str()), const_cast<char*>("--kbhook-helper"),
                            const_cast<char*>(pid_text.c_str()), const_cast<char*>(fd_text.c_str()),
                            nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the temporary copy is closed here; the caller still owns child_fd.
  if (moved >= 0) ::close(moved);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

void App::start_helper_link() {
  // Started once per process: a failed start is not retried.
  helper_started = true;
  int pair[2];
  // SOCK_CLOEXEC keeps both ends out of any other program this process starts; the helper's end
  // reaches it only through the dup2 action.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    print_err(fmt::format("⚠️ 키훅 IPC 바인드 실패: {}", std::strerror(errno)));
    return;
  }
  auto exe = updater::current_exe_path();
  if (!exe) {
    print_err(
        "⚠️ 키훅 헬퍼 실행 실패(현재 exe 경로): 실행 파일 경로를 알 수 "
        "없습니다");
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  auto child = spawn_kbhook_helper(*exe, pair[1]);
  ::close(pair[1]);
  if (!child) {
    print_err(fmt::format("⚠️ 키훅 헬퍼 spawn 실패: {}", child.error()));
    ::close(pair[0]);
    return;
  }
  std::printf("%s", fmt::format("[diag/kbhook] 키훅 헬퍼 시작(부모 PID={}, IPC 포트={})\n",
                                ::getpid(), kHelperLinkFd)
                        .c_str());
  std::fflush(stdout);
  // The link serves the rest of the process; the exit does not wait for its threads.
  static HelperLink* link = nullptr;
  // The pointer is never deleted, so ~HelperLink never runs and both threads last until the
  // process exits.
  link = new HelperLink(pair[0], helper_link_cells(*this));
  (void)link;
  // The helper outlives nothing of ours, but its exit status is collected so no zombie stays.
  base::spawn_detached("kbhook-reaper", [pid = *child] { ::waitpid(pid, nullptr, 0); });
}

}  // namespace quonvel::viewer::app
