# scripts/run --check on the test build: the service and the real viewer (on its own Xvfb) start,
# the window appears, both stop, the viewer with status 0.
if(TARGET quonvel-testnet AND TARGET quonvel-viewer)
  add_test(NAME run_check COMMAND ${CMAKE_SOURCE_DIR}/scripts/run --check)
  set_tests_properties(run_check PROPERTIES
    LABELS e2e
    TIMEOUT 120
    ENVIRONMENT "QUONVEL_RUN_BUILD=${CMAKE_BINARY_DIR};DISPLAY=;SDL_AUDIODRIVER=dummy")
endif()
