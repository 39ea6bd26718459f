# 1080p NV12 upload and draw through the viewer's renderer on the software rasteriser (Xvfb,
# llvmpipe), beside a plain memcpy of the same bytes.
if(TARGET quonvel_viewer_gpu_testing)
  quonvel_bench(render_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp
    DEPS quonvel_viewer_gpu quonvel_viewer_gpu_testing)
endif()
