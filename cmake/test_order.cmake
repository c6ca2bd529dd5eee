# Read by ctest after the test programs' lists (tests/CMakeLists.txt). A build
# that has never run its tests has no times of an earlier run, and ctest would
# start them in the order they were added: the longest, which run the rounds
# against the stand-ins through many turns or start the program again and
# again, would come last and leave one core working alone at the end. They
# start first instead, and the short ones fill the cores beside them. Once a
# run has measured every test, ctest orders by those times.
get_cmake_property(zelk_variables VARIABLES)
list(FILTER zelk_variables INCLUDE REGEX "^test_[a-z_]+_TESTS$")
foreach(zelk_list IN LISTS zelk_variables)
  foreach(zelk_test IN LISTS ${zelk_list})
    if(zelk_test MATCHES "E2e|Restart|SiteClock")
      set_tests_properties("${zelk_test}" PROPERTIES COST 100)
    endif()
  endforeach()
endforeach()
