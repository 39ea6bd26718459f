# The viewer's connection machinery against quonvel-testnet started as a separate process.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_codec)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUONVEL_E2E_OPUS REQUIRED IMPORTED_TARGET opus)
  quonvel_test(testnet_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnet_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_login.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_codec quonvel_transport
         PkgConfig::QUONVEL_E2E_OPUS
    LABELS e2e
    TIMEOUT 90)
  target_include_directories(testnet_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(testnet_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(testnet_e2e_test quonvel-testnet)
endif()
