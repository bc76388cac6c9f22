# Tests of the Windows build under Wine, and the dispatch-order test, which
# runs on every platform.

if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine-run\\.sh")
  # Wine's first start in a new prefix takes far longer than a test may;
  # make the prefix part of the build so that tests start warm.
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 wine_prefix)
  add_custom_command(OUTPUT ${wine_prefix}/.initialised
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init
    COMMENT "Creating the Wine prefix for the tests")
  add_custom_target(wine_prefix ALL DEPENDS ${wine_prefix}/.initialised)
endif()

# The PE tables, read on the build host with the cross tools.
if(WIN32)
  find_program(MINGW_CXXFILT NAMES ${MINGW_TRIPLE}-c++filt i686-w64-mingw32-c++filt c++filt)
  find_program(MINGW_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump)
  foreach(check comm_exports localcon_imports)
    add_test(NAME pe_${check}
      COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DOBJDUMP=${MINGW_OBJDUMP} -DCXXFILT=${MINGW_CXXFILT}
              -DEXPORTS_LIST=${CMAKE_CURRENT_SOURCE_DIR}/comm_exports.txt
              -DCOMM=$<TARGET_FILE:comm> -DLOCALCON=$<TARGET_FILE:localcon>
              "-DMODULES=$<TARGET_FILE:comm>;$<TARGET_FILE:bbs>;$<TARGET_FILE:tarn_api>;$<TARGET_FILE:mailstore>"
              -P ${CMAKE_CURRENT_SOURCE_DIR}/exports_pe_test.cmake)
    set_tests_properties(pe_${check} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  endforeach()
endif()

# The test programs themselves under Windows: no thread of GoogleTest's own.
if(WIN32)
  add_executable(harness_test harness_test.cpp)
  target_link_libraries(harness_test PRIVATE gtest_main)
  gtest_discover_tests(harness_test DISCOVERY_MODE PRE_TEST)
endif()

# The dispatch order, from a module built apart from comm as the engine is:
# it links the shared comm, never the transports' sources.
add_executable(dispatch_test dispatch_test.cpp)
target_link_libraries(dispatch_test PRIVATE comm gtest_main)
gtest_discover_tests(dispatch_test DISCOVERY_MODE PRE_TEST)

# The console transport on Wine's console in a terminal (tmux), and the
# standard output's line feeds. See wine_console_test.sh for how Wine feeds
# the console from a terminal.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_executable(wine_console_child wine_console_child.cpp)
  target_link_libraries(wine_console_child PRIVATE comm)
  foreach(mode keys stdout)
    add_test(NAME wine_console_${mode}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_console_test.sh ${mode}
              ${CMAKE_CURRENT_BINARY_DIR}/wine_console_${mode} $<TARGET_FILE:wine_console_child>
              ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(wine_console_${mode} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  endforeach()

  # The serial line on a COM port that Wine opens through a link to a
  # pseudo-terminal; see wine_serial_test.sh.
  add_executable(wine_serial_child wine_serial_child.cpp)
  target_link_libraries(wine_serial_child PRIVATE comm)
  foreach(mode echo settings missing twice)
    add_test(NAME wine_serial_${mode}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_serial_test.sh ${mode}
              ${CMAKE_CURRENT_BINARY_DIR}/wine_serial_${mode} $<TARGET_FILE:wine_serial_child>
              ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(wine_serial_${mode} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 120)
  endforeach()

  # serialnode.exe on a COM port linked to a socat pty: on a direct line
  # with the test as the terminal, and answering the (native) modem
  # emulator's calls; see serialnode_test.sh.
  # The emulator is a program of the build host, next to the pty.
  set(serialnode_cases direct)
  set(native_emulator none)
  find_program(NATIVE_CXX NAMES g++ c++)
  if(NATIVE_CXX)
    set(native_emulator ${CMAKE_CURRENT_BINARY_DIR}/modem_emulator)
    add_custom_command(OUTPUT ${native_emulator}
      COMMAND ${NATIVE_CXX} -std=c++20 -O1 -o ${native_emulator} ${CMAKE_CURRENT_SOURCE_DIR}/modem_emulator.cpp
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/modem_emulator.cpp
      COMMENT "Building the modem emulator for the build host")
    add_custom_target(native_modem_emulator ALL DEPENDS ${native_emulator})
    list(APPEND serialnode_cases ata)
  endif()
  foreach(case ${serialnode_cases})
    add_test(NAME wine_serialnode_${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/serialnode_test.sh ${case} ${CMAKE_CURRENT_BINARY_DIR}/wine_serialnode_${case}
              $<TARGET_FILE:serialnode> ${native_emulator} ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(wine_serialnode_${case} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 120)
  endforeach()

  # localcon.exe against the project's DLLs in a folder of its own.
  add_test(NAME wine_localcon
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_localcon_test.sh ${CMAKE_CURRENT_BINARY_DIR}/wine_localcon
            $<TARGET_FILE_DIR:localcon> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine_localcon PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")

  # tcphost.exe with socat callers, as natively; the host's handles are
  # counted from outside by wine_handle_count.
  add_executable(wine_handle_count wine_handle_count.cpp)
  add_test(NAME wine_tcphost_callers
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tcphost_test.sh ${CMAKE_CURRENT_BINARY_DIR}/wine_tcphost
            $<TARGET_FILE:tcphost> $<TARGET_FILE:wine_handle_count> ${CMAKE_CROSSCOMPILING_EMULATOR})
  # The handle count finds the host as the one tcphost.exe of the prefix: no
  # other test may run one meanwhile.
  set_tests_properties(wine_tcphost_callers PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 120
                       RESOURCE_LOCK wine_tcphost)
  # ... with a real telnet client in tmux, and byte by byte: telnet's
  # commands, a door's 255, the busy message.
  add_test(NAME wine_tcphost_telnet
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tcphost_telnet_test.sh ${CMAKE_CURRENT_BINARY_DIR}/wine_tcphost_telnet
            $<TARGET_FILE:tcphost> $<TARGET_FILE:byte_door> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine_tcphost_telnet PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 120
                       RESOURCE_LOCK wine_tcphost)
endif()
