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
