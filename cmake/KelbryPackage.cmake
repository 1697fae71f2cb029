# Debian packages with `cpack -G DEB`, one per install component, named and laid out as Debian
# names and lays out a library: configure with -DCMAKE_INSTALL_PREFIX=/usr, so that the libraries
# and the CMake and pkg-config files go to /usr/lib/<multiarch triplet>. scripts/check-package
# builds and tries them.
#   libkelbry-audio-renderer-sdl<SOVERSION>  the two shared libraries (section libs)
#   libkelbry-audio-renderer-sdl-dev         headers, lib*.so, CMake package, pkg-config file
#   kelbry-play                              the player
set(CPACK_PACKAGE_NAME kelbry-audio-renderer-sdl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelbry")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Audio output plug-in of the Kelbry media player engine, on SDL 2.0")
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkelbry-audio-renderer-sdl${KELBRY_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Kelbry audio output plug-in on SDL 2.0 and its engine library
 The shared libraries a media player loads: libAudioRendererSDL, which turns decoded PCM chunks
 into sound on the default audio device through SDL 2.0, and libKelbryEngine, the engine
 services it runs on.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkelbry-audio-renderer-sdl-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# The package config asks the host's build for SDL2 and Boost's headers.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsdl2-dev, libboost-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Kelbry audio output plug-in on SDL 2.0: development files
 Headers, CMake package (find_package(KelbryAudioRendererSDL)) and pkg-config file
 (kelbry-audio-renderer-sdl) to build a host of the plug-in.")

set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME kelbry-play)
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_PLAYER_DEPENDS Runtime)
set(CPACK_COMPONENT_PLAYER_DESCRIPTION
    "Audio file player on the Kelbry audio output plug-in
 kelbry-play decodes a file with FFmpeg and plays it through the plug-in, or renders it into
 a WAV file.")

include(CPack)
