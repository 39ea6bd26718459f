# Helpers for the project's targets. Each folder under libs/ is one library whose sources are
# the folder's *.cpp files; *_test.cpp files beside them form its test binary, *_fuzz.cpp files
# its fuzz targets, and a testing/ subfolder a test-only helper library (fakes).

include_guard(GLOBAL)

# quonvel_batched(<target>): compiles the target's sources in batches of eight. The sources of one
# library or program share heavy headers (the standard library, fmt, Asio, GoogleTest), so a batch
# takes about half the compiler time of its files one by one. Files of a batch share one unit:
# their file-local names (anonymous namespaces, static functions) must differ.
function(quonvel_batched target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QUONVEL_UNITY} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# quonvel_library(<name> [DIR <folder>] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# Creates the static library quonvel_<name> from the sources of <folder> (default: the current
# one) and, when tests are on, <name>_test from its *_test.cpp files (registered with CTest).
# *_gl_test.cpp files open windows with the GL driver on a private X server; they form a second
# binary, <name>_gl_test, run with the same checks as the others: what a system library keeps
# until exit (SDL's D-Bus connection) is named in scripts/lsan.supp.
function(quonvel_library name)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  endif()
  file(GLOB all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(gl_test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_gl_test\\.cpp$")
      list(APPEND gl_test_sources ${src})
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set(target quonvel_${name})
  add_library(${target} STATIC ${lib_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/libs ${PROJECT_SOURCE_DIR}/apps)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  quonvel_batched(${target})

  set(testing_target "")
  file(GLOB testing_sources CONFIGURE_DEPENDS ${dir}/testing/*.cpp)
  if(testing_sources)
    set(testing_target quonvel_${name}_testing)
    add_library(${testing_target} STATIC ${testing_sources})
    target_link_libraries(${testing_target} PUBLIC ${target} ${ARG_TEST_DEPS})
    quonvel_batched(${testing_target})
  endif()

  if(QUONVEL_BUILD_TESTS AND test_sources)
    quonvel_test(${name}_test SOURCES ${test_sources} DEPS ${target} ${testing_target} ${ARG_TEST_DEPS})
  endif()
  if(QUONVEL_BUILD_TESTS AND gl_test_sources)
    # Every window test may save gallery PNGs: a test that checks the whole gallery requires
    # the fixture "gl_gallery" and so runs after them.
    quonvel_test(${name}_gl_test SOURCES ${gl_test_sources}
      DEPS ${target} ${testing_target} ${ARG_TEST_DEPS}
      FIXTURES_SETUP gl_gallery)
  endif()

  if(QUONVEL_BUILD_FUZZ AND fuzz_sources)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${fuzz_name} ${src})
      target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fuzz_name} PRIVATE ${target})
    endforeach()
  endif()
endfunction()

# quonvel_test(<binary> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT seconds] [ENVIRONMENT "A=B"]
#              [FIXTURES_SETUP name]):
# a GoogleTest binary whose tests CTest lists one by one (default time-out 300 s). Tests run with their
# working directory in the build tree.
function(quonvel_test binary)
  cmake_parse_arguments(ARG "" "TIMEOUT;ENVIRONMENT;FIXTURES_SETUP" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_FIXTURES_SETUP)
    list(APPEND properties FIXTURES_SETUP ${ARG_FIXTURES_SETUP})
  endif()
  add_executable(${binary} ${ARG_SOURCES})
  quonvel_batched(${binary})
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} GTest::gmock_main GTest::gmock GTest::gtest)
  gtest_discover_tests(${binary} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()

# quonvel_bench(<binary> SOURCES ... DEPS ...): a Google Benchmark program.
function(quonvel_bench binary)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # Skipped when a library it measures is left out of this build (QUONVEL_ONLY).
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^quonvel_" AND NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  find_package(benchmark REQUIRED)
  add_executable(${binary} ${ARG_SOURCES})
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
