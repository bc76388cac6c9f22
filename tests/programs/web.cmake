# tcphost --web: its bounds against a hostile caller, and the page in a
# real browser. Both need Node.js; the browser's also Chromium and
# playwright-core (scripts/setup.sh installs them).
if(WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
set(web_test_prefix "")
if(WIN32)
  set(web_test_prefix wine_)
endif()
if(NOT WEB_FRONT)
  foreach(case bounds browser)
    add_test(NAME ${web_test_prefix}tcphost_web_${case}
      COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: tcpnode was built without its web front (see cmake's output)")
    set_tests_properties(${web_test_prefix}tcphost_web_${case} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  endforeach()
  return()
endif()

# Under Wine: tcphost.exe with the same callers, less what needs the
# native build (see web_test.sh).
if(WIN32)
  foreach(case bounds browser)
    add_test(NAME wine_tcphost_web_${case}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/web_test.sh ${case} ${CMAKE_CURRENT_BINARY_DIR}/wine_tcphost_web_${case}
              $<TARGET_FILE:tcphost> - ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(wine_tcphost_web_${case} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 180
                         RESOURCE_LOCK wine_tcphost)
  endforeach()
  return()
endif()

# The engine that draws the board screen, loaded by the node in place of
# the stand-in: the same name as the engine's library, in a folder of its
# own that LD_LIBRARY_PATH puts in front.
set(screen_engine_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/screen_engine)
add_library(screen_bbs SHARED ${CMAKE_CURRENT_LIST_DIR}/screen_bbs.cpp)
target_compile_definitions(screen_bbs PRIVATE BUILDING_BBS)
target_include_directories(screen_bbs PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(screen_bbs PRIVATE comm)
set_target_properties(screen_bbs PROPERTIES OUTPUT_NAME bbs LIBRARY_OUTPUT_DIRECTORY ${screen_engine_dir})

add_test(NAME tcphost_web_bounds
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/web_test.sh bounds ${CMAKE_CURRENT_BINARY_DIR}/tcphost_web_bounds
          $<TARGET_FILE:tcphost> -)
add_test(NAME tcphost_web_browser
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/web_test.sh browser ${CMAKE_CURRENT_BINARY_DIR}/tcphost_web_browser
          $<TARGET_FILE:tcphost> ${screen_engine_dir})
set_tests_properties(tcphost_web_bounds tcphost_web_browser PROPERTIES
  SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 180 LABELS ${COMM_THREADS_LABEL})
