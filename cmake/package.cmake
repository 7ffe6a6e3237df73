# The release package, QVKFiles-<version>.zip in the build folder: what a host programmer
# downloads. It holds the DLL exactly as the tests load it, its debug file, the reference and
# the recipes in Markdown and rendered to HTML by pandoc (without the remarks meant for the source
# tree), the install text, the licence, the changes and SHA256SUMS, all in one folder named like
# the zip. Not built with everything else, so that a rebuild of the DLL runs neither pandoc nor
# zip: the test of the package (tests/release) makes it first from what this build made, and
# scripts/package makes it from a clean tree.
find_program(QVK_PANDOC pandoc REQUIRED)
find_program(QVK_ZIP zip REQUIRED)

set(QVK_PACKAGE_NAME QVKFiles-${PROJECT_VERSION})
set(QVK_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${QVK_PACKAGE_NAME}.zip)
set(QVK_PACKAGE_DOCUMENTS reference recipes)

set(work ${CMAKE_BINARY_DIR}/package)
set(stage ${work}/${QVK_PACKAGE_NAME})
configure_file(${CMAKE_SOURCE_DIR}/docs/install.txt.in ${work}/INSTALL.txt @ONLY)

set(files ${CMAKE_SOURCE_DIR}/cmake/release_files.cmake)
set(render)
set(sources)
foreach(document IN LISTS QVK_PACKAGE_DOCUMENTS)
  set(source ${CMAKE_SOURCE_DIR}/docs/${document}.md)
  file(STRINGS ${source} title REGEX "^# " LIMIT_COUNT 1)
  string(REGEX REPLACE "^# " "" title "${title}")
  list(APPEND sources ${source})
  list(APPEND render
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${stage}/docs/
    COMMAND ${CMAKE_COMMAND} -DDOCUMENT=${stage}/docs/${document}.md -P ${files}
    COMMAND ${QVK_PANDOC} --from gfm --to html5 --standalone --metadata "pagetitle=${title}"
            --lua-filter ${CMAKE_SOURCE_DIR}/cmake/html-links.lua
            --output ${stage}/docs/${document}.html ${stage}/docs/${document}.md)
endforeach()

add_custom_command(OUTPUT ${QVK_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${QVK_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/docs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:QVKFiles> ${QVK_DEBUG_FILE} ${stage}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${stage}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${work}/INSTALL.txt ${stage}/
  ${render}
  # Plain text with Windows line ends, for Notepad, then the checksums of what the zip holds.
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -P ${files}
  # Zipped as the same files always zip: the same times, order and fields.
  COMMAND ${CMAKE_COMMAND} -DZIP=${QVK_PACKAGE_ZIP} -DFOLDER=${QVK_PACKAGE_NAME}
          -DZIP_PROGRAM=${QVK_ZIP} -DEPOCH=${QVK_SOURCE_DATE_EPOCH} -P ${files}
  WORKING_DIRECTORY ${work}
  DEPENDS QVKFiles $<TARGET_FILE:QVKFiles> ${sources} ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          ${CMAKE_SOURCE_DIR}/LICENSE ${work}/INSTALL.txt ${CMAKE_SOURCE_DIR}/cmake/html-links.lua
          ${files}
  COMMENT "Packaging ${QVK_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(release_package DEPENDS ${QVK_PACKAGE_ZIP})
