# The App's console workers and idle step against quonvel-testnet started as a separate process.
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_app)
  quonvel_test(app_workers_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_workers_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/app_testnet.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp
    DEPS quonvel_viewer_app quonvel_viewer_app_testing quonvel_base_testing quonvel_client_core
    LABELS e2e
    TIMEOUT 120)
  target_include_directories(app_workers_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(app_workers_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(app_workers_e2e_test quonvel-testnet)
endif()
