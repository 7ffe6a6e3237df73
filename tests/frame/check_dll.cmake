# Checks the product DLL as the host and Windows see it: exactly one export, the undecorated
# REALPluginMain; imports from KERNEL32.dll and msvcrt.dll only; and from KERNEL32 only the calls
# of the one list (platform/win32_calls.def) and what the static runtime imports by itself,
# which is what BASELINE, a DLL built with the same settings and no code of ours, imports.
# Every breach is named; with EXPECTED (regular expressions separated by "|"), the check's own
# test: it passes only when the DLL breaks the rules and every one of them is named.
# cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DCXX=<i686-w64-mingw32-g++> -DCALLS=<the list>
#       -DBASELINE=<baseline DLL> -DDLL=<QVKFiles.dll> [-DEXPECTED=<re|re|...>] -P check_dll.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/pe_checks.cmake)

run(dump ${OBJDUMP} -p ${DLL})

# ---- Exports ----------------------------------------------------------------------------------
string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(\t[^\n]*\n)*" addresses "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] \\+base" address_rows "${addresses}")
list(LENGTH address_rows address_count)
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]*\n)*" names "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" name_rows "${names}")
list(LENGTH name_rows name_count)
list(TRANSFORM name_rows REPLACE "\t\\[ *[0-9]+\\] " "")
if(NOT address_count EQUAL 1 OR NOT name_count EQUAL 1)
  list(JOIN name_rows ", " names)
  problem("exports ${address_count} addresses and ${name_count} names (${names}), not one")
endif()
foreach(export_name IN LISTS name_rows)
  if(NOT export_name STREQUAL "REALPluginMain")
    problem("exports ${export_name}, which is not REALPluginMain")
  endif()
endforeach()

# ---- Imports ----------------------------------------------------------------------------------
# The names of the list, by the preprocessor, as every other list is made from it.
execute_process(COMMAND ${CXX} -E -P -x c++ "-DQVK_WIN32_CALL(name,...)=QVK_NAME(name)" ${CALLS}
                OUTPUT_VARIABLE expanded RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the list ${CALLS}: ${status}")
endif()
string(REGEX MATCHALL "QVK_NAME\\([A-Za-z0-9_]+\\)" calls "${expanded}")
list(TRANSFORM calls REPLACE "QVK_NAME\\(([A-Za-z0-9_]+)\\)" "KERNEL32.dll:\\1")
if(NOT calls)
  message(FATAL_ERROR "no call found in ${CALLS}")
endif()

run(baseline_dump ${OBJDUMP} -p ${BASELINE})
imports_of("${baseline_dump}" runtime)

imports_of("${dump}" imports)
if(NOT imports)
  message(FATAL_ERROR "no import table found")
endif()
set(from_runtime "")
foreach(item IN LISTS imports)
  string(REGEX REPLACE ":.*" "" dll "${item}")
  string(REGEX REPLACE "^[^:]*:" "" function "${item}")
  if(NOT dll STREQUAL "KERNEL32.dll" AND NOT dll STREQUAL "msvcrt.dll")
    problem("imports ${function} from ${dll}: only KERNEL32.dll and msvcrt.dll are allowed")
  elseif(dll STREQUAL "KERNEL32.dll" AND NOT item IN_LIST calls)
    if(item IN_LIST runtime)
      list(APPEND from_runtime ${function})
    else()
      problem("imports ${function} from KERNEL32.dll: neither a call of the list nor an import \
of the static runtime")
    endif()
  endif()
endforeach()

finish_problems(${DLL} "")
list(JOIN from_runtime ", " from_runtime)
message(STATUS "one export, REALPluginMain; KERNEL32 imports beside the list, all of the "
               "runtime: ${from_runtime}")
