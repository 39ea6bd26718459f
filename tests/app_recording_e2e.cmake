# The App recording a session of a quonvel-testnet agent (a separate process).
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_app)
  quonvel_testnet_test(app_recording_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_recording_e2e_test.cpp
    DEPS quonvel_e2e_app quonvel_viewer_app quonvel_viewer_app_testing quonvel_base_testing
      quonvel_client_core
      quonvel_recorder_testing quonvel_client_core_testing
    LABELS e2e
    TIMEOUT 240
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
