#pragma once
// The file-set part of the clipboard thread: copied files offered, requested, pushed on a paste
// and received as a bundle. The text and image loop calls these at the places below; until
// file sets are exchanged, there is never a file offer or transfer, and pastes are answered at
// once (the remote side or this PC already holds what is pasted).

#include <cstdint>

#include "protocol/clip_msg.h"

namespace quonvel::clip_sync {

struct ClipSync;

// The file-set state of the thread.
struct ClipFiles {};

// A file transfer runs in either direction.
bool file_transfer_running(const ClipSync& s);
// A FilesReady or FilesBegin wait runs.
bool paste_wait_running(const ClipSync& s);
// Drops the pending local file plan (a new local content replaced it).
void drop_local_file_plan(ClipSync& s);
// Drops the pending remote file offer.
void drop_remote_file_offer(ClipSync& s);

// A local change whose content is a file list.
void detect_local_files(ClipSync& s);
// FilesOffer … FilesReady.
void handle_files_msg(ClipSync& s, const protocol::ClipMsg& msg);
// The periodic steps before the image pump: the cancel request, the FilesReady and FilesBegin
// waits, the paste to the remote and the paste on this PC.
void file_periodic_steps(ClipSync& s);
// After the image pump.
void pump_outgoing_files(ClipSync& s);

}  // namespace quonvel::clip_sync
