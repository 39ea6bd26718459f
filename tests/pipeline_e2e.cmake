# A session's worker threads against quonvel-testnet started as a separate process: real
# decoder, sound through SDL's dummy driver.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_viewer_pipeline)
  quonvel_testnet_test(pipeline_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_e2e_test.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_viewer_pipeline quonvel_base_testing
    LABELS e2e
    TIMEOUT 90
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
