# vo_package(name DEPS ... [TEST_DEPS ...]): the package in the current folder. Its *.cpp files
# (but *_test.cpp and main.cpp) make the static library `name`, included as "<folder>/<file>.h" from the
# repository root; its *_test.cpp files make the GoogleTest program `name_test`, one CTest entry
# per test.
function(vo_package name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM sources ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()  # headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  if(VO_TESTS AND tests)
    vo_test(${name}_test SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS})
  endif()
endfunction()

# vo_test_support(name DEPS ... [TEST_DEPS ...]): like vo_package, for code only the tests and
# benchmarks use (recorders, fixtures, fake peers): it is declared only when they are built, so no
# program can link it.
function(vo_test_support name)
  if(VO_TESTS OR VO_BENCH)
    vo_package(${name} ${ARGN})
  endif()
endfunction()

# vo_test(name SOURCES ... DEPS ...): a GoogleTest program registered with CTest.
function(vo_test name)
  if(NOT VO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM vo_test_pch)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# vo_bench(name SOURCES ... DEPS ...): a Google Benchmark program (never run by ctest).
function(vo_bench name)
  if(NOT VO_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# vo_fuzz(name SOURCES ... DEPS ...): a libFuzzer program (VO_FUZZ only; scripts/fuzz runs it).
function(vo_fuzz name)
  if(NOT VO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
