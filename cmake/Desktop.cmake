# What a desktop sees of the installed app: the menu entry (also the handler of orbiquell: links),
# the icon in the hicolor theme and the software centre's metainfo. The PNG icons are drawn at
# build time from the one SVG.
set(ORBIQUELL_APP_ID "com.orbiquell.orbiquell")
set(_desktop "${CMAKE_SOURCE_DIR}/resources/desktop")
set(_icon_svg "${_desktop}/orbiquell.svg")
set(ORBIQUELL_ICON_SIZES 16 22 24 32 48 64 128 256 512)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(_icon_pngs)
foreach(_size IN LISTS ORBIQUELL_ICON_SIZES)
  set(_png "${CMAKE_BINARY_DIR}/share/icons/hicolor/${_size}x${_size}/apps/orbiquell.png")
  add_custom_command(
    OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/share/icons/hicolor/${_size}x${_size}/apps"
    COMMAND "${RSVG_CONVERT}" --width ${_size} --height ${_size} --keep-aspect-ratio --output "${_png}" "${_icon_svg}"
    DEPENDS "${_icon_svg}"
    COMMENT "Drawing the ${_size}px app icon"
    VERBATIM)
  list(APPEND _icon_pngs "${_png}")
  install(FILES "${_png}" DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
add_custom_target(orbiquell_icons ALL DEPENDS ${_icon_pngs})

configure_file("${_desktop}/${ORBIQUELL_APP_ID}.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/share/metainfo/${ORBIQUELL_APP_ID}.metainfo.xml" @ONLY)

install(FILES "${_icon_svg}" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${_desktop}/orbiquell.desktop" DESTINATION share/applications)
install(FILES "${CMAKE_BINARY_DIR}/share/metainfo/${ORBIQUELL_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
