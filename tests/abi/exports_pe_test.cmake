# The load-time boundary of the Windows build, read from the PE tables with
# the cross objdump: what comm.dll exports (exactly its classes' member
# functions and the tables a class derived in another module needs) and what
# localcon.exe binds at load time.
#
#   cmake -DCHECK=comm_exports|localcon_imports -DOBJDUMP=... -DCXXFILT=...
#         -DEXPORTS_LIST=comm_exports.txt
#         -DCOMM=comm.dll -DLOCALCON=localcon.exe -DMODULES=a.dll;b.dll...
#         -P exports_pe_test.cmake
cmake_minimum_required(VERSION 3.20)

# The exported member functions, as demangled, from the list both export
# tests read (EXPORTS_LIST), and the classes they name.
file(STRINGS "${EXPORTS_LIST}" comm_export_lines)
set(comm_exported_functions)
set(comm_classes)
foreach(line ${comm_export_lines})
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  list(APPEND comm_exported_functions "${line}")
  string(REGEX REPLACE "::.*" "" class "${line}")
  list(APPEND comm_classes "${class}")
endforeach()
list(REMOVE_DUPLICATES comm_classes)
list(LENGTH comm_exported_functions comm_export_count)
if(NOT comm_export_count EQUAL 66)
  message(FATAL_ERROR "${EXPORTS_LIST} lists ${comm_export_count} member functions, not the 66")
endif()

# What localcon binds by name, as DLL|demangled name: the transport it
# creates, and the classes it binds without calling them.
set(localcon_bindings
  "comm.dll|TCom::TCom()"
  "comm.dll|TStdio::TStdio()"
  "mailstore.dll|TMessageBase::TMessageBase()"
  "tarn_api.dll|TCollection::TCollection()"
  "tarn_api.dll|TCollection::~TCollection()")
set(localcon_libraries comm.dll bbs.dll tarn_api.dll mailstore.dll)
# Virtual operations the launcher reaches through the dispatch tables only.
set(localcon_virtual_only
  "tarn_api.dll|TLog::Open(char const*)"
  "tarn_api.dll|TLog::Write(char const*, ...)"
  "tarn_api.dll|TLog::Close()"
  "tarn_api.dll|TLog::~TLog()"
  "comm.dll|TStdio::~TStdio()")

# The compiler's runtime is linked into each module; none may need it as a
# DLL, or a copied bin folder would not start.
set(runtime_dlls libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_sjlj-1.dll libwinpthread-1.dll)

# Without the cross tools the tables cannot be read: say so, and let CTest
# count the test as skipped, not passed.
foreach(v OBJDUMP CXXFILT)
  if(NOT ${v} OR NOT EXISTS "${${v}}")
    message("SKIPPED: no ${v} found when the build was configured")
    return()
  endif()
endforeach()

