# Installs the plug-in, the engine library and the headers a host compiles against, with a CMake
# package (`find_package(KelbryAudioRendererSDL)`, targets Kelbry::AudioRendererSDL and
# Kelbry::Engine) and a pkg-config file (`kelbry-audio-renderer-sdl`). Three components, one
# Debian package each (cmake/KelbryPackage.cmake): Runtime (the shared libraries), Development
# (headers, the link-time library names, CMake and pkg-config files) and Player (kelbry-play).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELBRY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelbryAudioRendererSDL)
set(KELBRY_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/kelbry)

set_target_properties(kelbry_engine PROPERTIES EXPORT_NAME Engine)
set_target_properties(kelbry_audio_renderer_sdl PROPERTIES EXPORT_NAME AudioRendererSDL)
# Media players load their plug-ins by path with dlopen: the plug-in finds the engine library
# beside itself, wherever the prefix is, without LD_LIBRARY_PATH.
if(APPLE)
    set_target_properties(kelbry_audio_renderer_sdl PROPERTIES INSTALL_RPATH "@loader_path")
elseif(UNIX)
    set_target_properties(kelbry_audio_renderer_sdl PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS kelbry_engine kelbry_audio_renderer_sdl
    EXPORT KelbryAudioRendererSDLTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The headers a host compiles against, and only those: each opens with "// Included by hosts:"
# (tests/install checks both ways). They keep the source tree's layout under include/kelbry, so
# that their relative includes hold and a host includes <interfaces/...>, <engine/...> the same
# in-tree and installed. The sound layer's interfaces (ISoundLib*, ISoundBuffer*, SoundDesc.h)
# and the engine services only a plug-in of the engine uses (threads, events, mutexes, the
# timer, the owner of SDL, blobs) are not installed: no host reaches them, and installing them
# would make their layout part of the ABI.
set(KELBRY_HOST_HEADERS
    interfaces/IAudioOutputDevice.h
    interfaces/IAudioOutputDeviceSelection.h
    interfaces/IAudioRenderEventListener.h
    interfaces/IAudioRenderer.h
    interfaces/IAudioRendererControl.h
    interfaces/IAudioRendererOutput.h
    interfaces/IAudioRendererTiming.h
    interfaces/IAudioSkipListener.h
    interfaces/IAudioStreamEnd.h
    interfaces/IRefCountable.h
    interfaces/PluginApi.h
    engine/DataAudio.h
    engine/EngineApi.h
    engine/Exception.h
    engine/IAudioDataProvider.h
    engine/IAudioRenderDoneListner.h
    engine/IDataAudio.h
    engine/RefCountImpl.h
    engine/RefCounted.h
    Player/Renderers/AudioRendererSDL/DeviceAudioError.h)
foreach(header ${KELBRY_HOST_HEADERS})
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header}
        DESTINATION ${KELBRY_HEADER_DIR}/${folder} COMPONENT Development)
endforeach()

install(EXPORT KelbryAudioRendererSDLTargets
    NAMESPACE Kelbry::
    DESTINATION ${KELBRY_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KelbryAudioRendererSDLConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfig.cmake
    INSTALL_DESTINATION ${KELBRY_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfig.cmake
    ${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfigVersion.cmake
    DESTINATION ${KELBRY_CMAKE_DIR} COMPONENT Development)

# The pkg-config file finds every path from its own folder (${pcfiledir}), so that it works
# wherever the files are unpacked (a `dpkg -x` root, a copied prefix). Its paths do not use
# ${prefix}: `pkg-config --define-prefix` replaces that with its guess from the file's place,
# which takes lib/pkgconfig and is wrong for a multiarch lib/<triplet>/pkgconfig. Only folders
# given as absolute paths are written as they are.
# (With an absolute libdir the prefix is the one installed into, known only then.)
set(KELBRY_PC_PREFIX "\${pcfiledir}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KELBRY_PC_PREFIX "")
else()
    string(REGEX REPLACE "[^/]+" ".." kelbry_pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    string(REGEX REPLACE "/+$" "" kelbry_pc_up "${kelbry_pc_up}")
    string(APPEND KELBRY_PC_PREFIX "/${kelbry_pc_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KELBRY_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
    set(KELBRY_PC_DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(KELBRY_PC_LIBDIR "\${pcfiledir}/..")
    set(KELBRY_PC_DESTINATION "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
if(IS_ABSOLUTE "${KELBRY_HEADER_DIR}")
    set(KELBRY_PC_INCLUDEDIR "${KELBRY_HEADER_DIR}")
elseif(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KELBRY_PC_INCLUDEDIR "\${prefix}/${KELBRY_HEADER_DIR}")
else()
    set(KELBRY_PC_INCLUDEDIR "\${pcfiledir}/${kelbry_pc_up}/${KELBRY_HEADER_DIR}")
endif()
# Written beside the build under a name of its own prefix, so that installs into two prefixes at
# once (the package tests do) cannot hand each other their files; file(INSTALL) then honours
# DESTDIR, as CPack's staging needs, and records the file in the install manifest.
install(CODE "
    set(KELBRY_PC_PREFIX [[${KELBRY_PC_PREFIX}]])
    if(NOT KELBRY_PC_PREFIX)
        set(KELBRY_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    set(KELBRY_PC_LIBDIR [[${KELBRY_PC_LIBDIR}]])
    set(KELBRY_PC_INCLUDEDIR [[${KELBRY_PC_INCLUDEDIR}]])
    set(KELBRY_PC_VERSION [[${PROJECT_VERSION}]])
    string(MD5 kelbry_pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(kelbry_pc_file
        \"${PROJECT_BINARY_DIR}/pkgconfig/\${kelbry_pc_key}/kelbry-audio-renderer-sdl.pc\")
    configure_file([[${PROJECT_SOURCE_DIR}/cmake/kelbry-audio-renderer-sdl.pc.in]]
        \"\${kelbry_pc_file}\" @ONLY)
    file(INSTALL DESTINATION \"${KELBRY_PC_DESTINATION}\" TYPE FILE FILES \"\${kelbry_pc_file}\")"
    COMPONENT Development)
