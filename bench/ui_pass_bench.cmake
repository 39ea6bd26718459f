# One pass of the console with 500 registered PCs beside an empty pass, headless and through
# the window's GUI host (GL draw on the software rasteriser under Xvfb).
if(TARGET quonvel_viewer_gui_testing AND TARGET quonvel_viewer_app)
  quonvel_bench(ui_pass_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_pass_bench.cpp
    DEPS quonvel_viewer_app quonvel_viewer_gui_testing quonvel_base_testing
      quonvel_platform_testing)
endif()
