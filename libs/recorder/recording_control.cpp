/*
 * Validates the configured recording folder, then starts the recorder thread and returns a
 * RecorderHandle that shares its byte counter, drop flag, status and result slot with that thread.
 * check_folder runs its checks in a fixed order: set, absolute, created as a directory, writable,
 * then free space. It stops at the first failure, so the error kind shows how far it got.
 * stop_recorder sends a Stop message on the channel, joins the thread and takes the parts the
 * thread left in the shared result slot. The handle's move assignment and destructor both call
 * stop_recorder, so a handle is never dropped with a joinable thread.
 */
#include "recorder/recording_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "recorder/io_error.h"
#include "recorder/store.h"

namespace quonvel::recorder {

namespace fs = std::filesystem;

// LowDisk falls out of the switch to the final line. That line reports free space in whole MiB,
// rounded down, so 80 << 20 bytes reads as 80.
std::string RecordStartError::text() const {
  switch (kind) {
    case Kind::FolderNotSet:
      return "녹화 폴더가 지정되지 않았습니다.";
    case Kind::FolderNotAbsolute:
      return "녹화 폴더는 전체 경로(예: D:\\녹화)로 입력해 주세요.";
    case Kind::FolderCreateFailed:
      return fmt::format("녹화 폴더를 만들 수 없습니다: {}", error.message());
    case Kind::FolderNotWritable:
      return fmt::format("녹화 폴더에 파일을 쓸 수 없습니다: {}", error.message());
    case Kind::LowDisk:
      break;
  }
  return fmt::format("저장 드라이브 여유 공간이 {}MB라(100MB 이하) 녹화할 수 없습니다.",
                     free_bytes / 1048576);
}

namespace {

// Writes "ok" into a fresh test file and removes it again. A leftover entry of that name is
// removed first, and the new file is never opened through a link.
std::error_code write_test_file(const fs::path& folder) {
  const fs::path test = folder / kWriteTestFileName;
  // Removing the entry first lets O_EXCL succeed over a stale file or a planted link. unlink
  // removes a link itself, not its target, and ENOENT only means nothing was there.
  if (::unlink(test.c_str()) != 0 && errno != ENOENT) return last_system_error();
  const int fd = ::open(test.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_system_error();
  std::error_code error;
  // A short write that leaves errno at zero still counts as a failure and is reported as io_error.
  if (::write(fd, "ok", 2) != 2)
    error = errno ? last_system_error() : std::make_error_code(std::errc::io_error);
  // A close error is reported only when the write succeeded, so the first failure is the one
  // returned.
  if (::close(fd) != 0 && !error) error = last_system_error();
  ::unlink(test.c_str());
  return error;
}

std::expected<void, RecordStartError> check_folder(const RecordingStoreConfig& config,
                                                   const RecorderSeams& seams) {
  using Kind = RecordStartError::Kind;
  // An empty text is FolderNotSet and any text not starting with '/' is FolderNotAbsolute. Both
  // are decided before anything touches the disk.
  const std::string& folder_text = config.folder.native();
  if (folder_text.empty()) return std::unexpected(RecordStartError{Kind::FolderNotSet});
  if (folder_text.front() != '/') return std::unexpected(RecordStartError{Kind::FolderNotAbsolute});
  std::error_code ec;
  fs::create_directories(config.folder, ec);
  // create_directories can succeed when the path already exists as a non-directory, so
  // is_directory is checked as well. If is_directory itself fails, its error is kept in ec instead
  // of not_a_directory.
  if (!ec && !fs::is_directory(config.folder, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return std::unexpected(RecordStartError{Kind::FolderCreateFailed, ec});
  if (auto error = write_test_file(config.folder)) {
    return std::unexpected(RecordStartError{Kind::FolderNotWritable, error});
  }
  // A nullopt free space skips both low-disk checks, so unknown free space never blocks a start.
  std::optional<std::uint64_t> free = seams.free_space(config.folder);
  if (free && *free <= LOW_DISK_LIMIT && config.keep) {
    // Pruning keeps one fewer than keep_count so the new recording fits the count, then free space
    // is measured again. With keep_count 10 it keeps 9, with 1 it keeps 0, and a keep_count of 0
    // also prunes to 0.
    prune_recordings(config.folder, config.keep_count > 0 ? config.keep_count - 1 : 0, {});
    free = seams.free_space(config.folder);
  }
  if (free && *free <= LOW_DISK_LIMIT) {
    return std::unexpected(RecordStartError{Kind::LowDisk, {}, *free});
  }
  return {};
}

}  // namespace

RecorderHandle& RecorderHandle::operator=(RecorderHandle&& other) noexcept {
  if (this != &other) {
    // Assigning to a joinable std::thread would call std::terminate. So a recorder still running
    // on this side is stopped, without a control end, before the members are overwritten.
    if (thread.joinable()) stop_recorder(*this, std::nullopt);
    config = std::move(other.config);
    stop_sender = std::move(other.stop_sender);
    in_flight_bytes = std::move(other.in_flight_bytes);
    dropped = std::move(other.dropped);
    status = std::move(other.status);
    thread = std::move(other.thread);
    result = std::move(other.result);
  }
  return *this;
}

RecorderHandle::~RecorderHandle() {
  if (thread.joinable()) stop_recorder(*this, std::nullopt);
}

std::expected<RecorderHandle, RecordStartError> start_recorder(
    const RecordingStoreConfig& config, const RecordingInfo& info,
    const std::optional<Bytes>& param_sets, RecorderSeams seams) {
  // On any folder failure no channel or thread is created.
  if (auto checked = check_folder(config, seams); !checked) {
    return std::unexpected(checked.error());
  }
  auto channel = base::make_bounded_channel<RecorderMsg>(RECORDER_CHANNEL_CAPACITY);
  RecorderHandle handle;
  handle.config = config;
  handle.stop_sender = channel.sender;
  // The handle, its sinks and the recorder thread all see these shared objects. The thread's state
  // below gets the same in_flight_bytes and status pointers.
  handle.in_flight_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  handle.dropped = std::make_shared<std::atomic<bool>>(false);
  handle.status = std::make_shared<RecorderStatus>();
  handle.result = std::make_shared<std::optional<std::vector<FinishedPart>>>();

  RecorderState state;
  state.keep = config.keep;
  state.keep_count = config.keep_count;
  state.folder = config.folder;
  state.info = info;
  state.status = handle.status;
  state.in_flight_bytes = handle.in_flight_bytes;
  state.seams = std::move(seams);
  // Seeding the state with the session's parameter sets lets the first recorded frame do without
  // its own.
  if (param_sets) update_parameter_sets(state, *param_sets);

  try {
    handle.thread = std::thread([state = std::move(state), rx = std::move(channel.receiver),
                                 result = handle.result]() mutable {
      // Linux keeps 15 characters of a thread's name.
      pthread_setname_np(pthread_self(), std::string(kRecorderThreadName, 15).c_str());
      // If this throws, result stays empty, and stop_recorder turns that into no parts.
      try {
        *result = recorder_loop(std::move(state), std::move(rx));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "thread '%s' panicked: %s\n", kRecorderThreadName, e.what());
      }
    });
  } catch (const std::system_error& e) {
    // std::thread throws system_error when it cannot start a thread. That case is reported as
    // FolderCreateFailed, carrying the system's error code.
    return std::unexpected(RecordStartError{RecordStartError::Kind::FolderCreateFailed, e.code()});
  }
  return handle;
}

std::vector<FinishedPart> stop_recorder(RecorderHandle& handle,
                                        std::optional<WallTime> control_end) {
  // A handle that was never started, was moved from or was already stopped returns nothing, so a
  // second stop is harmless.
  if (!handle.thread.joinable()) return {};
  // Blocks while the channel is full; fails at once when the recorder has already ended.
  (void)handle.stop_sender.send(RecorderMsg{RecorderMsg::Stop{control_end}});
  // Joining after the send guarantees the result slot has been filled, or left empty by an
  // exception, before it is read.
  handle.thread.join();
  if (!handle.result || !*handle.result) return {};
  // exchange hands the parts to the caller and leaves an empty vector in the slot.
  return std::exchange(**handle.result, {});
}

}  // namespace quonvel::recorder
