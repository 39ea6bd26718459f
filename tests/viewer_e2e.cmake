# The real quonvel-viewer driven from outside on a private X server against quonvel-testnet.
if(TARGET quonvel-testnet AND TARGET quonvel-viewer)
  quonvel_test(viewer_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_e2e_test.cpp
    DEPS quonvel_e2e_process quonvel_platform_testing quonvel_base
    LABELS e2e
    TIMEOUT 300)
  target_compile_definitions(viewer_e2e_test PRIVATE
    QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>"
    QUONVEL_VIEWER_EXE="$<TARGET_FILE:quonvel-viewer>")
  add_dependencies(viewer_e2e_test quonvel-testnet quonvel-viewer)
endif()
