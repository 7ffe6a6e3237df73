# Checks the release zip as a host programmer gets it: it unpacks with a standard unzip into one
# folder named like the zip, holds exactly the files of a release, its DLL is the one the suite
# tested and names the debug file beside it (by name and checksum), the HTML documents link
# only to anchors and documents that exist, and the suite's smoke programs pass on the DLL
# from the zip.
# cmake -DZIP=<QVKFiles-x.y.z.zip> -DUNZIP=<unzip> "-DRULES=<python3 tests/rules>"
#       -DDLL=<the tested QVKFiles.dll> -DWORK=<scratch folder> -DRUN=<wine-run>
#       -DPROGRAMS=<program|program|...> -P check_package.cmake
# (the DLL against its debug file: `tests/rules debuglink`, which reads it by pefile)
cmake_minimum_required(VERSION 3.25)

set(expected CHANGELOG.md INSTALL.txt LICENSE.txt QVKFiles.debug QVKFiles.dll SHA256SUMS
             docs/recipes.html docs/recipes.md docs/reference.html docs/reference.md)

# Runs the command and puts its standard output in `out`; a failure ends the check.
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${text}${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\\.zip$" "" name "${ZIP}")
get_filename_component(name "${name}" NAME)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Unpacks cleanly, into one folder.
run(tested ${UNZIP} -tq ${ZIP})
run(listing ${UNZIP} -Z1 ${ZIP})
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
set(files)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^${name}/")
    message(FATAL_ERROR "${ZIP}: ${entry} lies outside the folder ${name}/")
  endif()
  string(REGEX REPLACE "^${name}/" "" entry "${entry}")
  if(entry AND NOT entry MATCHES "/$")
    list(APPEND files "${entry}")
  endif()
endforeach()
list(SORT files)
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds\n  ${files}\nwhere a release holds\n  ${expected}")
endif()
run(ignored ${UNZIP} -q ${ZIP} -d ${WORK})
set(folder ${WORK}/${name})

# The DLL the suite tested, and the debug file it names.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${folder}/QVKFiles.dll ${DLL}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the zip's QVKFiles.dll is not the DLL the suite tested (${DLL})")
endif()
run(link ${RULES} debuglink ${folder}/QVKFiles.dll ${folder}/QVKFiles.debug)

# SHA256SUMS names every other file with its SHA-256, as sha256sum -c reads it.
file(STRINGS ${folder}/SHA256SUMS sums)
set(summed)
foreach(line IN LISTS sums)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "SHA256SUMS: not a checksum line: ${line}")
  endif()
  set(file ${CMAKE_MATCH_2})
  file(SHA256 ${folder}/${file} actual)
  if(NOT actual STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "SHA256SUMS: ${file} is ${actual}, not ${CMAKE_MATCH_1}")
  endif()
  list(APPEND summed ${file})
endforeach()
list(REMOVE_ITEM files SHA256SUMS)
list(SORT summed)
if(NOT summed STREQUAL files)
  message(FATAL_ERROR "SHA256SUMS names\n  ${summed}\nwhere the zip holds\n  ${files}")
endif()
# The shipped documents carry no remarks meant for the source tree.
foreach(page IN ITEMS reference.md reference.html recipes.md recipes.html)
  file(READ ${folder}/docs/${page} text)
  if(text MATCHES "Kept true by|in the source|tests/reference|bench/")
    message(FATAL_ERROR "docs/${page} carries a remark meant for the source tree")
  endif()
endforeach()

# The HTML documents: every link within the package leads somewhere.
foreach(page IN ITEMS reference recipes)
  file(READ ${folder}/docs/${page}.html html)
  string(REPLACE "\n" " " html "${html}")  # pandoc wraps lines between attributes
  string(REGEX MATCHALL " id=\"[^\"]+\"" ids_${page} "${html}")
  string(REGEX MATCHALL " href=\"[^\"]+\"" links_${page} "${html}")
endforeach()
foreach(page IN ITEMS reference recipes)
  foreach(link IN LISTS links_${page})
    string(REGEX REPLACE "^ href=\"([^\"]+)\"$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:")
      continue()  # a web address
    endif()
    if(target MATCHES "\\.md(#|$)")
      message(FATAL_ERROR "docs/${page}.html links to the Markdown ${target}")
    endif()
    if(target MATCHES "^([a-z]+)\\.html(#.*)?$")
      set(other ${CMAKE_MATCH_1})
      set(anchor "${CMAKE_MATCH_2}")
      if(NOT DEFINED ids_${other})
        message(FATAL_ERROR "docs/${page}.html links to ${target}, which the package lacks")
      endif()
    elseif(target MATCHES "^#")
      set(other ${page})
      set(anchor "${target}")
    else()
      message(FATAL_ERROR "docs/${page}.html links to ${target}, outside the package")
    endif()
    if(anchor)
      string(SUBSTRING "${anchor}" 1 -1 anchor)
      if(NOT " id=\"${anchor}\"" IN_LIST ids_${other})
        message(FATAL_ERROR "docs/${page}.html links to ${target}: no such anchor in ${other}.html")
      endif()
    endif()
  endforeach()
endforeach()

# The smoke programs, run beside the DLL from the zip.
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  get_filename_component(leaf ${program} NAME)
  file(COPY ${program} DESTINATION ${folder})
  execute_process(COMMAND ${RUN} ${folder}/${leaf} --gtest_color=no WORKING_DIRECTORY ${folder}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT output MATCHES "\\[  PASSED  \\] [1-9][0-9]* test")
    message(FATAL_ERROR "${leaf} on the DLL from the zip failed (${status}):\n${output}")
  endif()
  string(REGEX MATCH "\\[  PASSED  \\] [0-9]+ tests?" passed "${output}")
  message(STATUS "${leaf}: ${passed}")
endforeach()
message(STATUS "${name}.zip: ${files}")
