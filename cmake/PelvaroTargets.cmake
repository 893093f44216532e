# Shared settings for the project's own targets: strict warnings as errors and the
# optional sanitizers. Third-party headers come in as system headers so that their
# warnings never fail our build.

add_library(pelvaro_options INTERFACE)
target_compile_options(pelvaro_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough -Werror
  # GCC 12 reports false positives inside std::variant and std::optional at -O2,
  # and inside std::string concatenation at -O3 (GCC bug 105329).
  -Wno-maybe-uninitialized -Wno-restrict)
target_compile_definitions(pelvaro_options INTERFACE QT_NO_KEYWORDS)

if(PELVARO_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(pelvaro_options INTERFACE ${_san})
  target_link_options(pelvaro_options INTERFACE ${_san})
endif()

# pelvaro_library(NAME DIR [DEPS ...]): one static library per source folder.
function(pelvaro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # A subfolder with a CMakeLists.txt of its own is a target of its own.
  file(GLOB_RECURSE _nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_list IN LISTS _nested)
    get_filename_component(_folder ${_list} DIRECTORY)
    list(FILTER _sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/")
  endforeach()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS} PRIVATE pelvaro_options)
  if(PELVARO_SANITIZE)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# pelvaro_test(NAME DEPS ...): one GoogleTest binary from every *.cpp in the folder.
function(pelvaro_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${_sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/Support)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelvaro_options GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PELVARO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures"
    PELVARO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # One ctest entry per binary: a process per test case would spend most of the
  # sanitizer run loading the image and database libraries again and again.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
