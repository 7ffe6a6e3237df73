# Checks the product DLL as the host and Windows see it: exactly one export, the undecorated
# REALPluginMain; imports from KERNEL32.dll and msvcrt.dll only; and from KERNEL32 only the calls
# of the one list (platform/win32_calls.def) and what the static runtime imports by itself,
# which is what BASELINE, a DLL built with the same settings and no code of ours, imports.
# cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DCXX=<i686-w64-mingw32-g++> -DCALLS=<the list>
#       -DBASELINE=<baseline DLL> -DDLL=<QVKFiles.dll> -P check_dll.cmake
cmake_minimum_required(VERSION 3.25)

function(dump_of dll out)
  execute_process(COMMAND ${OBJDUMP} -p ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${dll} failed: ${status}")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# The imports of a dump as "DLL:function" items; a function imported by ordinal is "DLL:#n".
function(imports_of dump out)
  string(REGEX MATCH "The Import Tables[^\n]*\n.*" tables "${dump}")
  string(REGEX REPLACE "\nThe Export Tables.*" "" tables "${tables}")
  string(REPLACE ";" "," tables "${tables}")
  string(REPLACE "\n" ";" lines "${tables}")
  set(dll "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\tDLL Name: (.+)$")
      set(dll "${CMAKE_MATCH_1}")
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([^ ]+)$")
      list(APPEND items "${dll}:${CMAKE_MATCH_1}")
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +<?([0-9]+)>? *$")
      list(APPEND items "${dll}:#${CMAKE_MATCH_1}")
    elseif(line STREQUAL "")
      set(dll "")
    endif()
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

dump_of(${DLL} dump)

# ---- Exports ----------------------------------------------------------------------------------
string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(\t[^\n]*\n)*" addresses "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] \\+base" address_rows "${addresses}")
list(LENGTH address_rows address_count)
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]*\n)*" names "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" name_rows "${names}")
list(LENGTH name_rows name_count)
if(NOT address_count EQUAL 1 OR NOT name_count EQUAL 1)
  message(FATAL_ERROR "expected exactly one export, found ${address_count} addresses and "
                      "${name_count} names: ${name_rows}")
endif()
string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" export_name "${name_rows}")
if(NOT export_name STREQUAL "REALPluginMain")
  message(FATAL_ERROR "the one export is '${export_name}', not REALPluginMain")
endif()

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

dump_of(${BASELINE} baseline_dump)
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
    message(FATAL_ERROR "imports ${function} from ${dll}: only KERNEL32.dll and msvcrt.dll are "
                        "allowed")
  endif()
  if(dll STREQUAL "KERNEL32.dll" AND NOT item IN_LIST calls)
    if(NOT item IN_LIST runtime)
      message(FATAL_ERROR "imports ${function} from KERNEL32.dll: neither a call of ${CALLS} "
                          "nor an import of the static runtime")
    endif()
    list(APPEND from_runtime ${function})
  endif()
endforeach()
list(JOIN from_runtime ", " from_runtime)
message(STATUS "one export, REALPluginMain; KERNEL32 imports beside the list, all of the "
               "runtime: ${from_runtime}")
