# Installs the plug-in, the engine library and the public headers, with a CMake package so that
# a host's build can `find_package(KelbryAudioRendererSDL)` and link Kelbry::AudioRendererSDL.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(kelbry_engine PROPERTIES EXPORT_NAME Engine)
set_target_properties(kelbry_audio_renderer_sdl PROPERTIES EXPORT_NAME AudioRendererSDL)

install(TARGETS kelbry_engine kelbry_audio_renderer_sdl
    EXPORT KelbryAudioRendererSDLTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY interfaces engine
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelbry
    FILES_MATCHING PATTERN "*.h")
install(EXPORT KelbryAudioRendererSDLTargets
    NAMESPACE Kelbry::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KelbryAudioRendererSDL)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KelbryAudioRendererSDLConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KelbryAudioRendererSDL)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfig.cmake
    ${PROJECT_BINARY_DIR}/KelbryAudioRendererSDLConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KelbryAudioRendererSDL)
