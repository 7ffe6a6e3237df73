# What the checks of a Windows DLL share (tests/frame/check_dll.cmake and
# tests/release/check_*.cmake): the breaches found and how they end the check, running a tool,
# and the import tables as `objdump -p` prints them. Included by those scripts (cmake -P).

set(problems)
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

# Runs the command and puts its standard output in `out`; a failure ends the check.
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${text}${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The imports of an `objdump -p` dump as "DLL:function" items, in the tables' order; a function
# imported by ordinal is "DLL:#n".
function(imports_of dump out)
  string(REGEX MATCH "The Import Tables[^\n]*\n.*" tables "${dump}")
  string(REGEX REPLACE "\n\n(There is an export table|The Export Tables|PE File Base).*" ""
                       tables "${tables}")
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

# Ends the check of `subject` when it found breaches: it fails, `heading` and every breach
# named. With EXPECTED (regular expressions separated by "|") the check is its own test on a
# planted DLL instead: it passes, and ends the script, only when breaches were found and every
# expression names one of them. A macro, so that it ends the script itself.
macro(finish_problems subject heading)
  list(JOIN problems "\n  " report)
  if(DEFINED EXPECTED)
    if(NOT problems)
      message(FATAL_ERROR "${subject} breaks no rule, but should break these: ${EXPECTED}")
    endif()
    string(REPLACE "|" ";" expected "${EXPECTED}")
    foreach(re IN LISTS expected)
      if(NOT report MATCHES "${re}")
        message(FATAL_ERROR "'${re}' is not named among the breaches of ${subject}:\n  ${report}")
      endif()
    endforeach()
    message(STATUS "every planted breach named:\n  ${report}")
    return()
  endif()
  if(problems)
    message(FATAL_ERROR "${subject}${heading}:\n  ${report}")
  endif()
endmacro()
