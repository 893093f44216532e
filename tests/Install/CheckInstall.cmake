# Installs the build into a scratch prefix and checks that the desktop finds the
# application there: binary, a valid menu entry naming it, its icon and the
# default configuration where the binary looks for it.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(file bin/pelvaro share/applications/pelvaro.desktop
    share/icons/hicolor/scalable/apps/pelvaro.svg share/pelvaro/config.json)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS ${prefix}/share/applications/pelvaro.desktop entry)
foreach(line "Exec=pelvaro" "Icon=pelvaro" "Type=Application")
  list(FIND entry "${line}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "the menu entry lacks ${line}")
  endif()
endforeach()

find_program(validate desktop-file-validate REQUIRED)
execute_process(COMMAND ${validate} ${prefix}/share/applications/pelvaro.desktop
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${output}")
endif()

file(READ ${prefix}/share/pelvaro/config.json config)
string(JSON type ERROR_VARIABLE error TYPE "${config}")
if(NOT type STREQUAL "OBJECT")
  message(FATAL_ERROR "the default configuration is not a JSON object: ${error}")
endif()
file(REMOVE_RECURSE ${prefix})
