# The session's clipboard against quonvel-testnet's agent through the relay: the real pipeline,
# clipboard thread and X11 clipboard on a private Xvfb, xclip as the operator's other programs.
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_pipeline AND TARGET quonvel_platform_testing)
  quonvel_testnet_test(clip_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/clip_e2e_test.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_viewer_pipeline
         quonvel_platform_testing quonvel_clipfiles quonvel_testnet_lib
    LABELS e2e
    TIMEOUT 480
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
