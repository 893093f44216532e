# cmake -DLIST=<file> -DFORBIDDEN=<regex> -P CheckIncludes.cmake: fails, naming
# each, when a source listed in LIST (a CMake list in a file) includes a header
# whose path matches FORBIDDEN.
file(READ ${LIST} _sources)
set(_found "")
foreach(_source ${_sources})
  file(STRINGS ${_source} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _header "${_line}")
    if(_header MATCHES "^(${FORBIDDEN})$")
      string(APPEND _found "\n  ${_source} includes \"${_header}\"")
    endif()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "A view reaches the index, the sync engine or a connector only through a model:${_found}")
endif()
