# cmake --install: comm's public headers, the library (on Windows the DLL
# and its import library), a CMake package giving comm::comm, and comm.pc;
# beside them the programs a sysop runs and their manual pages. Nothing
# else of the tree is installed: no internal headers, no host stand-ins, no
# tests. The programs that run the engine (localcon, tcpnode, pipedoor,
# serialnode) need the host's own libraries, which come with the host.
include(CMakePackageConfigHelpers)

set(COMM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/comm)

install(TARGETS comm EXPORT commTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public headers are installed beside their list, in transport/.

install(EXPORT commTargets NAMESPACE comm:: DESTINATION ${COMM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/commConfig.cmake.in
  ${PROJECT_BINARY_DIR}/commConfig.cmake INSTALL_DESTINATION ${COMM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/commConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/commConfig.cmake ${PROJECT_BINARY_DIR}/commConfigVersion.cmake
  DESTINATION ${COMM_CMAKE_DIR})

# pkg-config: paths relative to the file itself, so the prefix can move.
file(RELATIVE_PATH comm_pc_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(comm_pc_prefix "\${pcfiledir}/${comm_pc_prefix}")
string(REGEX REPLACE "/$" "" comm_pc_prefix "${comm_pc_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/comm.pc.in ${PROJECT_BINARY_DIR}/comm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/comm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs, each with what it starts beside it (tcphost's tcpnode,
# pipehost's pipedoor), finding comm in the prefix's library folder. The
# fuzzing build makes none of them.
if(TARGET tcphost)
  set(COMM_INSTALLED_PROGRAMS tcphost tcpnode pipehost pipedoor localcon)
  if(NOT WIN32)
    foreach(program ${COMM_INSTALLED_PROGRAMS} serialnode)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endforeach()
  endif()
  install(TARGETS ${COMM_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/tcphost.8 ${PROJECT_SOURCE_DIR}/man/serialnode.8
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  install(FILES ${PROJECT_SOURCE_DIR}/man/pipehost.1 ${PROJECT_SOURCE_DIR}/man/localcon.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
