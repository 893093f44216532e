# Shared settings for the project's own targets: strict warnings as errors and the
# optional sanitizers. Third-party headers come in as system headers so that their
# warnings never fail our build.

# pelvaro_options: the warnings and the sanitizers; pelvaro_warnings: the
# warnings alone.
set(_warnings
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives inside std::variant and std::optional at -O2,
  # and inside std::string concatenation at -O3 (GCC bug 105329). Clang knows
  # neither flag.
  list(APPEND _warnings -Wno-maybe-uninitialized -Wno-restrict)
endif()
foreach(_options pelvaro_options pelvaro_warnings)
  add_library(${_options} INTERFACE)
  target_compile_options(${_options} INTERFACE ${_warnings})
  target_compile_definitions(${_options} INTERFACE QT_NO_KEYWORDS)
endforeach()

if(PELVARO_SANITIZE AND PELVARO_TSAN)
  message(FATAL_ERROR "PELVARO_SANITIZE and PELVARO_TSAN cannot be combined")
endif()
set(PELVARO_SANITIZER_LINK "")
if(PELVARO_SANITIZE)
  set(PELVARO_SANITIZER_LINK -fsanitize=address,undefined)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(PELVARO_TSAN)
  set(PELVARO_SANITIZER_LINK -fsanitize=thread)
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_san)
  target_compile_options(pelvaro_options INTERFACE ${_san})
  target_link_options(pelvaro_options INTERFACE ${_san})
endif()

# The folders below `dir` that hold a target of their own (a CMakeLists.txt),
# relative to `dir`.
function(_pelvaro_nested_targets dir out)
  file(GLOB_RECURSE _lists RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  set(_folders "")
  foreach(_list ${_lists})
    get_filename_component(_folder ${_list} DIRECTORY)
    list(APPEND _folders ${_folder})
  endforeach()
  set(${out} ${_folders} PARENT_SCOPE)
endfunction()

# The files of the current folder matching `patterns`, without those of nested
# targets.
function(_pelvaro_own_files out)
  _pelvaro_nested_targets(${CMAKE_CURRENT_SOURCE_DIR} _nested)
  set(_globs "")
  foreach(_pattern ${ARGN})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_pattern})
  endforeach()
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${_globs})
  foreach(_folder ${_nested})
    list(FILTER _files EXCLUDE REGEX "^${_folder}/")
  endforeach()
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# pelvaro_export_headers(TARGET): the target's include folder in the build tree
# holds links to its own headers only, under the path they are included by
# (src/Platform/Faces/ModelRunner.h as "Platform/Faces/ModelRunner.h"). A
# target sees its own headers and those of the libraries it links, so including
# a header of a library it does not depend on fails to build.
function(pelvaro_export_headers target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  _pelvaro_own_files(_headers *.h)
  file(REMOVE_RECURSE ${_root})
  foreach(_header ${_headers})
    set(_link ${_root}/${_folder}/${_header})
    get_filename_component(_directory ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_directory})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${_header} ${_link} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# pelvaro_inner_headers(TARGET INTERFACE HEADERS ... [DEPS ...] [ELSEWHERE]):
# takes HEADERS of the current folder out of TARGET's include folder into one of
# their own. TARGET's sources still see them (unless ELSEWHERE: their sources
# belong to another target); other targets see them only by linking the
# interface library INTERFACE (which links TARGET and DEPS). A target that does
# not link INTERFACE and includes one of these headers fails to build.
function(pelvaro_inner_headers target interface)
  cmake_parse_arguments(ARG "ELSEWHERE" "" "HEADERS;DEPS" ${ARGN})
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/include/${interface})
  file(REMOVE_RECURSE ${_root})
  foreach(_header ${ARG_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_header})
      message(FATAL_ERROR "pelvaro_inner_headers: no ${_folder}/${_header}")
    endif()
    file(REMOVE ${CMAKE_BINARY_DIR}/include/${target}/${_folder}/${_header})
    set(_link ${_root}/${_folder}/${_header})
    get_filename_component(_directory ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_directory})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${_header} ${_link} SYMBOLIC)
  endforeach()
  if(NOT ARG_ELSEWHERE)
    target_include_directories(${target} PRIVATE ${_root})
  endif()
  add_library(${interface} INTERFACE)
  target_include_directories(${interface} INTERFACE ${_root})
  target_link_libraries(${interface} INTERFACE ${target} ${ARG_DEPS})
endfunction()

# pelvaro_library(NAME [DEPS ...] [SYSTEM_DEPS ...]): one static library per
# source folder; a subfolder with its own CMakeLists.txt is another target.
function(pelvaro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  _pelvaro_own_files(_sources *.cpp *.h)
  add_library(${name} STATIC ${_sources})
  pelvaro_export_headers(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS} PRIVATE pelvaro_options)
  target_link_options(${name} INTERFACE ${PELVARO_SANITIZER_LINK})
endfunction()

# pelvaro_test(NAME [PRIVATE_KEYRING] DEPS ...): one GoogleTest binary from every
# *.cpp in the folder. PRIVATE_KEYRING runs it in a private D-Bus session with a
# keyring of its own (tests/with-private-keyring.sh).
function(pelvaro_test name)
  cmake_parse_arguments(ARG "PRIVATE_KEYRING" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${_sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/Support)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelvaro_options GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PELVARO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures"
    PELVARO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # One ctest entry per binary: a process per test case would spend most of the
  # sanitizer run loading the image and database libraries again and again.
  if(ARG_PRIVATE_KEYRING)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/with-private-keyring.sh $<TARGET_FILE:${name}>
                                  --gtest_brief=1)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  # Under LeakSanitizer: the per-thread data of the system libraries' own
  # threads is not reported (tests/lsan-suppressions.txt). The time limit only
  # catches a hang: it must hold on a two-core machine four times
  # oversubscribed, where 600 s did not.
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan-suppressions.txt")
endfunction()
