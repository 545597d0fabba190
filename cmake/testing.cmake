find_package(GTest REQUIRED)
include(GoogleTest)

# tarq_add_test(<name> SOURCES ... [LIBS ...] [LABEL <label>])
# Natively each case is a process of its own. Starting one is slow under emulation, so there the
# whole binary is a single test: cases must not depend on a fresh process.
function(tarq_add_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gmock GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 900)
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                             PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
    endif()
endfunction()

# tarq_add_fuzzer(<name> [RUNS <count>]) builds <name>_fuzzer.cpp and runs it from corpus/<name>/
# with a fixed seed and run count. New inputs go to the build tree, never into the seed corpus.
function(tarq_add_fuzzer name)
    cmake_parse_arguments(ARG "" "RUNS" "" ${ARGN})
    if(NOT ARG_RUNS)
        set(ARG_RUNS 100000)
    endif()
    set(target ${name}_fuzzer)
    set(found "${CMAKE_CURRENT_BINARY_DIR}/found/${name}")
    file(MAKE_DIRECTORY "${found}")
    add_executable(${target} ${target}.cpp)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE qz)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${target})
    add_test(NAME ${target} COMMAND ${target} -seed=1 -runs=${ARG_RUNS} "${found}"
                                    "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
    set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
