# The Debian package (scripts/build-deb.sh): install rules for the program, its desktop entry,
# icons, AppStream metainfo, manual page and documentation, and the CPack settings of the DEB
# generator. Included by the top-level CMakeLists.txt when CORVANE_DEBIAN_PACKAGE is ON.
include(GNUInstallDirs)

set(CORVANE_PACKAGE_MAINTAINER "Tarnwell <packages@tarnwell.example>"
    CACHE STRING "Maintainer of the Debian package: \"Name <address>\"")
set(CORVANE_APP_ID "com.tarnwell.corvane") # the desktop entry's name, the window's WM_CLASS
set(package_src ${PROJECT_SOURCE_DIR}/packaging/linux)
set(package_out ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${package_out})

install(TARGETS mcptt-corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${package_src}/${CORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${package_src}/${CORVANE_APP_ID}.metainfo.xml.in ${package_out}/${CORVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${package_out}/${CORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# --- Icons: the service logo's disc with the radio, cut out of the logo's source -------------
# The full logo is a dark square with the word MCPTT under the disc, unreadable at launcher
# sizes; the icon keeps the disc on a transparent ground. Every size is rendered at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
file(READ ${PROJECT_SOURCE_DIR}/content/assets/source/mcptt-logo.svg logo_svg)
set(icon_svg "${logo_svg}")
# The disc is centred at (512, 420) with radius 250 and a 12-unit stroke: a 524-unit square
# around it leaves a 6-unit margin.
string(REPLACE "width=\"1024\" height=\"1024\" viewBox=\"0 0 1024 1024\""
               "width=\"524\" height=\"524\" viewBox=\"250 158 524 524\"" icon_svg "${icon_svg}")
string(REGEX REPLACE "<rect width=\"1024\" height=\"1024\"[^>]*/>" "" icon_svg "${icon_svg}")
string(REGEX REPLACE "<circle [^>]*fill=\"url\\(#halo\\)\"/>" "" icon_svg "${icon_svg}")
string(REGEX REPLACE "<text [^>]*>MCPTT</text>" "" icon_svg "${icon_svg}")
string(REGEX REPLACE "<rect x=\"452\" y=\"872\"[^>]*/>" "" icon_svg "${icon_svg}")
foreach(gone "viewBox=\"0 0 1024 1024\"" "url(#halo)\"/>" ">MCPTT<" "y=\"872\"")
  string(FIND "${icon_svg}" "${gone}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "mcptt-logo.svg has changed: the icon cut-out (${gone}) needs updating")
  endif()
endforeach()
set(icon_source ${package_out}/${CORVANE_APP_ID}.svg)
file(WRITE ${icon_source}.new "${icon_svg}")
file(COPY_FILE ${icon_source}.new ${icon_source} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/content/assets/source/mcptt-logo.svg)
install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${package_out}/icons/${size}x${size}/${CORVANE_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_out}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png} ${icon_source}
    DEPENDS ${icon_source}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(package-icons ALL DEPENDS ${icon_pngs})

# --- Documentation: copyright (with the font's licence), changelog and manual page ------------
# The OFL text goes into the copyright file in its continuation-line form.
file(STRINGS ${PROJECT_SOURCE_DIR}/content/fonts/OFL.txt ofl_lines)
set(CORVANE_OFL_TEXT "")
set(ofl_started OFF)
foreach(line IN LISTS ofl_lines)
  if(line MATCHES "^SIL OPEN FONT LICENSE")
    set(ofl_started ON)
  endif()
  if(NOT ofl_started OR line MATCHES "^-+$")
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND CORVANE_OFL_TEXT " .\n")
  else()
    string(APPEND CORVANE_OFL_TEXT " ${line}\n")
  endif()
endforeach()
string(STRIP "${CORVANE_OFL_TEXT}" CORVANE_OFL_TEXT)
set(CORVANE_OFL_TEXT " ${CORVANE_OFL_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/fonts/OFL.txt)
configure_file(${package_src}/copyright.in ${package_out}/copyright @ONLY)

configure_file(${package_src}/changelog.in ${package_out}/changelog @ONLY)
configure_file(${package_src}/mcptt-corvane.1.in ${package_out}/mcptt-corvane.1 @ONLY)
# gzip -n: no name or time stamp inside, so the same sources give the same package.
foreach(doc changelog mcptt-corvane.1)
  add_custom_command(
    OUTPUT ${package_out}/${doc}.gz
    COMMAND gzip -9 -n -c ${package_out}/${doc} > ${package_out}/${doc}.gz
    DEPENDS ${package_out}/${doc})
endforeach()
add_custom_target(package-docs ALL DEPENDS ${package_out}/changelog.gz ${package_out}/mcptt-corvane.1.gz)
install(FILES ${package_out}/copyright ${package_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mcptt-corvane)
install(FILES ${package_out}/mcptt-corvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- CPack: one DEB ---------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mcptt-corvane)
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dispatch console for a push-to-talk radio service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "MCPTT Corvane is the dispatcher's desk for a mission-critical push-to-talk
radio service. It shows the dispatcher's talkgroups and the field radios
online, plays every channel's live audio, keys a channel while its box, the
Space key or the bar of a USB desk microphone (F3) is held, calls a radio
one-to-one and keeps the last ten transmissions for replay.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the program's own library references (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (The GStreamer plugins that sound needs come with the WebKit package's own dependencies.)
# On Wayland the desk microphone's F3 comes through the desktop portal's global shortcuts
# (KDE Plasma 5.27+, GNOME 48+); without the portal the console still runs, under Xwayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-desktop-portal)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
