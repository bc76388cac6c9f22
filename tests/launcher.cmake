# localcon against recording stand-ins of the host's libraries, and the
# load-time boundary of comm and localcon. These read ELF tables and rely on
# the ELF loader's search order; PE builds get their own.
if(NOT WIN32)
  # Same file names as the host's libraries, in a folder of their own, so
  # LD_LIBRARY_PATH puts them in front of the ones beside localcon.
  set(recording_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/recording)
  foreach(lib bbs tarn_api mailstore)
    add_library(recording_${lib} SHARED recording/${lib}.cpp)
    string(TOUPPER ${lib} upper)
    target_compile_definitions(recording_${lib} PRIVATE BUILDING_${upper})
    target_include_directories(recording_${lib} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(recording_${lib} PROPERTIES OUTPUT_NAME ${lib} LIBRARY_OUTPUT_DIRECTORY ${recording_dir})
  endforeach()
  # comm for TStdio's type, dl for finding who called operator new.
  target_link_libraries(recording_bbs PRIVATE comm ${CMAKE_DL_LIBS})

  add_executable(launcher_test launcher_test.cpp)
  target_link_libraries(launcher_test PRIVATE gtest_main)
  target_compile_definitions(launcher_test PRIVATE
    LOCALCON_PROGRAM="$<TARGET_FILE:localcon>"
    COMM_LIBRARY="$<TARGET_FILE:comm>"
    RECORDING_DIR="${recording_dir}")
  add_dependencies(launcher_test localcon recording_bbs recording_tarn_api recording_mailstore)
  gtest_discover_tests(launcher_test DISCOVERY_MODE PRE_TEST)

  add_executable(exports_test exports_test.cpp)
  target_link_libraries(exports_test PRIVATE gtest_main)
  target_compile_definitions(exports_test PRIVATE
    READELF="${CMAKE_READELF}"
    COMM_LIBRARY="$<TARGET_FILE:comm>"
    LOCALCON_PROGRAM="$<TARGET_FILE:localcon>")
  add_dependencies(exports_test comm localcon)
  gtest_discover_tests(exports_test DISCOVERY_MODE PRE_TEST)
endif()
