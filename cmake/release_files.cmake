# Steps of the release package (cmake/package.cmake), run with cmake -P:
#   -DDOCUMENT=<file.md>  removes the remarks meant for the source tree (HTML comments) from the
#                         package's copy of a document;
#   -DSTAGE=<folder>      gives the plain text files Windows line ends, for Notepad, and then
#                         writes SHA256SUMS: the SHA-256 of every other file, as sha256sum -c
#                         checks them, from the folder.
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
