# Fails when clang-format would change any of the tree's C++ sources (the style of .clang-format
# at the root), and names each file and place.
# cmake -DCLANG_FORMAT=<clang-format> -DROOT=<the tree> -P check_format.cmake
cmake_minimum_required(VERSION 3.25)
set(globs)
foreach(folder plugin platform host tools bench fuzz tests)
  list(APPEND globs ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${globs})
if(NOT sources)
  message(FATAL_ERROR "no C++ source found in ${ROOT}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status ERROR_VARIABLE report)
list(LENGTH sources count)
if(NOT status EQUAL 0)
  message("${report}")
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error: code should be clang-formatted" places
         "${report}")
  list(TRANSFORM places REPLACE ":[0-9]+:[0-9]+: error: .*" "")
  list(REMOVE_DUPLICATES places)
  list(JOIN places "\n  " files)
  message(FATAL_ERROR "not formatted as clang-format would (clang-format -i formats a file):\n"
                      "  ${files}")
endif()
message(STATUS "the ${count} C++ sources are formatted as clang-format would")
