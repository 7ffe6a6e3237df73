# Checks the product DLL as the host and Windows see it: exactly one export, the undecorated
# REALPluginMain, and imports from KERNEL32.dll and msvcrt.dll only.
# cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DDLL=<QVKFiles.dll> -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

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

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no import table found")
endif()
foreach(row ${imports})
  string(REPLACE "DLL Name: " "" dll "${row}")
  if(NOT dll STREQUAL "KERNEL32.dll" AND NOT dll STREQUAL "msvcrt.dll")
    message(FATAL_ERROR "imports from ${dll}: only KERNEL32.dll and msvcrt.dll are allowed")
  endif()
endforeach()
message(STATUS "one export, REALPluginMain; imports: ${imports}")
