# The App's console workers and idle step against quonvel-testnet started as a separate process.
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_app)
  quonvel_testnet_test(app_workers_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_workers_e2e_test.cpp
    DEPS quonvel_e2e_app quonvel_viewer_app quonvel_viewer_app_testing quonvel_base_testing
      quonvel_client_core
      quonvel_client_core_testing
    LABELS e2e
    TIMEOUT 120)
endif()
