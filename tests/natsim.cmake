# Connections through simulated NATs: network namespaces joined by veth pairs, nftables
# masquerade on the routers. Needs root; skips with a message elsewhere.
if(TARGET quonvel_transport AND TARGET quonvel_client_core_testing AND TARGET quonvel_e2e_natsim)
  quonvel_test(natsim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/natsim_test.cpp
    DEPS quonvel_e2e_natsim quonvel_transport quonvel_transport_testing quonvel_client_core_testing
    LABELS e2e
    TIMEOUT 120)
endif()

# Whole sessions through the same routers: quonvel-testnet's services on the simulated Internet,
# its agent resident behind the second router, the viewer's pipeline behind the first.
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_pipeline)
  quonvel_testnet_test(natsim_session_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/natsim_session_test.cpp
    DEPS quonvel_e2e_natsim quonvel_client_core quonvel_client_core_testing quonvel_viewer_pipeline
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
