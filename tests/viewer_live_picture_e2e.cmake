# A large stream at 60 pictures a second into the viewer: the screen keeps up, keys go through
# (reads the window from the X server, presses keys through its test extension).
if(COMMAND quonvel_viewer_test)
  quonvel_viewer_test(viewer_live_picture_e2e_test)
  if(TARGET viewer_live_picture_e2e_test)
    find_package(X11 REQUIRED)
    target_link_libraries(viewer_live_picture_e2e_test PRIVATE X11::X11 X11::Xtst)
  endif()
endif()
