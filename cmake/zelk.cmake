# Warnings for our own code only; library headers come in as system includes.
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports false positives at -O2 and above: mismatched new/delete on
  # Asio coroutine frames and -Wrestrict inside std::string.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-restrict)
    # In a unity build every source is included by a generated file, so GCC takes the types a source keeps in its own
    # anonymous namespace for a header's and warns of them.
    if(CMAKE_UNITY_BUILD)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# The test builds are unity builds (CMAKE_UNITY_BUILD, scripts/build test): the folder's sources are compiled a few at
# a time in one file, so that Asio, Beast, GoogleTest and the JSON library are parsed and their templates compiled
# once for several sources, not once for each. These sources keep names of their own (in an anonymous namespace) that
# a neighbour in the same batch keeps as well, or use a name a neighbour brings in: each is compiled on its own. So is
# the program's run(), whose window and page come from libraries that only the program links: in a batch with the
# sources the tests use, it would be linked into every test program that uses them.
set(ZELK_UNITY_ALONE
  src/lib/run.cpp
  src/util/secrets.cpp
  src/db/score_records.cpp
  src/db/bill.cpp
  src/result_image/bet_list.cpp
  src/result_image/round_bill_image.cpp
  tests/util/time_test.cpp
  tests/db/bet_records_test.cpp
  tests/db/players_test.cpp
  tests/db/rounds_test.cpp
  tests/db/score_records_test.cpp
  tests/db/score_transfer_test.cpp
  tests/db/roles_test.cpp
  tests/lib/result_records_test.cpp
  tests/lib/run_test.cpp
  tests/lib/program_e2e_test.cpp
  tests/platform/page_server_test.cpp
  tests/handler/lost_send_e2e_test.cpp
  tests/handler/round_tick_e2e_test.cpp
  tests/handler/rounds/told_marks_e2e_test.cpp
  tests/lottery/issue_trust_test.cpp
  tests/result_image/bill_text_test.cpp
)
function(zelk_unity_alone sources)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST ZELK_UNITY_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One library per folder of src/: every .cpp in the folder belongs to it.
#   zelk_library(db DEPS zelk_util SQLiteCpp)
function(zelk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  zelk_unity_alone("${sources}")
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
  zelk_unity_alone("${sources}")
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} zelk_test_support GTest::gmock_main)
  zelk_warnings(test_${name})
  # Listing a sanitizer build's tests takes a second on a quiet machine, but
  # well over a minute on one busy with other builds: a listing that times out
  # fails the build, so its limit is generous.
  # Labelled with the folder, so that a run can pick programs (scripts/test's ThreadSanitizer part).
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 600
    PROPERTIES ENVIRONMENT "ZELK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}/tests" LABELS ${name})
endfunction()
