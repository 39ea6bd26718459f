# The real quonvel-viewer driven from outside on a private X server against quonvel-testnet.
# Each program shares the driver and fixture of tests/viewer_driver.h.
# TIMEOUT (seconds, 300 unless given) for a program whose one test walks many steps.
function(quonvel_viewer_test name)
  if(NOT (TARGET quonvel-testnet AND TARGET quonvel-viewer))
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  quonvel_test(${name}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp
    DEPS quonvel_e2e_process quonvel_platform_testing quonvel_base
    LABELS e2e
    TIMEOUT ${ARG_TIMEOUT})
  target_compile_definitions(${name} PRIVATE
    QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>"
    QUONVEL_VIEWER_EXE="$<TARGET_FILE:quonvel-viewer>"
    # One font atlas for the fresh homes of every such test of this build (shared_font_atlas.h).
    QUONVEL_SHARED_FONT_ATLAS="${CMAKE_CURRENT_BINARY_DIR}/shared_font_atlas/font_atlas.bin")
  add_dependencies(${name} quonvel-testnet quonvel-viewer)
endfunction()

quonvel_viewer_test(viewer_e2e_test)
quonvel_viewer_test(viewer_session_e2e_test)
quonvel_viewer_test(viewer_wiring_e2e_test)
quonvel_viewer_test(viewer_transfer_e2e_test)
if(TARGET viewer_transfer_e2e_test)
  # Plays another program of the operator's desktop (a window of its own).
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_transfer_e2e_test PRIVATE X11::X11)
endif()
quonvel_viewer_test(viewer_keyboard_e2e_test)
quonvel_viewer_test(viewer_keymap_e2e_test)
if(TARGET viewer_keymap_e2e_test)
  # Binds characters to spare key codes and presses them (XTest).
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_keymap_e2e_test PRIVATE X11::X11 X11::Xtst)
endif()
quonvel_viewer_test(viewer_edges_e2e_test)
quonvel_viewer_test(viewer_transfer_ends_e2e_test)
quonvel_viewer_test(viewer_pointer_e2e_test)
quonvel_viewer_test(viewer_key_release_e2e_test)
quonvel_viewer_test(viewer_slow_link_e2e_test)
# Pastes through outages of the shaped link: each test waits out 10 to 25 s of it.
quonvel_viewer_test(viewer_paste_outage_e2e_test TIMEOUT 600)
# Keys, a push and Ctrl's release once the shaped link is back from a cut (each way): four
# cuts of 10-14 s a test.
quonvel_viewer_test(viewer_link_return_e2e_test TIMEOUT 600)
# Strangers on the network during punching and on the relay path.
quonvel_viewer_test(viewer_stranger_e2e_test)
# The table of held keys and buttons: two sessions, a drop and a reconnection, slow pushes.
quonvel_viewer_test(viewer_hands_e2e_test TIMEOUT 600)
if(TARGET viewer_hands_e2e_test)
  # Types characters that are on no key of the map (XTest on a spare key code).
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_hands_e2e_test PRIVATE X11::X11 X11::Xtst)
endif()
# The releases the customer's PC is owed: a drag let go outside the window, the session ended
# from the end dialog and the program closed with keys and a button held.
quonvel_viewer_test(viewer_releases_e2e_test TIMEOUT 600)
# Right Alt and the paste's own Ctrl at a person's pace (XTest; the keyboard map changed).
quonvel_viewer_test(viewer_alt_paste_e2e_test TIMEOUT 600)
if(TARGET viewer_alt_paste_e2e_test)
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_alt_paste_e2e_test PRIVATE X11::X11 X11::Xtst)
endif()
# Where the next key goes, step by step at a person's pace: another program takes the focus.
quonvel_viewer_test(viewer_keys_destination_e2e_test TIMEOUT 600)
if(TARGET viewer_keys_destination_e2e_test)
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_keys_destination_e2e_test PRIVATE X11::X11)
endif()
# The file manager against a PC that answers late or answers what no PC should: the folder
# shown, the dialogs' folder, every failure told, and downloads that replace or fill nothing.
quonvel_viewer_test(viewer_files_answers_e2e_test TIMEOUT 600)
# The chat window and the keys at a person's pace: the window's own parts, its opening by itself,
# a held modifier where control comes back, a held paste's every V, the end from the dialog.
quonvel_viewer_test(viewer_chat_keys_e2e_test TIMEOUT 600)
if(TARGET viewer_chat_keys_e2e_test)
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_chat_keys_e2e_test PRIVATE X11::X11 X11::Xtst)
endif()
# A PC sending more than an honest one: large and many chat texts, a thumbnail flood, a message
# over the limit (each watched for a minute or two).
quonvel_viewer_test(viewer_hostile_pc_e2e_test TIMEOUT 900)
# Twenty sessions one after another: the memory of the last against the second.
quonvel_viewer_test(viewer_memory_e2e_test TIMEOUT 600)
# The sixteen monitors of a PC chosen in a narrow window and in full screen (under openbox).
quonvel_viewer_test(viewer_monitors_e2e_test)
# The Hangul and Hanja keys of a Korean keyboard map (XTest; setxkbmap kr).
quonvel_viewer_test(viewer_ime_keys_e2e_test)
if(TARGET viewer_ime_keys_e2e_test)
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_ime_keys_e2e_test PRIVATE X11::X11 X11::Xtst)
endif()
# Korean through a real input method (ibus with its Hangul engine, both forwarding settings) in
# the chat box: Return, BackSpace, Ctrl+A and the send button while a syllable composes.
quonvel_viewer_test(viewer_ime_chat_e2e_test TIMEOUT 900)
# The program's own window under a window manager (openbox): moves, resizes, the click after
# them, a minimise, and the display going away under it.
quonvel_viewer_test(viewer_window_manager_e2e_test TIMEOUT 900)
if(TARGET viewer_window_manager_e2e_test)
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_window_manager_e2e_test PRIVATE X11::X11 X11::Xtst)
endif()
# The window's own shape: the resize pointer on its borders, a maximised window dragged back to
# its size, the chat window inside a small window (reads the X server's cursor).
quonvel_viewer_test(viewer_window_shape_e2e_test TIMEOUT 600)
if(TARGET viewer_window_shape_e2e_test)
  find_package(X11 REQUIRED)
  target_link_libraries(viewer_window_shape_e2e_test PRIVATE X11::X11 X11::Xtst X11::Xfixes)
endif()
# Keys held or windows open when a session drops or ends, and the order of the end's messages
# (the gateway's view of the viewer's connection).
quonvel_viewer_test(viewer_session_ends_e2e_test TIMEOUT 600)
# Recording when its folder goes, its disk fills or its settings cannot be read or written
# (mounts a small file system and a read-only folder where that is allowed).
quonvel_viewer_test(viewer_recording_e2e_test TIMEOUT 900)
