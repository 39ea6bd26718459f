#include "viewer/app/kbhook_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/x11_display.h"
#include "platform/x11_key_watch.h"

namespace quonvel::viewer::app {

namespace {

// The helper never waits on the viewer: a full link drops the record.
void send_record(int fd, const std::uint8_t* bytes, std::size_t size) {
  (void)::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void send_four(int fd, std::uint8_t type, std::uint16_t vk, std::uint8_t flag) {
  const std::array<std::uint8_t, 4> record{type, static_cast<std::uint8_t>(vk & 0xFF),
                                           static_cast<std::uint8_t>(vk >> 8), flag};
  send_record(fd, record.data(), record.size());
}

int open_pidfd(std::uint32_t pid) {
  if (pid == 0) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

}  // namespace

bool ime_report_due(std::optional<std::uint32_t> last_ms, std::uint32_t server_ms) {
  return !last_ms || static_cast<std::uint32_t>(server_ms - *last_ms) > 50;
}

int run_kbhook_helper(const HelperArgs& args) {
  // The viewer watched through a process descriptor: it becomes readable when the viewer ends.
  // A process that cannot be opened is taken as gone.
  const int parent = open_pidfd(args.parent_pid);
  if (parent < 0) return 0;
  const int link = args.link_fd;
  if (link <= 2 || ::fcntl(link, F_GETFD) < 0) {
    std::fprintf(stderr, "[helper] 연결 소켓이 없습니다: %d\n", link);
    return 0;
  }
  ::fcntl(link, F_SETFD, FD_CLOEXEC);

  platform::end_quietly_when_display_lost();
  const char* physical = std::getenv(kHelperXtestPhysicalEnv);
  auto opened = platform::open_x11_key_watch(
      {.xtest_is_physical = physical != nullptr && std::strcmp(physical, "1") == 0});
  if (!opened.watch) {
    std::fprintf(stderr, "%s", fmt::format("[helper] 훅 설치 실패: {}\n", opened.error).c_str());
    return 0;
  }
  platform::X11KeyWatch& watch = *opened.watch;

  // The hello tells the viewer the helper is listening; the port field has no use on a socket
  // pair and stays 0.
  const std::array<std::uint8_t, 3> hello{kHelperRecordHello, 0, 0};
  for (int i = 0; i < 3; ++i) send_record(link, hello.data(), hello.size());
  std::printf("%s", fmt::format("[helper] 키보드 훅 설치 성공(헬퍼 프로세스, 부모 PID={})\n",
                                args.parent_pid)
                        .c_str());
  std::fflush(stdout);

  std::optional<std::uint32_t> last_ime;
  platform::X11KeyWatch::Handlers handlers;
  handlers.ime_key = [&](std::uint16_t vk, std::uint32_t server_ms) {
    if (!watch.focus_owned_by(args.parent_pid) || !ime_report_due(last_ime, server_ms)) return;
    last_ime = server_ms;
    send_four(link, kHelperRecordIme, vk, 1);
  };
  handlers.paste_caught = [&] { send_four(link, kHelperRecordPaste, 0, 0); };

  for (;;) {
    watch.dispatch(handlers);
    std::array<pollfd, 3> fds{pollfd{parent, POLLIN, 0}, pollfd{link, POLLIN, 0},
                              pollfd{watch.fd(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;  // the viewer has ended
    if (fds[1].revents != 0) {
      std::array<std::uint8_t, 4> flag{};
      ssize_t n = ::recv(link, flag.data(), flag.size(), MSG_DONTWAIT);
      if (n == 0) break;  // the viewer closed the link
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) {
        const bool on = flag[0] != 0;
        const bool held = watch.set_paste_watch(on);
        if (on && !held) {
          std::fprintf(stderr, "[helper] Ctrl+V 감시를 켜지 못했습니다\n");
        }
        const std::array<std::uint8_t, 4> answer{kHelperRecordPasteWatch,
                                                 on ? std::uint8_t{1} : std::uint8_t{0},
                                                 held ? std::uint8_t{1} : std::uint8_t{0}, 0};
        send_record(link, answer.data(), answer.size());
      }
    }
    if (fds[2].revents & (POLLERR | POLLHUP)) break;  // the X server is gone
  }
  // Closing the X connection drops the grab with it.
  opened.watch.reset();
  ::close(parent);
  return 0;
}

}  // namespace quonvel::viewer::app
