# localcon against recording stand-ins of the host's libraries, on every
# platform; and the load-time boundary of comm and localcon, which reads ELF
# tables (PE builds check theirs in windows.cmake).

# Same file names as the host's libraries, in a folder of their own: on ELF
# platforms LD_LIBRARY_PATH puts them in front of the ones beside localcon;
# on Windows the test copies them beside a copy of localcon.exe. Their
# import libraries get a folder of their own too, as they share the names
# of the real ones'.
set(recording_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/recording)
foreach(lib bbs tarn_api mailstore)
  add_library(recording_${lib} SHARED recording/${lib}.cpp)
  string(TOUPPER ${lib} upper)
  target_compile_definitions(recording_${lib} PRIVATE BUILDING_${upper})
  target_include_directories(recording_${lib} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(recording_${lib} PROPERTIES OUTPUT_NAME ${lib}
                        LIBRARY_OUTPUT_DIRECTORY ${recording_dir}
                        RUNTIME_OUTPUT_DIRECTORY ${recording_dir}
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/recording)
endforeach()
# comm for TStdio's type. Allocation failure can be injected only where a
# library can replace the program's operator new (ELF, with dl to find who
# called it); elsewhere the recording bbs says that it cannot.
target_link_libraries(recording_bbs PRIVATE comm)
if(WIN32)
  target_sources(recording_bbs PRIVATE recording/fail_new_pe.cpp)
else()
  target_sources(recording_bbs PRIVATE recording/fail_new_elf.cpp)
  target_link_libraries(recording_bbs PRIVATE ${CMAKE_DL_LIBS})
endif()

# Under Wine the test sees the build tree through the drive Wine maps to the
# Unix root.
set(launcher_test_drive "")
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine-run\\.sh")
  set(launcher_test_drive "Z:")
endif()

add_executable(launcher_test launcher_test.cpp)
target_link_libraries(launcher_test PRIVATE localcon_arguments comm_test_support gtest_main)
target_compile_definitions(launcher_test PRIVATE
  LOCALCON_PROGRAM="${launcher_test_drive}$<TARGET_FILE:localcon>"
  COMM_LIBRARY="${launcher_test_drive}$<TARGET_FILE:comm>"
  RECORDING_DIR="${launcher_test_drive}${recording_dir}")
add_dependencies(launcher_test localcon comm recording_bbs recording_tarn_api recording_mailstore)
gtest_discover_tests(launcher_test DISCOVERY_MODE PRE_TEST)

if(NOT WIN32)
  add_executable(exports_test exports_test.cpp)
  target_link_libraries(exports_test PRIVATE gtest_main)
  target_compile_definitions(exports_test PRIVATE
    READELF="${CMAKE_READELF}"
    COMM_EXPORTS_LIST="${CMAKE_CURRENT_SOURCE_DIR}/comm_exports.txt"
    COMM_LIBRARY="$<TARGET_FILE:comm>"
    LOCALCON_PROGRAM="$<TARGET_FILE:localcon>")
  add_dependencies(exports_test comm localcon)
  gtest_discover_tests(exports_test DISCOVERY_MODE PRE_TEST)
endif()
