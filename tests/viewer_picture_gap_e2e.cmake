# The picture stays live over a click on a settings tab (reads the window from the X server).
if(COMMAND quonvel_viewer_test)
  quonvel_viewer_test(viewer_picture_gap_e2e_test)
  if(TARGET viewer_picture_gap_e2e_test)
    find_package(X11 REQUIRED)
    target_link_libraries(viewer_picture_gap_e2e_test PRIVATE X11::X11)
  endif()
endif()
