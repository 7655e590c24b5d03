# Test programs. Every package's tests are folded into the one program of its layer (see
# vo_test_program), so the sanitizer build links a few programs instead of one per package. CTest
# runs the tests of one source file in one process (see vo_discover_tests). A test runs in a
# process of its own, named in its package's OWN_PROCESS, when what it proves depends on what
# other tests leave in the process (its threads, descriptors or leaks), when its failure could end
# the whole process (a signal sent to the process), or when it may be skipped (a process of many
# tests shows only that it passed); a test that changes the environment, the umask, the working
# folder or a limit and puts it back shares its file's process. VO_TEST_FOLD=OFF gives back one
# program per package, `<name>_test`, for a quick loop on one package.
option(VO_TEST_FOLD "Fold the packages' tests into one program per layer" ON)
set(VO_TEST_LAYERS "lib=core_test" "core=core_test" "app=app_test" "cmd=app_test"
    "tests=app_test" "desktopapp=desktopapp_test" "fuzz=app_test")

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

# vo_package(name DEPS ... [TEST_DEPS ...] [OWN_PROCESS pattern ...]): the package in the current
# folder. Its *.cpp files (but *_test.cpp and main.cpp) make the static library `name`, included as
# "<folder>/<file>.h" from the repository root; its *_test.cpp files go into the GoogleTest program
# of its layer (vo_test_program; named in VO_TEST_PROGRAM after the call), one CTest entry per test
# file, and one per test that OWN_PROCESS names (GoogleTest patterns: `Suite.Test`, `Suite.*`).
# Test names (Suite.Test) are unique within a program, and a fixture's suite name belongs to one
# fixture.
function(vo_package name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS;OWN_PROCESS" ${ARGN})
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
    vo_test(${program} SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS} OWN_PROCESS ${A_OWN_PROCESS})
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

