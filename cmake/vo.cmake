# Test programs. Every package's tests are folded into the one program of its layer (see
# vo_test_program), so the sanitizer build links a few programs instead of one per package; CTest
# still runs each test in a process of its own. VO_TEST_FOLD=OFF gives back one program per
# package, `<name>_test`, for a quick loop on one package.
option(VO_TEST_FOLD "Fold the packages' tests into one program per layer" ON)
set(VO_TEST_LAYERS "lib=core_test" "core=core_test" "app=app_test" "cmd=app_test"
    "tests=app_test" "desktopapp=desktopapp_test")

# vo_test_program(out name): in `out`, the test program that takes the tests of package `name`
# declared in the current folder: the program named in VO_TEST_LAYERS for the folder's top
# folder (`<top>_test` when none is), or `name_test` when the tests are not folded.
function(vo_test_program out name)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${folder}")
  set(program ${top}_test)
  foreach(layer IN LISTS VO_TEST_LAYERS)
    if(layer MATCHES "^${top}=(.*)$")
      set(program ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT VO_TEST_FOLD)
    set(program ${name}_test)
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# vo_package(name DEPS ... [TEST_DEPS ...]): the package in the current folder. Its *.cpp files
# (but *_test.cpp and main.cpp) make the static library `name`, included as "<folder>/<file>.h" from the
# repository root; its *_test.cpp files go into the GoogleTest program of its layer
# (vo_test_program; named in VO_TEST_PROGRAM after the call), one CTest entry per test. Test names
# (Suite.Test) are unique within a program, and a fixture's suite name belongs to one fixture.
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
    vo_test_program(program ${name})
    vo_test(${program} SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS})
    set(VO_TEST_PROGRAM ${program} PARENT_SCOPE)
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

# vo_test(name SOURCES ... DEPS ...): a GoogleTest program registered with CTest; a later call with
# the same name adds its sources and dependencies to it.
function(vo_test name)
  if(NOT VO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  if(TARGET ${name})
    target_sources(${name} PRIVATE ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM vo_test_pch)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# vo_bench(name SOURCES ... DEPS ...): a Google Benchmark program (VO_BENCH; never run by ctest).
# A test tree without VO_BENCH only checks that the benchmark compiles: its sources are parsed
# with -fsyntax-only by the target `bench-check`, outside the default build (.ci/run builds it),
# at a fraction of the cost of compiling and linking them under the sanitizers.
function(vo_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(VO_BENCH)
    add_executable(${name} ${A_SOURCES})
  elseif(VO_TESTS)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsyntax-only)
    if(NOT TARGET bench-check)
      add_custom_target(bench-check)
    endif()
    add_dependencies(bench-check ${name})
  else()
    return()
  endif()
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
