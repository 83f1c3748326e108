# Test registration, shared by every module.
#
# Test classes: every test belongs to one, which tells a test run how many of it may run at once.
#   cpu    (the default) keeps a core busy from start to end: parsers, the store, page analysis,
#          fuzz drivers, the interface's unit tests.
#   wait   spends much of its time waiting: on Chromium, a local server, a stall or a time limit.
#          Two of them share a core.
#   alone  must not share the machine with any other test (RUN_SERIAL).
# A class is a claim on the resource `cpu`, counted in halves of a core: a cpu test claims 2, a
# wait test 1. scripts/test hands CTest a resource file and a -j of the same number: on two cores
# two halves per core, so at most one cpu test runs per core and two wait tests share one; on more
# cores one half per core (at least four), as the wait tests' browsers fill the rest.
# (Chromium itself keeps a core busy while it starts and renders: with four wait tests to a core
# on two cores, each took twice as long and the whole run gained little; with two to a core on
# eight cores, the run took longer than with one.) Without a resource file (a plain `ctest -j N`)
# the claims are ignored and every test counts as one of N.
set(CV_TEST_HALVES_cpu 2)
set(CV_TEST_HALVES_wait 1)

# Only tests carrying one of these labels are built and registered (empty: every test). The
# thread-sanitizer run sets it to the labels it runs, so it builds nothing else.
set(CV_TEST_LABELS "" CACHE STRING "Build and register only the tests with one of these labels (empty: all)")

# Headers nearly every test or library source includes are parsed once per build, not once per
# source: one precompiled header for the test programs and one for the larger libraries.
option(CV_PRECOMPILED_HEADERS "Precompile the headers most sources include" ON)

