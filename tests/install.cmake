# cmake --install, and a program from outside the tree built against the
# installed prefix through find_package and through pkg-config, then run
# (under Wine for the Windows build): it moves bytes over a pipe pair. The consumer gets this build's
# compiler and flags, so that a sanitizer build's library links.
set(install_test_env
    "CONSUMER_CXX=${CMAKE_CXX_COMPILER}"
    "CONSUMER_CXXFLAGS=${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO}"
    "CONSUMER_LDFLAGS=${CMAKE_EXE_LINKER_FLAGS}")
if(WIN32)
  list(APPEND install_test_env "CONSUMER_TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}")
endif()
add_test(NAME install_and_consume
  COMMAND ${CMAKE_COMMAND} -E env ${install_test_env}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/install_test ${CMAKE_CURRENT_SOURCE_DIR}/consumer
          ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(install_and_consume PROPERTIES TIMEOUT 300)
