# The start-up self-update end to end: a probe program that runs the update steps is copied to a
# temporary folder, updated from quonvel-testnet's update server and started again as the new
# build. Signed builds that cannot run are refused before they take the program's place.
find_package(nlohmann_json QUIET)
if(TARGET quonvel_updater AND TARGET quonvel_updater_testing AND TARGET nlohmann_json::nlohmann_json
   AND TARGET quonvel-testnet)
  add_executable(update_probe ${CMAKE_CURRENT_LIST_DIR}/update_probe.cpp)
  target_link_libraries(update_probe PRIVATE quonvel_updater)
  quonvel_test(self_update_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/self_update_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/update_refusal_e2e_test.cpp
    DEPS quonvel_e2e_process quonvel_updater quonvel_updater_testing quonvel_base_testing
         nlohmann_json::nlohmann_json
    LABELS e2e
    TIMEOUT 120)
  target_compile_definitions(self_update_e2e_test
    PRIVATE QUONVEL_UPDATE_PROBE="$<TARGET_FILE:update_probe>"
            QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(self_update_e2e_test update_probe quonvel-testnet)
endif()
