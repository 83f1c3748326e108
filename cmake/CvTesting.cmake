# cv_add_gtest(<target> LABELS <label>... SOURCES <file>... [LIBS <lib>...])
# One GoogleTest executable whose cases are registered one by one with CTest, each carrying
# the module's labels so `ctest -L <label>` runs a module alone.
if(CV_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(cv_add_gtest target)
  if(NOT CV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Tests find the sources (with the test data in tests/data) and the build through these
  # variables. They travel through `env` as the test's launcher: the discovery script splits a
  # list-valued ENVIRONMENT property into separate properties and loses all but the first.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;CV_SOURCE_DIR=${PROJECT_SOURCE_DIR};CV_BINARY_DIR=${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()

# cv_glob_tests(<target> DIR <dir> LABELS <label>... LIBS <lib>...)
# Every *.cpp in <dir> becomes part of one test executable; several developers add test files
# to the same folders, so the folders are read rather than listed.
function(cv_glob_tests target)
  cmake_parse_arguments(A "" "DIR;TIMEOUT" "LABELS;LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(_srcs)
    if(NOT A_TIMEOUT)
      set(A_TIMEOUT 120)
    endif()
    cv_add_gtest(${target} LABELS ${A_LABELS} SOURCES ${_srcs} LIBS ${A_LIBS} TIMEOUT ${A_TIMEOUT})
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    endif()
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
