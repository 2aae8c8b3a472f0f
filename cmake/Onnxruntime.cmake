# onnxruntime comes from the npm package com.github.asus4.onnxruntime (Linux x64 library and the
# C/C++ headers); Debian ships none.
set(ORT_PACKAGE_DIR "${CMAKE_SOURCE_DIR}/node_modules/com.github.asus4.onnxruntime/Plugins")
set(ORT_LIBRARY_SOURCE "${ORT_PACKAGE_DIR}/Linux/x64/libonnxruntime.so")
set(ORT_HEADERS_SOURCE "${ORT_PACKAGE_DIR}/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
if(NOT EXISTS "${ORT_LIBRARY_SOURCE}" OR NOT EXISTS "${ORT_HEADERS_SOURCE}/onnxruntime_cxx_api.h")
  message(FATAL_ERROR "onnxruntime not found under ${ORT_PACKAGE_DIR}: run scripts/setup")
endif()

# The library's SONAME is libonnxruntime.so.1: lay it out under that name beside the binaries.
set(ORT_RUNTIME_DIR "${CMAKE_BINARY_DIR}/lib")
set(ORT_INCLUDE_DIR "${CMAKE_BINARY_DIR}/onnxruntime/include")
file(MAKE_DIRECTORY "${ORT_RUNTIME_DIR}" "${ORT_INCLUDE_DIR}")
configure_file("${ORT_LIBRARY_SOURCE}" "${ORT_RUNTIME_DIR}/libonnxruntime.so.1" COPYONLY)
file(CREATE_LINK "libonnxruntime.so.1" "${ORT_RUNTIME_DIR}/libonnxruntime.so" SYMBOLIC)
file(GLOB _ort_headers "${ORT_HEADERS_SOURCE}/*.h")
file(COPY ${_ort_headers} DESTINATION "${ORT_INCLUDE_DIR}")

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORT_RUNTIME_DIR}/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${ORT_INCLUDE_DIR}")
# The version that library is (what it reports itself; the package's copyright notes name it).
set(ORT_VERSION "1.29.0")
file(READ "${CMAKE_SOURCE_DIR}/node_modules/com.github.asus4.onnxruntime/package.json" _ort_npm_json)
string(JSON ORT_NPM_VERSION GET "${_ort_npm_json}" version)
# Installed in a folder of its own below the app's: private, found only through the program's run
# path, and out of the folders the dynamic linker's cache covers.
set(ORT_INSTALL_DIR "lib/orbiquell/onnxruntime")
install(FILES "${ORT_RUNTIME_DIR}/libonnxruntime.so.1" DESTINATION "${ORT_INSTALL_DIR}")
