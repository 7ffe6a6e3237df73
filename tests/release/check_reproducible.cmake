# Packages the release twice from the same sources with the same toolchain, in two fresh build
# folders at different paths and some seconds apart, and checks that the two zips are the same
# byte for byte; when they are not, it names each file of the zip that differs, and the zip's
# own layout (times, order) when the files are the same.
# cmake -DSOURCE=<the tree> -DWORK=<scratch folder> -DUNZIP=<unzip> -P check_reproducible.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${text}${error}")
  endif()
endfunction()

# One packaging as scripts/package makes it (its build settings are read from there), in `dir`.
file(STRINGS ${SOURCE}/scripts/package settings REGEX "^  -D")
string(REGEX MATCHALL "-D[A-Z_]+=[A-Za-z0-9]+" settings "${settings}")
function(package dir)
  file(REMOVE_RECURSE ${dir})
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-i686.cmake ${settings})
  run(${CMAKE_COMMAND} --build ${dir} --target release_package -j 4)
endfunction()

file(REMOVE_RECURSE ${WORK})
package(${WORK}/one)
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)  # another second for any time stamp
package(${WORK}/a/second/folder/at/another/depth)
file(GLOB first ${WORK}/one/QVKFiles-*.zip)
file(GLOB second ${WORK}/a/second/folder/at/another/depth/QVKFiles-*.zip)
if(NOT first OR NOT second)
  message(FATAL_ERROR "no zip was made: '${first}' '${second}'")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second} RESULT_VARIABLE same)
if(same EQUAL 0)
  message(STATUS "the two packagings are byte for byte the same: ${first}")
  return()
endif()

# What differs.
run(${UNZIP} -q ${first} -d ${WORK}/unpacked-one)
run(${UNZIP} -q ${second} -d ${WORK}/unpacked-two)
file(GLOB_RECURSE files RELATIVE ${WORK}/unpacked-one ${WORK}/unpacked-one/*)
set(differ)
foreach(file IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/unpacked-one/${file}
                          ${WORK}/unpacked-two/${file} RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differ ${file})
  endif()
endforeach()
if(NOT differ)
  set(differ "none of the files: the zip's own times or order")
endif()
list(JOIN differ ", " differ)
message(FATAL_ERROR "two packagings of one tree differ: ${differ}")
