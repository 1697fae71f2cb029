# The installed plug-in loads by path with dlopen, without LD_LIBRARY_PATH, from the prefix it was
# installed into and from a copy of that prefix elsewhere; the installed player runs from both.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CheckPluginLoads.cmake PREFIX LIBDIR WORK_DIR LOADER)

set(moved ${WORK_DIR}/elsewhere)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run_step("copying the prefix" ${CMAKE_COMMAND} -E copy_directory ${PREFIX} ${moved})

foreach(root ${PREFIX} ${moved})
    run_step("loading the plug-in from ${root}" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
        ${LOADER} ${root}/${LIBDIR}/libAudioRendererSDL.so.0)
    message(STATUS "${step_output}")
    if(EXISTS ${root}/bin/kelbry-play)
        run_step("running kelbry-play --help from ${root}" ${CMAKE_COMMAND} -E env
            --unset=LD_LIBRARY_PATH ${root}/bin/kelbry-play --help)
    endif()
endforeach()
