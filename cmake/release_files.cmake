# Steps of the release package (cmake/package.cmake), run with cmake -P:
#   -DDOCUMENT=<file.md>  removes the remarks meant for the source tree (HTML comments) from the
#                         package's copy of a document;
#   -DSTAGE=<folder>      gives the plain text files Windows line ends, for Notepad, and then
#                         writes SHA256SUMS: the SHA-256 of every other file, as sha256sum -c
#                         checks them, from the folder;
#   -DZIP=<file.zip> -DFOLDER=<name> -DZIP_PROGRAM=<zip> -DEPOCH=<seconds>
#                         packs the folder `name` of the working folder: every entry given the
#                         time EPOCH, then zipped in the order of their names, with no extra
#                         fields (zip -X: no owners, no Unix times) and the times in UTC, so that
#                         the same files make the same zip.
cmake_minimum_required(VERSION 3.25)
if(DOCUMENT)
  file(READ ${DOCUMENT} text)
  string(REGEX REPLACE "<!--([^-]|-[^-])*-->\n*" "" text "${text}")
  file(WRITE ${DOCUMENT} "${text}")
endif()
if(STAGE)
  file(GLOB plain ${STAGE}/*.txt)
  foreach(file IN LISTS plain)
    file(READ ${file} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${file} "${text}")
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${STAGE} ${STAGE}/*)
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(SHA256 ${STAGE}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${STAGE}/SHA256SUMS "${sums}")
endif()
if(ZIP)
  file(GLOB_RECURSE entries RELATIVE ${CMAKE_CURRENT_BINARY_DIR} LIST_DIRECTORIES true
       ${FOLDER}/*)
  list(APPEND entries ${FOLDER})
  list(SORT entries)
  execute_process(COMMAND touch -h -d @${EPOCH} ${entries} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${ZIP})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C ${ZIP_PROGRAM} -q -X ${ZIP} ${entries}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
