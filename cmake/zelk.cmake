# Warnings for our own code only; library headers come in as system includes.
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports false positives at -O2 and above: mismatched new/delete on
  # Asio coroutine frames and -Wrestrict inside std::string.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-restrict)
  endif()
endfunction()

# One library per folder of src/: every .cpp in the folder belongs to it.
#   zelk_library(db DEPS zelk_util SQLiteCpp)
function(zelk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_library(zelk_${name} STATIC ${sources})
  target_include_directories(zelk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zelk_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zelk_warnings(zelk_${name})
endfunction()

# One test program per folder of tests/: every *_test.cpp in it, plus the
# shared support sources.
#   zelk_test(db DEPS zelk_db)
function(zelk_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} zelk_test_support GTest::gmock_main)
  zelk_warnings(test_${name})
  # Listing a sanitizer build's tests takes a second on a quiet machine, but
  # well over a minute on one busy with other builds: a listing that times out
  # fails the build, so its limit is generous.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 600
    PROPERTIES ENVIRONMENT "ZELK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}/tests")
endfunction()
