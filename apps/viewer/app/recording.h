#pragma once
// The App's side of recording and of the end of control: starting the recorder for the shown
// session, ending it (with or without the end of control stamped into the parts), the recording
// settings the session screen applies, the recording-folder chooser, and the program's exit.
// Main thread.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "recorder/recording_control.h"
#include "viewer/app/app.h"

namespace quonvel::viewer::app {

inline constexpr const char* kRecordLog = "quonvel_viewer_record.txt";
inline constexpr const char* kFolderChooserTitle = "녹화 영상을 저장할 폴더 선택";

// What the recorder of the App works with (the clock and the free-space measurement); tests
// replace them.
recorder::RecorderSeams& app_recorder_seams();

// The folder chooser the browse request runs on its own thread (the desktop's by default).
using FolderChooser = std::function<std::expected<std::optional<std::string>, std::string>(
    const std::string& title, const std::string& start)>;
FolderChooser& folder_chooser();

// How exit_app ends the process (std::_Exit by default); a test's replacement returns, and the
// event loop then ends after its turn.
std::function<void(int)>& process_exit();

// The session facts a recording of the shown session carries.
recorder::RecordingInfo recording_info_for(const App& app);

// Ends a running recording and stamps every finished part of the connection with the end of
// control (now); the user interface's recording status goes back to off.
void finish_recordings(App& app);

// The recording settings the settings window asked to apply (taken): the settings file is
// rewritten, then the recorder is started, restarted in a new folder or ended.
void apply_recording_settings_request(App& app);

// The recording window's browse request (taken): opens the folder chooser on its own thread
// unless one is already open; the answer arrives on folder_pick_rx.
void apply_folder_browse_request(App& app);

// Whether two folders name the same path, component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quonvel::viewer::app