function(objdump_private file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed: ${err}")
  endif()
  # Every module is 32-bit: PE32 for the i386, never PE32+.
  if(NOT dump MATCHES "file format pei-i386" OR NOT dump MATCHES "Magic[ \t]+010b")
    message(SEND_ERROR "${file} is not a PE32 (32-bit) module")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# -n: MinGW's c++filt would otherwise strip the leading underscore that
# i686 symbol names carry in objects but not in the export table.
function(demangle out)
  execute_process(COMMAND ${CXXFILT} -n ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
  string(STRIP "${text}" text)
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Lines of `text` after the line `header` up to the first empty line.
function(section text header out)
  string(FIND "${text}" "${header}\n" at)
  if(at EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${header}\n" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n\n" stop)
  string(SUBSTRING "${rest}" 0 ${stop} rest)
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

function(report what expected actual)
  set(missing ${expected})
  set(extra ${actual})
  if(actual)
    list(REMOVE_ITEM missing ${actual})
  endif()
  if(expected)
    list(REMOVE_ITEM extra ${expected})
  endif()
  if(missing OR extra)
    list(JOIN missing "\n    " m)
    list(JOIN extra "\n    " e)
    message(SEND_ERROR "${what}:\n  missing:\n    ${m}\n  unexpected:\n    ${e}")
  endif()
endfunction()

# For the checks that want a list to be empty: `items` are the offenders.
function(expect_none what items)
  if(items)
    list(JOIN items "\n    " i)
    message(SEND_ERROR "${what}:\n    ${i}")
  endif()
endfunction()

function(check_no_runtime_dlls file dump)
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  foreach(n ${names})
    string(REPLACE "DLL Name: " "" n "${n}")
    string(TOLOWER "${n}" n)
    if(n IN_LIST runtime_dlls)
      message(SEND_ERROR "${file} needs the compiler's runtime DLL ${n} at load time")
    endif()
  endforeach()
endfunction()

if(CHECK STREQUAL "comm_exports")
  objdump_private(${COMM} dump)
  section("${dump}" "[Ordinal/Name Pointer] Table" table)
  # "\t[  12] _ZN6TStdio7CarrierEv" -> "_ZN6TStdio7CarrierEv"
  string(REGEX MATCHALL "\\] [^\n]+" entries "${table}")
  string(REPLACE "] " "" mangled "${entries}")
  if(NOT mangled)
    message(FATAL_ERROR "no export table found in ${COMM}")
  endif()
  demangle(names ${mangled})

  set(functions)
  set(data)
  set(other)
  foreach(n ${names})
    if(n MATCHES "^(vtable|typeinfo|typeinfo name) for ")
      list(APPEND data "${n}")
    elseif(n MATCHES "::.*\\(")
      # Variants of one constructor or destructor demangle alike.
      list(APPEND functions "${n}")
    else()
      list(APPEND other "${n}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES functions)

  set(expected_functions ${comm_exported_functions})
  set(allowed_data)
  set(needed_data)
  foreach(c ${comm_classes})
    list(APPEND allowed_data "vtable for ${c}" "typeinfo for ${c}" "typeinfo name for ${c}")
    # A class derived in another module names its base's typeinfo.
    list(APPEND needed_data "typeinfo for ${c}")
  endforeach()

  report("comm.dll exported member functions" "${expected_functions}" "${functions}")
  set(unexpected_data ${data})
  list(REMOVE_ITEM unexpected_data ${allowed_data})
  expect_none("comm.dll exports data beyond the classes' tables" "${unexpected_data}")
  set(missing_data ${needed_data})
  if(data)
    list(REMOVE_ITEM missing_data ${data})
  endif()
  expect_none("comm.dll does not export tables a class derived elsewhere needs" "${missing_data}")
  expect_none("comm.dll exports other names (free functions, data)" "${other}")
  check_no_runtime_dlls(${COMM} "${dump}")
  list(LENGTH functions n)
  message(STATUS "comm.dll exports ${n} member functions; data: ${data}")

elseif(CHECK STREQUAL "localcon_imports")
  objdump_private(${LOCALCON} dump)
  # One chunk per imported DLL: "DLL Name: x.dll" and its member lines.
  string(REGEX MATCHALL "DLL Name: [^\n]+\n[^\n]*\n([ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[^\n]+\n)*" chunks "${dump}")
  set(dlls)
  set(bindings)
  foreach(chunk ${chunks})
    string(REGEX MATCH "DLL Name: ([^\n]+)" _ "${chunk}")
    set(dll "${CMAKE_MATCH_1}")
    list(APPEND dlls "${dll}")
    if(dll IN_LIST localcon_libraries)
      string(REGEX MATCHALL "[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[^\n]+" rows "${chunk}")
      set(mangled)
      foreach(r ${rows})
        string(REGEX REPLACE "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+" "" r "${r}")
        list(APPEND mangled "${r}")
      endforeach()
      if(mangled)
        demangle(names ${mangled})
        foreach(n ${names})
          list(APPEND bindings "${dll}|${n}")
        endforeach()
      endif()
    endif()
  endforeach()

  set(ours ${dlls})
  list(FILTER ours INCLUDE REGEX "^(comm|bbs|tarn_api|mailstore)\\.dll$")
  report("localcon.exe's project DLLs bound at load time" "${localcon_libraries}" "${ours}")
  set(missing ${localcon_bindings})
  if(bindings)
    list(REMOVE_ITEM missing ${bindings})
  endif()
  expect_none("localcon.exe does not bind by name" "${missing}")
  set(bound_directly)
  foreach(v ${localcon_virtual_only})
    if(v IN_LIST bindings)
      list(APPEND bound_directly "${v}")
    endif()
  endforeach()
  expect_none("localcon.exe binds virtual operations by name" "${bound_directly}")
  check_no_runtime_dlls(${LOCALCON} "${dump}")
  foreach(m ${MODULES})
    objdump_private(${m} d)
    check_no_runtime_dlls(${m} "${d}")
  endforeach()
  message(STATUS "localcon.exe binds: ${dlls}")

else()
  message(FATAL_ERROR "unknown CHECK ${CHECK}")
endif()
