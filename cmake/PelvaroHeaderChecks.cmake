# Every header compiles on its own: each gets a translation unit that includes
# it twice (the second time checks its guard) and nothing else, so a header that
# leans on what its includer happened to include first fails to build. The units
# of one include folder form one object library, compiled with the project's
# warnings but neither sanitizers nor debug information, and never as a unity
# build (which would let one header lend its includes to the next). All of them
# hang off the target `HeaderChecks`, which is part of the default build with
# PELVARO_CHECK_HEADERS (preset "ci-sanitize", so CI builds it once).

option(PELVARO_CHECK_HEADERS "Compile every header alone in the default build" OFF)

if(PELVARO_CHECK_HEADERS)
  add_custom_target(HeaderChecks ALL)
else()
  add_custom_target(HeaderChecks)
endif()

# pelvaro_check_headers(NAME ROOT <folder> [BY_PATH] [INCLUDES ...] [DEFINITIONS
# ...] DEPS ...): the headers below ROOT, each included by its path below ROOT
# (BY_PATH, as the users of an include folder do) or else by its absolute path,
# built against DEPS.
function(pelvaro_check_headers name)
  cmake_parse_arguments(ARG "BY_PATH" "ROOT" "INCLUDES;DEPS;DEFINITIONS" ${ARGN})
  file(GLOB_RECURSE _headers RELATIVE ${ARG_ROOT} CONFIGURE_DEPENDS ${ARG_ROOT}/*.h)
  if(NOT _headers)
    return()
  endif()
  set(_units "")
  set(_folder ${CMAKE_BINARY_DIR}/header-checks/${name})
  foreach(_header ${_headers})
    if(ARG_BY_PATH)
      set(_path ${_header})
    else()
      set(_path ${ARG_ROOT}/${_header})
    endif()
    string(MAKE_C_IDENTIFIER ${_header} _id)
    set(_unit ${_folder}/${_id}.cpp)
    set(_text "#include \"${_path}\"\n#include \"${_path}\"\n")
    # Written only when it changes, so that configuring again rebuilds nothing.
    if(EXISTS ${_unit})
      file(READ ${_unit} _old)
    else()
      set(_old "")
    endif()
    if(NOT _old STREQUAL _text)
      file(WRITE ${_unit} ${_text})
    endif()
    list(APPEND _units ${_unit})
  endforeach()
  add_library(HeaderCheck_${name} OBJECT EXCLUDE_FROM_ALL ${_units})
  set_target_properties(HeaderCheck_${name} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_include_directories(HeaderCheck_${name} PRIVATE ${ARG_INCLUDES})
  target_compile_definitions(HeaderCheck_${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(HeaderCheck_${name} PRIVATE -g0 -O0)
  target_link_libraries(HeaderCheck_${name} PRIVATE ${ARG_DEPS} pelvaro_warnings)
  add_dependencies(HeaderChecks HeaderCheck_${name})
endfunction()

# The libraries' headers, each as its users include it, from the include
# folders the targets export (pelvaro_export_headers, pelvaro_inner_headers).
function(pelvaro_check_library_headers)
  file(GLOB _roots LIST_DIRECTORIES true ${CMAKE_BINARY_DIR}/include/*)
  foreach(_root ${_roots})
    get_filename_component(_target ${_root} NAME)
    if(TARGET ${_target})
      pelvaro_check_headers(${_target} ROOT ${_root} BY_PATH DEPS ${_target})
    endif()
  endforeach()
endfunction()
