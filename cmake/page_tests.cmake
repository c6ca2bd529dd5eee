# The page's tests: its unit tests (Vitest) and the browser test of the
# shell, which runs the built program with the chat client stand-in in
# Debian's Chromium. The page itself is built with zelk (src/CMakeLists.txt).

# Writes settings into a fresh store before the program starts, so that the
# browser test can point it at the stand-in and away from the network.
add_executable(zelk_seed_settings ${PROJECT_SOURCE_DIR}/tests/page/seed_settings.cpp)
target_link_libraries(zelk_seed_settings PRIVATE zelk_db)
zelk_warnings(zelk_seed_settings)

find_program(ZELK_NODE node REQUIRED)

add_test(NAME page_unit COMMAND ${ZELK_NPM} test --silent WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)

# A browser test: one script of ui/e2e/ run by node against the built
# program and the stand-ins. No browser installed: reported as skipped, not
# passed. The browser tests hold one lock, so that a parallel ctest never
# runs two browsers (with a program and two stand-ins each) side by side.
function(zelk_page_browser_test name script timeout)
  add_test(NAME ${name} COMMAND ${ZELK_NODE} ${PROJECT_SOURCE_DIR}/ui/e2e/${script}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${timeout}
    SKIP_RETURN_CODE 77
    RESOURCE_LOCK zelk_browser
    ENVIRONMENT "ZELK_BINARY=$<TARGET_FILE:zelk>;ZELK_SEED_SETTINGS=$<TARGET_FILE:zelk_seed_settings>;KESP_DIR=${PROJECT_SOURCE_DIR}/resources/kesp;LOTTERY_SIM=${PROJECT_SOURCE_DIR}/tools/lottery-sim/server.js;ZELK_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots")
endfunction()

# The frame and the shell: fallbacks, refreshes, connecting and the QR login,
# the run log.
zelk_page_browser_test(page_browser shell.browser.mjs 1200)
# The players grid, the score records, the agent dialog and the bill page,
# with a round bet through the chat stand-in and drawn by the lottery stand-in.
zelk_page_browser_test(page_scores_browser scores.browser.mjs 1200)
# The overview, groups, message log, settings and game workbench screens,
# with a round bet through the chat stand-in and drawn by the lottery stand-in.
zelk_page_browser_test(page_screens_browser screens.browser.mjs 1200)
# What the operator is told at 1280×800: nothing overlaps, the lead shown is
# the lead used, a logout and a failing lottery site are said.
zelk_page_browser_test(page_operator_browser operator.browser.mjs 1200)
# What the page tells of settled rounds, a refused settings save and a refused
# start secret, with rounds bet through the chat stand-in and drawn by the
# lottery stand-in.
zelk_page_browser_test(page_draw_browser draw.browser.mjs 1200)
# A start pressed before the room's configuration has loaded, many tabs of
# the page on one event stream, and a chat client that leaves the bot's
# sends unanswered, told on the overview and the workbench.
zelk_page_browser_test(page_tabs_browser tabs.browser.mjs 1200)
