#include "base/background_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "base/testing/file_bytes.h"
#include "base/testing/temp_dir.h"
#include "base/testing/wait_until.h"

namespace quonvel::base {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Pieces of every size across the buffer boundaries, and files smaller than one buffer (written
// without the disk thread), come out whole and in order.
TEST(BackgroundWriter, PiecesComeOutWholeAndInOrder) {
  struct Case {
    std::size_t total;
    std::size_t piece;
    std::size_t buffer;
    std::size_t depth;
    std::uint64_t sync_every = 0;
  };
  for (const Case& c : {Case{0, 1, 8, 1}, Case{5, 5, 8, 1}, Case{8, 8, 8, 1}, Case{9, 3, 8, 1},
                        Case{1000, 7, 64, 1}, Case{100'000, 16'384, 4'096, 3},
                        Case{300'000, 1'000, 65'536, 4, 100'000}}) {
    SCOPED_TRACE(::testing::Message() << "total " << c.total << " piece " << c.piece << " buffer "
                                      << c.buffer << " depth " << c.depth);
    base::testing::TempDir tmp;
    const auto path = tmp.path() / "out.bin";
    const std::string data = base::testing::pseudo_random_bytes(c.total, 7);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
      BackgroundWriter out(fd, {c.buffer, c.depth, c.sync_every});
      for (std::size_t at = 0; at < data.size(); at += c.piece) {
        ASSERT_TRUE(out.append(as_bytes(data.substr(at, c.piece))));
      }
      EXPECT_EQ(out.appended(), data.size());
      ASSERT_TRUE(out.drain());
      EXPECT_EQ(base::testing::read_whole_file(path), data) << "all in the file after drain";
      ASSERT_TRUE(out.append(as_bytes(std::string("tail"))));
    }
    ::close(fd);
    EXPECT_EQ(base::testing::read_whole_file(path), data + "tail") << "destruction writes the rest";
  }
}

// The owner hands over full buffers while the disk thread is stuck on an earlier one: with a
// pipe that nobody reads as the file, `depth` buffers after the stuck one are taken at once.
TEST(BackgroundWriter, OwnerGoesOnWhileTheDiskIsStuck) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::size_t buffer = 1 << 20;  // larger than the pipe holds: the first write blocks
  const std::size_t depth = 3;
  const std::string data = base::testing::pseudo_random_bytes(buffer * (depth + 1), 3);
  std::string read_back;
  {
    BackgroundWriter out(pipe_fds[1], {buffer, depth});
    auto appended =
        std::async(std::launch::async, [&] { return bool(out.append(as_bytes(data))); });
    // A wide margin: the appends only copy memory, but a loaded machine may be slow to run them.
    EXPECT_EQ(appended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the owner waited for the disk";
    // Reading the pipe lets everything finish, whatever the verdict above.
    auto drained = std::async(std::launch::async, [&] {
      appended.wait();
      return bool(out.drain());
    });
    char chunk[65'536];
    while (read_back.size() < data.size()) {
      const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      read_back.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(drained.get());
    EXPECT_TRUE(appended.get());
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_TRUE(read_back == data) << "bytes out of order or lost";
}

// A writer discarded while the disk is stuck on its first buffer writes nothing after that one,
// neither the buffers waiting nor the one filling, also when it is destroyed.
TEST(BackgroundWriter, DiscardingDropsWhatTheDiskHasNotTaken) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::size_t buffer = 1 << 20;  // larger than the pipe holds: the first write blocks
  const std::size_t depth = 2;
  // Three full buffers (the third waits for the disk thread to take the first) and a part. The
  // pipe is not read while they are appended: the disk thread is stuck on the first.
  const std::string data = base::testing::pseudo_random_bytes(buffer * 3 + 100, 5);
  std::future<std::string> read_back;
  {
    BackgroundWriter out(pipe_fds[1], {buffer, depth});
    EXPECT_TRUE(out.append(as_bytes(data)));
    out.discard();
    EXPECT_EQ(out.append(as_bytes("more")), std::unexpected(ECANCELED));
    // The pipe is read from now on: the first buffer's write ends, and drain waits for it.
    read_back = std::async(std::launch::async, [&] {
      std::string got;
      char chunk[65'536];
      for (;;) {
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(n));
      }
    });
    EXPECT_EQ(out.drain(), std::unexpected(ECANCELED));
    // ... and the writer's end writes nothing more.
  }
  ::close(pipe_fds[1]);
  const std::string got = read_back.get();
  ::close(pipe_fds[0]);
  EXPECT_EQ(got.size(), buffer);
  EXPECT_TRUE(got == data.substr(0, buffer));
}

// A failed write on the disk thread reaches the owner: through a later append or through drain,
// as an error number, for a file that fits in one buffer (written by drain itself) and for one
// that starts the thread.
TEST(BackgroundWriter, FailedWritesReachTheOwner) {
  for (std::size_t total : {std::size_t{3}, std::size_t{40}}) {
    SCOPED_TRACE(total);
    base::testing::TempDir tmp;
    const auto path = tmp.path() / "ro.bin";
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // every write fails
    ASSERT_GE(fd, 0);
    {
      BackgroundWriter out(fd, {8, 2});
      const std::string data(total, 'x');
      bool failed = !out.append(as_bytes(data));
      auto drained = out.drain();
      ASSERT_FALSE(drained);
      EXPECT_EQ(drained.error(), EBADF);
      EXPECT_FALSE(out.append(as_bytes(data))) << "a failure stays";
      EXPECT_TRUE(failed || total <= 8) << "the thread's failure shows on a later append";
    }
    ::close(fd);
  }
}

// The disk thread syncs once `sync_every` more bytes are written, not before: a pipe, which
// cannot be synced, shows when it tries.
TEST(BackgroundWriter, SyncsAlongTheWayAndReportsTheirFailure) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  {
    BackgroundWriter out(pipe_fds[1], {8, 2, 24});
    ASSERT_TRUE(out.append(as_bytes(std::string(16, 'a'))));
    EXPECT_TRUE(out.drain()) << "16 bytes written, no sync yet";
    // The buffer this fills goes to the disk thread at once, which may write and sync it before
    // the append returns: the failure then shows there already.
    const auto appended = out.append(as_bytes(std::string(8, 'b')));
    if (!appended) {
      EXPECT_EQ(appended.error(), EINVAL);
    }
    auto drained = out.drain();
    ASSERT_FALSE(drained) << "24 bytes written: the sync was tried";
    EXPECT_EQ(drained.error(), EINVAL);
  }
  char got[64];
  EXPECT_EQ(::read(pipe_fds[0], got, sizeof got), 24) << "the data went out all the same";
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// A sync along the way that takes long (a busy disk's journal) holds neither the owner nor the
// writing: the buffers after it go into the file while it runs. drain still waits for it, since
// the descriptor may be closed once drain returns.
TEST(BackgroundWriter, ASlowSyncHoldsNeitherTheOwnerNorTheWriting) {
  base::testing::TempDir tmp;
  const auto path = tmp.path() / "out.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> syncs{0};
  std::atomic<bool> drain_returned{false};
  std::atomic<bool> ended_after_drain{false};
  auto slow_sync = [&](int) {
    ++syncs;
    released.wait();
    if (drain_returned) ended_after_drain = true;
    return 0;
  };
  // Ten buffers through a depth of one, with a sync due after every buffer: a disk thread that
  // made the sync itself stopped at the first, and the owner at the third buffer's hand-over.
  const std::string data = base::testing::pseudo_random_bytes(8 * 10, 11);
  {
    BackgroundWriter out(fd, {8, 1, 8, slow_sync});
    auto appended =
        std::async(std::launch::async, [&] { return bool(out.append(as_bytes(data))); });
    // A wide margin: the appends only copy memory, but a loaded machine may be slow to run them.
    EXPECT_EQ(appended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the owner waited for the sync";
    EXPECT_TRUE(base::testing::wait_until([&] {
      return std::filesystem::file_size(path) == data.size();
    })) << "the writing waited for the sync";
    auto drained = std::async(std::launch::async, [&] {
      const bool ok = bool(out.drain());
      drain_returned = true;
      return ok;
    });
    release.set_value();
    EXPECT_TRUE(drained.get());
    EXPECT_TRUE(appended.get());
  }
  ::close(fd);
  EXPECT_FALSE(ended_after_drain) << "drain returned while a sync was running";
  // Syncs due while one runs are made once, after it.
  EXPECT_GE(syncs.load(), 1);
  EXPECT_LE(syncs.load(), 2);
  EXPECT_EQ(base::testing::read_whole_file(path), data);
}

}  // namespace
}  // namespace quonvel::base
