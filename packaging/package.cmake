# The Debian package (make package): CPack's DEB generator over the install
# rules, with the dependencies that dpkg-shlibdeps finds in the programs. The
# package's copyright file is made from LICENSE in Debian's machine-readable
# form, and its changelog from changelog.in; both go to the documentation
# folder beside the README.
set(QUORBLET_MAINTAINER "The Quorblet developers <maintainers@quorblet.example.org>" CACHE STRING
    "The package's Maintainer field (name <address>)")

# LICENSE: a title, the copyright line, then the licence's text.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE license_lines)
set(holder "")
set(body "")
set(in_body FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(holder "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Permission ")
    set(in_body TRUE)
  endif()
  if(in_body)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
if(holder STREQUAL "" OR body STREQUAL "")
  message(FATAL_ERROR "LICENSE has no copyright line or no licence text")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quorblet
Source: ${QUORBLET_HOMEPAGE}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${body}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorblet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORBLET_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record sound, cut pieces out of it and save them compressed")
set(CPACK_PACKAGE_DESCRIPTION "Quorblet is a small desktop sound recorder. It records mono sound from
the microphone and shows it as a waveform. An area of the recording,
marked with two sliders, can be copied and pasted onto the end of a
second recording; any area of either can be played, and the second one
saved compressed with the Speex voice codec.

The command quorblet-convert converts its files to and from WAV, FLAC
and Ogg Speex.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORBLET_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORBLET_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sound through PulseAudio or PipeWire needs ALSA's pulse plugin; the message
# box of a failed start-up uses xmessage.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, x11-utils")
include(CPack)
