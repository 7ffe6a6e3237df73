# Include roots: what a target may include of the tree. The whole tree names a header from the
# tree's root ("host/host.h"), and no target is given the root itself. A target is given roots
# instead: each a folder in the build tree holding links to some files and folders of the tree and
# to nothing else, so that a target finds exactly what its roots hold and the compiler keeps the
# layout's rules (docs/architecture.md) as the tree check (tests/rules/check_tree.py) does.
#
# qvk_include_root(<variable> <name> <path>...): makes the root <name> (build/include/<name>)
# of the given paths, each from the tree's root, and sets <variable> to its folder.
include_guard(GLOBAL)
get_filename_component(QVK_TREE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(qvk_include_root variable name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS ${QVK_TREE}/${path})
      message(FATAL_ERROR "qvk_include_root(${name}): no ${path} in the tree")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${QVK_TREE}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

# Header-only libraries of the system that host programs use: CLI11 for arguments, nlohmann/json
# for JSON (Debian: libcli11-dev, nlohmann-json3-dev). Each is an interface target, qvk_cli11 and
# qvk_json, made on first use, whose one include folder (build/include/system-<library>) holds a
# link to that library's folder alone: the cross build must not see the rest of /usr/include.
#
# qvk_link_header_libraries(<target> <library>...): links <target> to each of cli11, json.
set(QVK_HEADER_LIBRARY_cli11 CLI/CLI.hpp CLI libcli11-dev)
set(QVK_HEADER_LIBRARY_json nlohmann/json.hpp nlohmann nlohmann-json3-dev)

function(qvk_link_header_libraries target)
  foreach(library IN LISTS ARGN)
    if(NOT TARGET qvk_${library})
      list(GET QVK_HEADER_LIBRARY_${library} 0 header)
      list(GET QVK_HEADER_LIBRARY_${library} 1 folder)
      list(GET QVK_HEADER_LIBRARY_${library} 2 package)
      find_path(QVK_${library}_ROOT ${header} PATHS /usr/include /usr/local/include
                NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      if(NOT QVK_${library}_ROOT)
        message(FATAL_ERROR "${target} needs ${header} (Debian: ${package})")
      endif()
      set(root ${CMAKE_BINARY_DIR}/include/system-${library})
      file(MAKE_DIRECTORY ${root})
      file(CREATE_LINK ${QVK_${library}_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
      add_library(qvk_${library} INTERFACE)
      target_include_directories(qvk_${library} SYSTEM INTERFACE ${root})
    endif()
    target_link_libraries(${target} PRIVATE qvk_${library})
  endforeach()
endfunction()
