#pragma once
// The file-set part of the clipboard thread: copied files offered, requested, pushed on a paste
// and received as a bundle. The text and image loop calls these at the places below.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "clipfiles/bundle_apply.h"
#include "filexfer/queue_pacing.h"
#include "filexfer/reliable.h"
#include "protocol/clip_bundle.h"
#include "protocol/clip_msg.h"

namespace quonvel::clip_sync {

struct ClipSync;

// The bigger of the two: a set, or a bundle (header and contents), crosses only up to this.
inline constexpr std::uint64_t CLIP_FILES_MAX_TOTAL = 0x8000'0000;
inline constexpr std::chrono::milliseconds FILES_READY_WAIT{1'500};
inline constexpr std::chrono::milliseconds FILES_BEGIN_WAIT{3'000};
// A transfer that brings nothing new for longer than this ends: a push whose chunks the remote
// side stops acknowledging, a receive whose chunks stop coming. One that moves runs as long as
// it needs, whatever its size. Only time in which the session's path brings something counts:
// while nothing at all arrives the transfer waits for the path, as the file manager's do, and
// the session's end cuts it off if the path does not come back. A push also waits while the
// session's stream holds bytes the peer does not acknowledge (as after an outage, until the
// transport's resends get through): the remote side has not got what it would answer.
inline constexpr std::chrono::milliseconds FILES_SILENCE_LIMIT{5'000};

inline constexpr std::string_view kPlanFailedNotice =
    "클립보드로 보낼 수 있는 크기를 넘었습니다(최대 2GB).";
inline constexpr std::string_view kLocalOverRelayNotice =
    "복사한 파일을 원격 PC로 보낼 수 없습니다. ";
inline constexpr std::string_view kRemoteOverRelayNotice =
    "원격 PC에서 복사한 파일을 받을 수 없습니다. ";
inline constexpr std::string_view kRemoteTooLargeNotice =
    "원격 PC에서 복사한 파일이 너무 커서 클립보드로 받을 수 없습니다(최대 2048MB). '파일 "
    "전송' 창을 이용하세요.";
inline constexpr std::string_view kSendRefusedNotice = "파일을 보내지 않았습니다. ";
inline constexpr std::string_view kFetchRefusedNotice = "원격 PC의 파일을 받지 않았습니다. ";
inline constexpr std::string_view kArchiveWriteNotice =
    "파일을 임시 폴더에 저장하지 못했습니다(디스크 공간을 확인하세요).";
inline constexpr std::string_view kRemoteRefusedNotice =
    "원격 PC가 복사한 파일을 받지 않았습니다. 붙여넣기를 취소했습니다.";
inline constexpr std::string_view kPushStalledNotice =
    "원격 PC가 복사한 파일을 받지 않았습니다(5초 동안 응답 없음). 보내기를 취소했습니다.";
inline constexpr std::string_view kFetchStalledNotice =
    "원격 PC에서 파일이 오지 않았습니다(5초 동안 응답 없음). 받기를 취소했습니다.";
// A remote set that came in after its paste on this PC went ahead without it.
inline constexpr std::string_view kLateSetReadyNotice =
    "원격 PC에서 복사한 파일이 클립보드에 준비되었습니다. 다시 붙여넣으세요.";

struct LocalFileOffer {
  std::uint64_t total = 0;
  std::uint64_t hash = 0;
  std::uint32_t gen = 0;
  std::uint32_t count = 0;  // files, folders not counted
  protocol::ClipBundlePlan plan;
};

struct RemoteFileOffer {
  std::uint64_t total = 0;
  std::uint32_t gen = 0;
  std::uint32_t count = 0;
  std::uint64_t hash = 0;
};

struct OutgoingFiles {
  filexfer::ReliableSender sender;
  filexfer::QueuePacer pacer;
  std::chrono::steady_clock::time_point started;
  // The last progress: a newly acknowledged chunk; on the session's pace, the stream carrying
  // bytes of this set's own chunks, or moving while the pace held them back, while no chunk it
  // delivered waits for its answer (without a pace: the last round in which the session's own
  // queue held the chunks back); or a round in which the session's path brought nothing.
  std::chrono::steady_clock::time_point last_progress;
  // The stream bytes the peer had acknowledged at the last round (on the session's pace), and
  // the last round in which that figure grew or the stream held nothing.
  std::uint64_t stream_seen = 0;
  std::chrono::steady_clock::time_point stream_moved;
  // Where the first copy of each unacknowledged chunk lies in the session's stream (on the
  // session's pace): the stream bytes acknowledged before it began and once it ended. A chunk
  // whose end the peer has acknowledged has reached the remote side, and its answer is owed.
  struct StreamSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };
  std::unordered_map<std::uint32_t, StreamSpan> in_stream;
  // The session's path has brought nothing for a while, or its stream stands still: the push
  // waits for it (for the log).
  bool link_waiting = false;
  std::uint64_t tick = 0;
  std::uint64_t total = 0;
  std::uint32_t gen = 0;
  std::uint32_t count = 0;
  bool end_sent = false;
  // The operator's Ctrl+V on the remote screen waits for this send (not only the remote side's
  // own request): its refusal or failure lets that paste go.
  bool for_paste = false;
  // The remote side's FilesReady came before this send had seen its last acknowledgement: the
  // wait for it ends as it begins.
  bool ready = false;
};

struct IncomingFiles {
  std::filesystem::path archive_path;
  std::unique_ptr<clipfiles::ArchiveWriter> writer;  // none when the archive could not be made
  filexfer::ReorderBuffer reorder;
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  std::uint64_t hash = 0;
  std::uint32_t gen = 0;
  std::uint32_t count = 0;
  // The FilesBegin, then the last chunk that was new.
  std::chrono::steady_clock::time_point last_chunk;
  // A local Ctrl+V is held for this set; not for one that came after its wait ran out (the
  // Ctrl+V went ahead then, and only a set that arrives whole is pasted).
  bool paste_held = true;
};

struct FilesWait {
  std::uint32_t gen = 0;
  std::chrono::steady_clock::time_point started;
  // A FilesReady wait that a held Ctrl+V on the remote screen waits for.
  bool for_paste = false;
};

// The file-set state of the thread.
struct ClipFiles {
  std::optional<LocalFileOffer> pending_local_offer;
  std::optional<RemoteFileOffer> pending_remote_offer;
  std::optional<OutgoingFiles> outgoing_files;
  std::optional<IncomingFiles> incoming_files;
  // Relay bytes reserved per generation; only reservations of more than 0 bytes are kept.
  std::map<std::uint32_t, std::uint64_t> reservations;
  std::uint32_t last_remote_files_gen = 0;
  // The remote set our last FilesRequest asked for, until its FilesBegin comes or the request
  // is withdrawn: a FilesBegin that comes after the wait for it ran out is still taken.
  std::optional<RemoteFileOffer> requested_remote;
  std::optional<FilesWait> files_ready_wait;
  std::optional<FilesWait> files_begin_wait;
  // Mixed into the names of this session's extraction folders (random, from the start).
  std::uint64_t session_value = 0;
};

// Removes gen's reservation and gives back what of it `done` did not use.
void release_clip_transfer(ClipSync& s, std::uint32_t gen, std::uint64_t done);

// Draws the session's random value (at the thread's start).
void start_clip_files(ClipSync& s);
// A file transfer runs in either direction.
bool file_transfer_running(const ClipSync& s);
// A FilesReady or FilesBegin wait runs.
bool paste_wait_running(const ClipSync& s);
// Drops the pending local file plan (a new local content replaced it).
void drop_local_file_plan(ClipSync& s);
// Drops the pending remote file offer and any request for it.
void drop_remote_file_offer(ClipSync& s);

// A local change whose content is a file list.
void detect_local_files(ClipSync& s);
// FilesOffer … FilesReady.
void handle_files_msg(ClipSync& s, const protocol::ClipMsg& msg);
// The periodic steps before the image pump: the cancel request, the FilesReady and FilesBegin
// waits, a receive that stopped coming, the paste to the remote and the paste on this PC.
void file_periodic_steps(ClipSync& s);
// After the image pump. A push the remote side stopped acknowledging ends here.
void pump_outgoing_files(ClipSync& s);

}  // namespace quonvel::clip_sync