# vo_test(name SOURCES ... DEPS ... [OWN_PROCESS pattern ...]): a GoogleTest program registered
# with CTest (vo_discover_tests); a later call with the same name adds its sources, dependencies
# and tests that need a process of their own to it.
function(vo_test name)
  if(NOT VO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;OWN_PROCESS" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  if(TARGET ${name})
    target_sources(${name} PRIVATE ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  else()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM vo_test_pch)
    vo_discover_tests(${name})
  endif()
  set_property(TARGET ${name} APPEND PROPERTY VO_OWN_PROCESS ${A_OWN_PROCESS})
endfunction()

# vo_discover_tests(name): before CTest runs, and again whenever the program, its list of tests
# that need a process of their own or the script changed, cmake/test_batches.py lists the
# program's tests and registers one CTest entry per source file (named for the file,
# `core/json/parse_test`), which runs that file's tests in one process, and one entry per test of
# the list (`core/http/lifecycle_test/Suite.Test`). A program not built yet is one failing entry,
# `<name>_NOT_BUILT`, so that the others still run.
function(vo_discover_tests name)
  # Debian's own interpreter first: the script needs only its standard library.
  find_program(VO_PYTHON python3 HINTS /usr/bin REQUIRED)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(GENERATE OUTPUT ${base}_own_process.txt
       CONTENT "$<JOIN:$<TARGET_PROPERTY:${name},VO_OWN_PROCESS>,\n>\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "\
set(program [[$<TARGET_FILE:${name}>]])
set(tests [[${base}_tests.cmake]])
if(NOT EXISTS \"\${program}\")
  add_test([[${name}_NOT_BUILT]] [[${name}_NOT_BUILT]])
  return()
endif()
foreach(input \"\${program}\" [[${base}_own_process.txt]]
        [[${PROJECT_SOURCE_DIR}/cmake/test_batches.py]] \"\${CMAKE_CURRENT_LIST_FILE}\")
  if(\"\${input}\" IS_NEWER_THAN \"\${tests}\")
    file(REMOVE \"\${tests}\")
  endif()
endforeach()
if(NOT EXISTS \"\${tests}\")
  execute_process(COMMAND [[${VO_PYTHON}]] [[${PROJECT_SOURCE_DIR}/cmake/test_batches.py]]
                  \"\${program}\" \"\${tests}\" [[${base}_own_process.txt]]
                  [[${PROJECT_SOURCE_DIR}]] [[${CMAKE_BINARY_DIR}]] [[${CMAKE_CURRENT_BINARY_DIR}]]
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"listing the tests of \${program} failed: \${result}\")
  endif()
endif()
include(\"\${tests}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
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

# vo_fuzz(name SOURCES ... DEPS ... [MALLOC_MB n] [TIMEOUT s] [DICTS ...] [COVERS ...]): a
# libFuzzer program over what fuzz/corpus/<name> seeds; one input running past TIMEOUT seconds
# (default 10) or allocating more than MALLOC_MB at once (default 2048) is a fault, as is a leak.
# DICTS are dictionary files of fuzz/dict joined into its dictionary; COVERS the sources (files or
# folders) whose line coverage `scripts/fuzz --coverage` reports, by default the DEPS' folders.
# With VO_FUZZ it is built with libFuzzer, its flags in bin/<name>.flags for scripts/fuzz; with
# VO_TESTS its entry joins fuzz_replay (vo_fuzz_replay), which the tests run over its corpus.
function(vo_fuzz name)
  cmake_parse_arguments(A "" "MALLOC_MB;TIMEOUT" "SOURCES;DEPS;DICTS;COVERS" ${ARGN})
  if(NOT A_MALLOC_MB)
    set(A_MALLOC_MB 2048)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 10)
  endif()
  set_property(GLOBAL APPEND PROPERTY VO_FUZZ_PROGRAMS ${name})
  if(VO_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} fuzzsupport)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # The process as a whole may hold more than the largest single allocation.
    math(EXPR rss "${A_MALLOC_MB} + 2048")
    set(flags -timeout=${A_TIMEOUT} -malloc_limit_mb=${A_MALLOC_MB} -rss_limit_mb=${rss}
        -detect_leaks=1)
    if(A_DICTS)
      set(dict ${CMAKE_BINARY_DIR}/fuzz/${name}.dict)
      file(WRITE ${dict} "")
      foreach(d ${A_DICTS})
        file(READ ${CMAKE_CURRENT_SOURCE_DIR}/dict/${d} text)
        file(APPEND ${dict} "${text}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${CMAKE_CURRENT_SOURCE_DIR}/dict/${d})
      endforeach()
      list(APPEND flags -dict=${dict})
    endif()
    list(JOIN flags " " flags)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/${name}.flags "${flags}\n")
    if(NOT A_COVERS)
      foreach(dep ${A_DEPS})
        get_target_property(dir ${dep} SOURCE_DIR)
        if(dir MATCHES "^${PROJECT_SOURCE_DIR}/")
          list(APPEND A_COVERS ${dir})
        endif()
      endforeach()
    endif()
    set(covers)
    foreach(c ${A_COVERS})
      if(NOT IS_ABSOLUTE ${c})
        set(c ${PROJECT_SOURCE_DIR}/${c})
      endif()
      if(IS_DIRECTORY ${c})
        file(GLOB files ${c}/*.cpp)
        list(FILTER files EXCLUDE REGEX "_test\\.cpp$")
        list(APPEND covers ${files})
      else()
        list(APPEND covers ${c})
      endif()
    endforeach()
    list(JOIN covers "\n" covers)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/${name}.covers "${covers}\n")
  endif()
  if(VO_TESTS)
    # The entry under a name of its own, so that every program links into one replay.
    add_library(${name}_replay OBJECT ${A_SOURCES})
    target_compile_definitions(${name}_replay PRIVATE LLVMFuzzerTestOneInput=VoFuzz_${name}
                               VO_FUZZ_REPLAY)
    target_link_libraries(${name}_replay PUBLIC ${A_DEPS} fuzzsupport)
    set_property(GLOBAL PROPERTY VO_FUZZ_${name}_ARGS --malloc-limit-mb=${A_MALLOC_MB}
                 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
endfunction()

# vo_fuzz_replay(): after the last vo_fuzz, with VO_TESTS: the program fuzz_replay with every fuzz
# program's entry, and a test per program that replays its corpus; with VO_FUZZ: the list of the
# programs for scripts/fuzz, bin/fuzz-programs.
function(vo_fuzz_replay)
  get_property(names GLOBAL PROPERTY VO_FUZZ_PROGRAMS)
  if(VO_FUZZ)
    list(JOIN names "\n" list)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/fuzz-programs "${list}\n")
  endif()
  if(NOT VO_TESTS)
    return()
  endif()
  set(declarations "")
  set(entries "")
  foreach(name ${names})
    string(APPEND declarations "extern \"C\" int VoFuzz_${name}(const uint8_t*, size_t);\n")
    string(APPEND entries "    {\"${name}\", VoFuzz_${name}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/fuzz_programs.cpp CONTENT
       "#include \"fuzz/support/replay.h\"\n\n${declarations}\nnamespace fuzzsupport {\n\nnamespace {\nconstexpr Program kPrograms[] = {\n${entries}};\n}  // namespace\n\nstd::span<const Program> Programs() { return kPrograms; }\n\n}  // namespace fuzzsupport\n")
  add_executable(fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/support/main.cpp
                 ${CMAKE_BINARY_DIR}/generated/fuzz_programs.cpp)
  target_link_libraries(fuzz_replay PRIVATE fuzzsupport)
  foreach(name ${names})
    target_link_libraries(fuzz_replay PRIVATE ${name}_replay)
    get_property(args GLOBAL PROPERTY VO_FUZZ_${name}_ARGS)
    add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay ${name} ${args})
  endforeach()
endfunction()
