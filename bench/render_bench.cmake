# 1080p NV12 upload, draw and present through the viewer's GUI host and renderer on the software
# rasteriser (Xvfb, llvmpipe), beside a plain memcpy of the same bytes; and a session pass at
# 1080p with the toolbar and the chat window.
if(TARGET quonvel_viewer_screens AND TARGET quonvel_platform_testing)
  quonvel_bench(render_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp
    DEPS quonvel_viewer_screens quonvel_viewer_gui quonvel_platform_testing)
endif()
