# The Debian package (scripts/package, or cpack in the build folder once the target
# orbiquell_installed is built), made from the install rules. It installs under /usr; onnxruntime
# stays in /usr/lib/orbiquell/onnxruntime, found through the program's rpath, so no other program
# sees it and no ldconfig run is needed.

# Packaging and installing build nothing themselves: cpack would otherwise build every test and
# benchmark first, one file at a time. orbiquell_installed is all that the installation holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# The package's documents: licence notes of the app and of what it bundles, the changelog, the
# manual page, and lintian's notes on what is bundled on purpose.
set(_package "${CMAKE_SOURCE_DIR}/resources/package")
set(_package_out "${CMAKE_BINARY_DIR}/share/package")
foreach(_lib mathjax marked dompurify)
  file(READ "${CMAKE_SOURCE_DIR}/node_modules/${_lib}/package.json" _json)
  string(TOUPPER "${_lib}" _name)
  string(JSON ${_name}_VERSION GET "${_json}" version)
endforeach()
set(ORBIQUELL_PACKAGE_VERSION "${PROJECT_VERSION}-${ORBIQUELL_BUILD_NUMBER}")
execute_process(COMMAND date -u -R -d "${ORBIQUELL_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE ORBIQUELL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${_package}/copyright.in" "${_package_out}/copyright" @ONLY)
configure_file("${_package}/changelog.in" "${_package_out}/changelog.Debian" @ONLY)
configure_file("${_package}/orbiquell.1.in" "${_package_out}/orbiquell.1" @ONLY)
set(_ort_notices "${CMAKE_SOURCE_DIR}/node_modules/com.github.asus4.onnxruntime/ThirdPartyNotices.txt")
set(_gzipped)
foreach(_pair "${_package_out}/changelog.Debian" "${_package_out}/orbiquell.1"
              "${_ort_notices}|${_package_out}/onnxruntime-ThirdPartyNotices.txt")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _in)
  list(GET _pair -1 _out)
  add_custom_command(OUTPUT "${_out}.gz"
                     COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" "${_in}" "${_out}.gz"
                     DEPENDS "${_in}" VERBATIM)
  list(APPEND _gzipped "${_out}.gz")
endforeach()
add_custom_target(orbiquell_package_documents ALL DEPENDS ${_gzipped})
install(FILES "${_package_out}/copyright" "${_package_out}/changelog.Debian.gz"
              "${_package_out}/onnxruntime-ThirdPartyNotices.txt.gz"
        DESTINATION share/doc/orbiquell)
install(FILES "${_package_out}/orbiquell.1.gz" DESTINATION share/man/man1)
install(FILES "${_package}/lintian-overrides" DESTINATION share/lintian/overrides RENAME orbiquell)

add_custom_target(orbiquell_installed)
add_dependencies(orbiquell_installed orbiquell orbiquell-pages orbiquell_icons orbiquell_package_documents)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orbiquell")
set(CPACK_PACKAGE_VENDOR "Orbiquell")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turn a part of the screen into LaTeX or text")
# The package's long description (under the summary), in lines of the control file's width.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Orbiquell lives in the system tray. A global hot key dims every screen, you"
  "drag a rectangle, and the capture becomes LaTeX or text, recognised on this"
  "computer or by the Orbiquell web service. It also chats about snips with"
  "cloud models or a local Ollama server and turns PDF and image files into text.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ORBIQUELL_BUILD_NUMBER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orbiquell <${ORBIQUELL_FEEDBACK_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORBIQUELL_WEB_API_BASE}")
# Depends: what is loaded by name rather than linked (Tesseract's English data, the image plug-ins
# that read the files turned into text), then the libraries of the programs' ELF headers. Those
# are worked out by dpkg-shlibdeps when the programs are linked, not by cpack, which would first
# run `file` on every packaged file (minutes on a busy machine).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(_shlibs_depends "${_package_out}/shlibs-depends")
add_custom_command(OUTPUT "${_shlibs_depends}"
                   COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/shlibdeps.sh" "${_shlibs_depends}" "${ORT_RUNTIME_DIR}"
                           "$<TARGET_FILE:orbiquell>" "$<TARGET_FILE:orbiquell-pages>"
                   DEPENDS orbiquell orbiquell-pages "${CMAKE_SOURCE_DIR}/cmake/shlibdeps.sh"
                   COMMENT "Working out the package's library dependencies" VERBATIM)
add_custom_target(orbiquell_package_depends DEPENDS "${_shlibs_depends}")
add_dependencies(orbiquell_installed orbiquell_package_depends)
file(WRITE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake" "
if(NOT EXISTS \"${_shlibs_depends}\")
  message(FATAL_ERROR \"Build the target orbiquell_installed first (scripts/package does).\")
endif()
file(READ \"${_shlibs_depends}\" _shlibs)
string(STRIP \"\${_shlibs}\" _shlibs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"tesseract-ocr-eng, qt6-image-formats-plugins, \${_shlibs}\")
")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
# Opening the sign-in page and links in the browser; keeping the sign-in across restarts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | libkf5wallet-bin")
include(CPack)
