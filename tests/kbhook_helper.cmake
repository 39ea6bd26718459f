# The keyboard helper: the real quonvel-viewer in helper mode on a private X server, the test as
# its parent.
if(TARGET quonvel-viewer AND TARGET quonvel_viewer_app)
  find_package(X11 REQUIRED)
  quonvel_test(kbhook_helper_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kbhook_helper_test.cpp
    DEPS quonvel_viewer_app quonvel_platform_testing X11::X11 X11::Xtst
    TIMEOUT 180)
  target_compile_definitions(kbhook_helper_test
    PRIVATE QUONVEL_VIEWER_EXE="$<TARGET_FILE:quonvel-viewer>")
  add_dependencies(kbhook_helper_test quonvel-viewer)
endif()
