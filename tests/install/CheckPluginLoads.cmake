# The installed plug-in loads by path with dlopen, without LD_LIBRARY_PATH, from the prefix it was
# installed into and from a copy of that prefix elsewhere; the installed player runs from both, and
# plays a FLAC file from both through its FFmpeg decoder module, found in its private folder.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CheckPluginLoads.cmake PREFIX LIBDIR WORK_DIR LOADER)

set(moved ${WORK_DIR}/elsewhere)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(flac ${WORK_DIR}/tone.flac)
run_step("making a FLAC file with ffmpeg" ffmpeg -nostdin -loglevel error -f lavfi
    -i sine=frequency=440:duration=0.3 -c:a flac ${flac})
run_step("copying the prefix" ${CMAKE_COMMAND} -E copy_directory ${PREFIX} ${moved})

foreach(root ${PREFIX} ${moved})
    run_step("loading the plug-in from ${root}" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
        ${LOADER} ${root}/${LIBDIR}/libAudioRendererSDL.so.0)
    message(STATUS "${step_output}")
    if(EXISTS ${root}/bin/kelbry-play)
        run_step("running kelbry-play --help from ${root}" ${CMAKE_COMMAND} -E env
            --unset=LD_LIBRARY_PATH ${root}/bin/kelbry-play --help)
        file(REMOVE ${WORK_DIR}/out.wav)
        run_step("playing a FLAC file with kelbry-play from ${root}" ${CMAKE_COMMAND} -E env
            --unset=LD_LIBRARY_PATH ${root}/bin/kelbry-play --quiet --out ${WORK_DIR}/out.wav
            ${flac})
        file(SIZE ${WORK_DIR}/out.wav rendered)
        # 0.3 s of 44.1 kHz mono s16 after a WAV header.
        if(rendered LESS 26460)
            message(FATAL_ERROR "kelbry-play from ${root} rendered ${rendered} bytes of ${flac}")
        endif()
    endif()
endforeach()
