#include "filexfer/clip_bundle_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quonvel::filexfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClipBundleStream : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("quonvel_bundle_stream_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const std::string& name, std::size_t size) {
    fs::path p = root_ / name;
    std::ofstream out(p, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
    return p;
  }

  fs::path root_;
};

// Lets go of a reader blocked in open() on `fifo`: once `grace` has passed without the test
// finishing, it opens the pipe for writing, which succeeds only while a reader waits.
class PipeRescue {
 public:
  explicit PipeRescue(const fs::path& fifo, std::chrono::milliseconds grace = 2s)
      : thread_([this, fifo, grace] {
          const auto until = std::chrono::steady_clock::now() + grace;
          while (!done_) {
            if (std::chrono::steady_clock::now() > until) {
              int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {
                rescued_ = true;
                ::close(fd);
                return;
              }
            }
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  // Whether a reader had to be let go.
  bool finish() {
    done_ = true;
    thread_.join();
    return rescued_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

// A named pipe opened for reading waits for a writer: a copied file that turns out to be one
// (or is swapped for one) must be refused at once instead.
TEST_F(ClipBundleStream, NamedPipeIsRefusedWithoutWaiting) {
  const fs::path fifo = root_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    PipeRescue rescue(fifo);
    auto source = FileChunkSource::open(fifo);
    EXPECT_FALSE(rescue.finish()) << "open waited for a writer";
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error(), fifo.string() + ": not a readable file");
  }

  const fs::path file = write("later_a_pipe", 10);
  auto plan = protocol::build_clip_bundle_plan({file});
  ASSERT_TRUE(plan);
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto [sender, len] = start_clip_bundle_stream(3, *plan);
  PipeRescue rescue(file);
  (void)fill_send_window(sender, 0);
  EXPECT_FALSE(rescue.finish()) << "open waited for a writer";
  ASSERT_TRUE(sender.failure.has_value());
  EXPECT_EQ(*sender.failure, file.string() + ": not a readable file");
}

// A file that cannot be read while the set is sent fails the sender, naming the file; what was
// produced before is the true start of the bundle, never zeros in place of the missing bytes.
TEST_F(ClipBundleStream, FileThatCannotBeReadFailsTheSend) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& p) { fs::remove(p); }, "No such file or directory"},
      {"shrunk", [](const fs::path& p) { fs::resize_file(p, 30'000); },
       "became shorter while it was sent"},
      {"a folder now",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "not a readable file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path good = write("good", 20'000);
    const fs::path bad = write("bad", 50'000);
    auto plan = protocol::build_clip_bundle_plan({good, bad});
    ASSERT_TRUE(plan);
    c.spoil(bad);
    auto [sender, len] = start_clip_bundle_stream(7, *plan);
    protocol::Bytes sent;
    for (std::uint64_t tick = 0; tick < 10 && !sender.failure; ++tick) {
      for (auto& [seq, bytes] : fill_send_window(sender, tick)) {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        ack_chunk(sender, seq);
      }
    }
    ASSERT_TRUE(sender.failure.has_value());
    EXPECT_EQ(*sender.failure, bad.string() + ": " + c.reason);
    EXPECT_FALSE(sender.complete());
    EXPECT_LT(sent.size(), len);
    // Header, then the good file's bytes, then the bad file's real bytes (if any were left).
    protocol::Bytes truth = protocol::encode_clip_bundle_header(plan->entries);
    for (std::size_t i = 0; i < 20'000; ++i)
      truth.push_back(static_cast<std::uint8_t>('a' + i % 26));
    for (std::size_t i = 0; i < 30'000; ++i)
      truth.push_back(static_cast<std::uint8_t>('a' + i % 26));
    ASSERT_LE(sent.size(), truth.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), truth.begin()));
    fs::remove_all(bad);
  }
}

}  // namespace
}  // namespace quonvel::filexfer
