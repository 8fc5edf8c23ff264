# The floors of the tree, each a library target that links only the floors below it:
#
#   platform  <  kxrt  <  kxvl | kxfft  <  kesh_core  <  kesh_gui  <  lumiro  <  plugin  <  tools, tests, bench
#
# A floor's sources name headers from the source root ("kesh/core/DataTree.h"), but the source
# root is on no floor's include path: each floor publishes its own folders through a tree of
# links under the build folder (<build>/floors/<target>/<folder> -> <source>/<folder>), and a
# target sees the trees of the floors it links. An include of a floor above (or beside, between
# the two signal libraries) finds no file and fails to build. Tests, tools and benchmarks stand
# above every floor and keep the source root on their path (the libraries' private src/ trees
# included). scripts/include-graph.py checks the same arrows in the text; the floor-check tests
# (tests/floors) build a wrong include and expect it to fail. The links need a file system with
# symbolic links (on Windows, developer mode or the right to create them).

# floor_headers(<target> <folder>...): <target> publishes the given folders (from the source root).
function(floor_headers target)
    set(_root "${CMAKE_BINARY_DIR}/floors/${target}")
    foreach(_folder IN LISTS ARGN)
        set(_link "${_root}/${_folder}")
        set(_target "")
        if(IS_SYMLINK "${_link}")
            file(READ_SYMLINK "${_link}" _target)
        endif()
        if(NOT _target STREQUAL "${PROJECT_SOURCE_DIR}/${_folder}")   # new, or the source tree moved
            get_filename_component(_parent "${_link}" DIRECTORY)
            file(MAKE_DIRECTORY "${_parent}")
            file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${_folder}" "${_link}" SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${target} PUBLIC "${_root}")
endfunction()
