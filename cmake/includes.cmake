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
