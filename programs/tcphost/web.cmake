# tcpnode's web front (--web): HTTP and WebSocket through Boost.Beast, from
# Debian's Boost (header-only), and the terminal page with xterm.js and its
# fit add-on from npm (programs/tcphost/web/package.json, installed by
# `npm ci` there; scripts/setup.sh does it). Without either, tcpnode is
# built without the front and says so to a web caller's connection.
find_package(Boost 1.70 QUIET)
# A cross build for Windows finds no Boost of its own: Beast and Asio are
# headers only and pick the platform by the compiler's macros, so the
# build machine's (Debian's) serve, from a folder that holds them alone
# rather than the whole of /usr/include.
if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT Boost_FOUND AND EXISTS /usr/include/boost/beast.hpp)
  set(Boost_INCLUDE_DIRS ${CMAKE_BINARY_DIR}/boost_headers)
  file(MAKE_DIRECTORY ${Boost_INCLUDE_DIRS})
  file(CREATE_LINK /usr/include/boost ${Boost_INCLUDE_DIRS}/boost SYMBOLIC)
  set(Boost_FOUND TRUE)
endif()
set(WEB_PAGE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/web)
set(WEB_NPM ${WEB_PAGE_SOURCE}/node_modules)
set(WEB_PAGE_FILES ${WEB_PAGE_SOURCE}/index.html ${WEB_PAGE_SOURCE}/terminal.js
                   ${WEB_NPM}/@xterm/xterm/lib/xterm.js ${WEB_NPM}/@xterm/xterm/css/xterm.css
                   ${WEB_NPM}/@xterm/addon-fit/lib/addon-fit.js)
set(WEB_FRONT ON)
if(NOT Boost_FOUND OR NOT EXISTS ${Boost_INCLUDE_DIRS}/boost/beast.hpp)
  set(WEB_FRONT OFF)
  message(STATUS "tcpnode: no Boost.Beast (Debian's libboost-dev): built without its web front (--web)")
elseif(NOT EXISTS ${WEB_NPM}/@xterm/xterm/lib/xterm.js OR NOT EXISTS ${WEB_NPM}/@xterm/addon-fit/lib/addon-fit.js)
  set(WEB_FRONT OFF)
  message(STATUS "tcpnode: no xterm.js (npm ci in programs/tcphost/web, or scripts/setup.sh): "
                 "built without its web front (--web)")
endif()
set(WEB_FRONT ${WEB_FRONT} PARENT_SCOPE)
if(WEB_FRONT)
  set(WEB_FRONT_BUILT true)
else()
  set(WEB_FRONT_BUILT false)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/web_built.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/web_built.cpp @ONLY)
target_sources(tcphost PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/web_built.cpp)
target_sources(tcpnode PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/web_built.cpp)

# The front's platform steps, which need no Boost.
target_sources(tcpnode PRIVATE ${CMAKE_CURRENT_LIST_DIR}/web_pair_${COMM_PLATFORM}.cpp)
if(NOT WEB_FRONT)
  target_sources(tcpnode PRIVATE ${CMAKE_CURRENT_LIST_DIR}/web_front_none.cpp)
  return()
endif()

# The page's files, from the program's folder: the same relative path in
# the build tree and in an installed one.
set(WEB_PAGE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/tcphost/web)
file(RELATIVE_PATH WEB_FOLDER_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${WEB_PAGE_INSTALL_DIR})
foreach(f ${WEB_PAGE_FILES})
  get_filename_component(name ${f} NAME)
  configure_file(${f} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${WEB_FOLDER_FROM_PROGRAM}/${name} COPYONLY)
endforeach()
install(FILES ${WEB_PAGE_FILES} DESTINATION ${WEB_PAGE_INSTALL_DIR})
# For the install test: the files as the prefix holds them.
set(installed "")
foreach(f ${WEB_PAGE_FILES})
  get_filename_component(name ${f} NAME)
  string(APPEND installed "${WEB_PAGE_INSTALL_DIR}/${name} ")
endforeach()
set(WEB_PAGE_INSTALLED "${installed}" PARENT_SCOPE)

find_package(Threads REQUIRED)
target_sources(tcpnode PRIVATE ${CMAKE_CURRENT_LIST_DIR}/web_front.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/web_front.cpp PROPERTIES
  COMPILE_DEFINITIONS "WEB_FOLDER_FROM_PROGRAM=\"${WEB_FOLDER_FROM_PROGRAM}\"")
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  # Asio's atomic_thread_fence, inside Boost's headers: GCC says, once per
  # use, that ThreadSanitizer does not model fences.
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/web_front.cpp APPEND PROPERTY COMPILE_OPTIONS -Wno-tsan)
endif()
if(WIN32)
  # Asio's Windows sockets want Windows 7's interface at least.
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/web_front.cpp APPEND PROPERTY COMPILE_DEFINITIONS _WIN32_WINNT=0x0601)
endif()
target_include_directories(tcpnode SYSTEM PRIVATE ${Boost_INCLUDE_DIRS})
target_link_libraries(tcpnode PRIVATE Threads::Threads)
if(WIN32)
  target_link_libraries(tcpnode PRIVATE ws2_32 mswsock)
endif()
