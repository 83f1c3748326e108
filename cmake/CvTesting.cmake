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
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "CV_SOURCE_DIR=${PROJECT_SOURCE_DIR};CV_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared;CV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
