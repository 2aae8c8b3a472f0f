# The Debian package (cpack -G DEB in the build folder), made from the install rules above. It
# installs under /usr; onnxruntime stays in /usr/lib/orbiquell, found through the programs'
# rpath, so no other program sees it.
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
# Libraries from the programs' ELF headers; onnxruntime, which no Debian package provides, is
# looked up in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ORT_RUNTIME_DIR}")
# What is loaded by name rather than linked: Tesseract's English data, the image plug-ins that
# read the files turned into text.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, qt6-image-formats-plugins")
# Opening the sign-in page and links in the browser; keeping the sign-in across restarts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | libkf5wallet-bin")
include(CPack)