if(CV_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Tests find the sources (with the test data in tests/data) and the build through these
# variables. They travel through `env` as the test's launcher: the discovery script splits a
# list-valued ENVIRONMENT property into separate properties and loses all but the first.
set(CV_TEST_ENV
    "/usr/bin/env;CV_SOURCE_DIR=${PROJECT_SOURCE_DIR};CV_BINARY_DIR=${PROJECT_BINARY_DIR}")
# A command that needs a display runs on a virtual one of its own.
set(CV_ON_DISPLAY "${PROJECT_SOURCE_DIR}/tests/tools/on-display")

# cv_test_wanted(<out-var> <label>...): whether tests with these labels are built here.
function(cv_test_wanted out)
  set(wanted FALSE)
  if(CV_BUILD_TESTS)
    if(NOT CV_TEST_LABELS)
      set(wanted TRUE)
    endif()
    foreach(l IN LISTS ARGN)
      if(l IN_LIST CV_TEST_LABELS)
        set(wanted TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# _cv_class_properties(<out-var> <class>): the test properties of a class, as a property list.
function(_cv_class_properties out class)
  if(class STREQUAL "alone")
    set(props RUN_SERIAL TRUE)
  elseif(DEFINED CV_TEST_HALVES_${class})
    set(props RESOURCE_GROUPS "cpu:${CV_TEST_HALVES_${class}}")
  else()
    message(FATAL_ERROR "unknown test class '${class}' (cpu, wait or alone)")
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# cv_test_class(<class> <test>...): puts tests registered with add_test in a class. Give every
# such test one: a test without a claim counts as one test of CTest's -j and nothing more, as if
# it only waited.
function(cv_test_class class)
  _cv_class_properties(props ${class})
  set_tests_properties(${ARGN} PROPERTIES ${props} CV_CLASS ${class})
endfunction()

# cv_add_gtest(<target> LABELS <label>... SOURCES <file>... [LIBS <lib>...] [TIMEOUT <s>]
#              [CLASS cpu|wait|alone] [DISPLAY] [LONG])
# One GoogleTest executable whose cases are registered one by one with CTest, each carrying
# the module's labels so `ctest -L <label>` runs a module alone, and the target's class. DISPLAY
# runs each case on a virtual display of its own (a visible browser). LONG: a case runs for a
# minute or more; the program's cases start first (a COST), so the short ones fill in beside
# them rather than leave a core idle at the end.
function(cv_add_gtest target)
  cmake_parse_arguments(A "DISPLAY;LONG" "TIMEOUT;CLASS" "LABELS;SOURCES;LIBS" ${ARGN})
  cv_test_wanted(wanted ${A_LABELS})
  if(NOT wanted)
    return()
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  cv_precompile_test_headers(${target})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_CLASS)
    set(A_CLASS cpu)
  endif()
  _cv_class_properties(class_props ${A_CLASS})
  if(A_LONG)
    list(APPEND class_props COST 100)
  endif()
  set(launcher ${CV_TEST_ENV})
  if(A_DISPLAY)
    set(launcher "${CV_ON_DISPLAY};${CV_TEST_ENV}")
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  # The discovery script flattens list-valued properties (two labels became the label and a
  # property named after the second, and the time limit was lost), so a second label is set
  # once the discovered tests are known.
  list(GET A_LABELS 0 first_label)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${first_label}" TIMEOUT ${A_TIMEOUT} ${class_props} CV_CLASS ${A_CLASS})
  list(LENGTH A_LABELS label_count)
  if(label_count GREATER 1)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake
         "if(${target}_TESTS)\n"
         "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  endif()
endfunction()

# cv_glob_tests(<target> DIR <dir> LABELS <label>... LIBS <lib>... [TIMEOUT <s>] [CLASS <class>]
#               [DISPLAY] [LONG])
# Every *.cpp in <dir> becomes part of one test executable; several developers add test files
# to the same folders, so the folders are read rather than listed.
function(cv_glob_tests target)
  cmake_parse_arguments(A "DISPLAY;LONG" "DIR;TIMEOUT;CLASS" "LABELS;LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(_srcs)
    set(extra "")
    if(A_TIMEOUT)
      list(APPEND extra TIMEOUT ${A_TIMEOUT})
    endif()
    if(A_CLASS)
      list(APPEND extra CLASS ${A_CLASS})
    endif()
    if(A_DISPLAY)
      list(APPEND extra DISPLAY)
    endif()
    if(A_LONG)
      list(APPEND extra LONG)
    endif()
    cv_add_gtest(${target} LABELS ${A_LABELS} SOURCES ${_srcs} LIBS ${A_LIBS} ${extra})
  endif()
endfunction()

# cv_glob_sources(<out-var> DIR <dir>): the module's own *.cpp files (tests excluded).
function(cv_glob_sources out)
  cmake_parse_arguments(A "ALLOW_EMPTY" "DIR" "" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT _srcs AND NOT A_ALLOW_EMPTY)
    set(_srcs ${PROJECT_SOURCE_DIR}/cmake/anchor.cpp)
  endif()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# The precompiled headers. Each is built once, by a small target of its own that links nothing
# of ours (so no library waits on another to be built first), and reused by every target that
# compiles with the same options. GCC refuses a header built with other options (-fPIE for
# programs, -fPIC for libraries), hence one for each kind.
function(_cv_pch_donor name kind)
  if(TARGET ${name})
    return()
  endif()
  if(kind STREQUAL "program")
    add_executable(${name} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/anchor.cpp)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
    target_precompile_headers(${name} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <string>
      <string_view> <thread> <vector>
      "${PROJECT_SOURCE_DIR}/platform/json/json.hpp"
      "${PROJECT_SOURCE_DIR}/platform/json/record.hpp")
  else()
    find_package(spdlog REQUIRED)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/anchor.cpp)
    target_link_libraries(${name} PRIVATE spdlog::spdlog Threads::Threads)
    target_precompile_headers(${name} PRIVATE
      <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string>
      <string_view> <vector>
      "${PROJECT_SOURCE_DIR}/platform/json/json.hpp"
      "${PROJECT_SOURCE_DIR}/platform/json/record.hpp"
      "${PROJECT_SOURCE_DIR}/platform/log/log.hpp"
      "${PROJECT_SOURCE_DIR}/store/records.hpp")
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# cv_precompile_test_headers(<target>): a test program uses the tests' precompiled header.
function(cv_precompile_test_headers target)
  if(CV_PRECOMPILED_HEADERS)
    _cv_pch_donor(cv_pch_tests program)
    target_precompile_headers(${target} REUSE_FROM cv_pch_tests)
  endif()
endfunction()

# cv_precompile_library_headers(<target>): a library of ours that links the log and JSON layers
# uses the libraries' precompiled header.
function(cv_precompile_library_headers target)
  if(CV_PRECOMPILED_HEADERS)
    _cv_pch_donor(cv_pch_libraries library)
    target_precompile_headers(${target} REUSE_FROM cv_pch_libraries)
  endif()
endfunction()
