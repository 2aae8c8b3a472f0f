# JavaScript libraries of the pages, copied from node_modules into the app's resources folder
# (<build>/share/orbiquell/web). Pages load them from these local files only.
set(ORBIQUELL_WEB_DIR "${CMAKE_BINARY_DIR}/share/orbiquell/web")
set(_nm "${CMAKE_SOURCE_DIR}/node_modules")
foreach(_f "${_nm}/mathjax/es5" "${_nm}/marked/marked.min.js" "${_nm}/dompurify/dist/purify.min.js")
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "${_f} missing: run scripts/setup")
  endif()
endforeach()
file(COPY "${_nm}/mathjax/es5/" DESTINATION "${ORBIQUELL_WEB_DIR}/mathjax")
file(COPY "${_nm}/marked/marked.min.js" "${_nm}/dompurify/dist/purify.min.js" DESTINATION "${ORBIQUELL_WEB_DIR}")
if(EXISTS "${CMAKE_SOURCE_DIR}/resources/web")
  file(COPY "${CMAKE_SOURCE_DIR}/resources/web/" DESTINATION "${ORBIQUELL_WEB_DIR}")
endif()
install(DIRECTORY "${ORBIQUELL_WEB_DIR}/" DESTINATION share/orbiquell/web)
# Editing a page template re-runs the configure step, which copies it again.
file(GLOB_RECURSE _web_templates CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/web/*")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_web_templates})
