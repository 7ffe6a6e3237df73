# Runs check_loadable.cmake on a DLL that breaks its rules and passes only when the check fails
# and names every breach given in EXPECTED (regular expressions, separated by "|").
# cmake -DEXPECTED=<re|re|...> <the arguments of check_loadable.cmake> -P expect_problems.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DDLL=${DLL}
                        -DDEBUG_FILE=${DEBUG_FILE} -DFUNCTIONS=${FUNCTIONS}
                        -P ${CMAKE_CURRENT_LIST_DIR}/check_loadable.cmake
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "check_loadable.cmake passed ${DLL}, which breaks its rules:\n${output}")
endif()
string(REPLACE "|" ";" expected "${EXPECTED}")
foreach(re IN LISTS expected)
  if(NOT output MATCHES "${re}")
    message(FATAL_ERROR "check_loadable.cmake did not report '${re}':\n${output}")
  endif()
endforeach()
message(STATUS "check_loadable.cmake named every planted breach:\n${output}")
