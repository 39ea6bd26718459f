# The real program at the desktop's window scale (GDK_SCALE, Xft.dpi) on a large private X
# server: signed in and connected by clicks found through its UI map.
if(COMMAND quonvel_viewer_test)
  quonvel_viewer_test(viewer_scale_e2e_test)
  if(TARGET viewer_scale_e2e_test)
    # Sets the display's X resources (Xft.dpi) as a desktop does.
    find_package(X11 REQUIRED)
    target_link_libraries(viewer_scale_e2e_test PRIVATE X11::X11)
  endif()
endif()
