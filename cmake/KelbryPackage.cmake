# Debian packages with `cpack -G DEB`, one per install component, named and laid out as Debian
# names and lays out a library: configure with -DCMAKE_INSTALL_PREFIX=/usr, so that the libraries
# and the CMake and pkg-config files go to /usr/lib/<multiarch triplet>. scripts/check-package
# builds and tries them.
#   libkelbry-audio-renderer-sdl<SOVERSION>  the two shared libraries (section libs)
#   libkelbry-audio-renderer-sdl-dev         headers, lib*.so, CMake package, pkg-config file
#   kelbry-play                              the player, its manual page and bash completion
# Each package carries the machine-readable copyright file made from LICENSE and the Debian
# changelog kept in packaging/debian/changelog; the libraries' package has dpkg's ldconfig
# trigger in place of maintainer scripts. scripts/check-package runs lintian on them.
set(CPACK_PACKAGE_NAME kelbry-audio-renderer-sdl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelbry")
# No summary for them all: each package's synopsis is the first line of its component's
# description, the rest of which is its extended description (CPack indents its lines).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(KELBRY_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL Player)
endif()

# Packaged binaries carry no debug information, as Debian's do.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelbry developers <dev@kelbry.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on the shared libraries come from dpkg-shlibdeps, our own libraries' from the shlibs
# file the runtime package carries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps runs in the staging folder of the package it looks at: the player's finds the
# libraries in the runtime package's folder beside it. Our own packages' Depends on one another
# come from the components' dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../Runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
# Control files such as the triggers file get the modes Debian wants (0644), whatever the
# checkout's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack writes postinst and postrm scripts that call ldconfig; they are taken out again once the
# packages are built, the libraries' triggers file doing their work.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KelbryDebLdconfig.cmake)

set(KELBRY_DEB_SOURCE ${PROJECT_SOURCE_DIR}/packaging/debian)
set(KELBRY_DEB_BUILD ${PROJECT_BINARY_DIR}/packaging/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${KELBRY_DEB_SOURCE}/changelog ${KELBRY_DEB_SOURCE}/copyright.in
    ${KELBRY_DEB_SOURCE}/all.lintian-overrides.in ${KELBRY_DEB_SOURCE}/runtime.lintian-overrides.in)

# The copyright file in Debian's machine-readable format, its licence text taken from LICENSE
# (the holder from its Copyright line, the text after it, each line indented, blank lines " .").
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kelbry_license_copyright REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" KELBRY_COPYRIGHT "${kelbry_license_copyright}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kelbry_license)
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" kelbry_license "${kelbry_license}")
string(STRIP "${kelbry_license}" kelbry_license)
string(REGEX REPLACE "\n\n" "\n.\n" kelbry_license "${kelbry_license}")
string(REPLACE "\n" "\n " kelbry_license "${kelbry_license}")
set(KELBRY_LICENSE_TEXT " ${kelbry_license}")
configure_file(${KELBRY_DEB_SOURCE}/copyright.in ${KELBRY_DEB_BUILD}/copyright @ONLY)
# changelog.Debian.gz as Debian compresses it: gzip -9 without a name or a time stamp.
file(MAKE_DIRECTORY ${KELBRY_DEB_BUILD})
execute_process(COMMAND gzip -9 -n -c ${KELBRY_DEB_SOURCE}/changelog
    OUTPUT_FILE ${KELBRY_DEB_BUILD}/changelog.Debian.gz RESULT_VARIABLE kelbry_gzip_status)
if(NOT kelbry_gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${KELBRY_DEB_SOURCE}/changelog")
endif()

# kelbry_deb_docs(COMPONENT PACKAGE [OVERRIDES...]): the copyright file and the changelog in the
# package's /usr/share/doc folder, and its lintian overrides (packaging/debian/all.lintian-
# overrides.in, then the OVERRIDES templates, each override with its reason). Only the
# component's own install (CPack's) takes them: `cmake --install` into a prefix makes no
# Debian package.
function(kelbry_deb_docs component package)
    install(FILES ${KELBRY_DEB_BUILD}/copyright ${KELBRY_DEB_BUILD}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
    set(KELBRY_PACKAGE ${package})
    set(overrides "")
    foreach(template ${KELBRY_DEB_SOURCE}/all.lintian-overrides.in ${ARGN})
        file(READ ${template} text)
        string(CONFIGURE "${text}" text @ONLY)
        string(APPEND overrides "${text}")
    endforeach()
    file(WRITE ${KELBRY_DEB_BUILD}/${package}.lintian-overrides "${overrides}")
    install(FILES ${KELBRY_DEB_BUILD}/${package}.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(KELBRY_RUNTIME_PACKAGE libkelbry-audio-renderer-sdl${KELBRY_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KELBRY_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
file(WRITE ${KELBRY_DEB_BUILD}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${KELBRY_DEB_BUILD}/triggers)
# One package holds both libraries: its overrides say why Debian allows that.
kelbry_deb_docs(Runtime ${KELBRY_RUNTIME_PACKAGE} ${KELBRY_DEB_SOURCE}/runtime.lintian-overrides.in)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "audio output plug-in on SDL 2.0 for the Kelbry media player engine
The shared libraries a media player of the Kelbry engine loads to play
sound: libAudioRendererSDL, the audio output plug-in, turns a stream of
decoded PCM chunks into sound on an audio device through SDL 2.0, with a
presentation clock, device selection and recovery from a lost device;
libKelbryEngine holds the engine services it runs on (threads, events,
timers, reference counting, the audio chunk type).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkelbry-audio-renderer-sdl-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# The package config asks the host's build for SDL2 and Boost's headers.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsdl2-dev, libboost-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
kelbry_deb_docs(Development libkelbry-audio-renderer-sdl-dev)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "development files for the Kelbry audio output plug-in on SDL 2.0
What a host of the Kelbry audio output plug-in builds against: the
headers of its interfaces and of the engine services they use, the
link-time library names, a CMake package
(find_package(KelbryAudioRendererSDL), target Kelbry::AudioRendererSDL)
and a pkg-config file (kelbry-audio-renderer-sdl).")

set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME kelbry-play)
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_PLAYER_DEPENDS Runtime)
if(KELBRY_BUILD_TOOLS)
    kelbry_deb_docs(Player kelbry-play)
endif()
set(CPACK_COMPONENT_PLAYER_DESCRIPTION
    "command-line audio player on the Kelbry audio output plug-in
kelbry-play decodes audio files with FFmpeg (FLAC, MP3, AAC, ALAC, Vorbis,
Opus, WavPack, WAV and more, also from standard input and play lists) and
plays them gaplessly through the Kelbry audio output plug-in, with keys on
a terminal and commands on standard input. It can also render into a WAV
or FLAC file, bit-exact for lossless inputs.")

include(CPack)
