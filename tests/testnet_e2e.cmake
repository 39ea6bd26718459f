# The viewer's connection machinery against quonvel-testnet started as a separate process.
# It needs the viewer's connection set-up and gateway operations, which it drives.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_codec
   AND EXISTS ${PROJECT_SOURCE_DIR}/libs/client_core/device_connection.h
   AND EXISTS ${PROJECT_SOURCE_DIR}/libs/client_core/gateway_ops.h
   AND EXISTS ${PROJECT_SOURCE_DIR}/libs/client_core/session_keepalive.h)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUONVEL_E2E_OPUS REQUIRED IMPORTED_TARGET opus)
  add_executable(testnet_e2e_test ${CMAKE_CURRENT_LIST_DIR}/testnet_e2e_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp)
  target_include_directories(testnet_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(testnet_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  target_link_libraries(testnet_e2e_test PRIVATE quonvel_client_core quonvel_client_core_testing
    quonvel_codec quonvel_transport PkgConfig::QUONVEL_E2E_OPUS GTest::gmock_main GTest::gtest)
  add_dependencies(testnet_e2e_test quonvel-testnet)
  gtest_discover_tests(testnet_e2e_test DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 90 LABELS e2e)
endif()
