# Hosts that do not use CMake: the example and a host that catches DeviceAudioError, each compiled
# and linked in one compiler call with `pkg-config --cflags --libs kelbry-audio-renderer-sdl`
# against the installed package, then run (the libraries found through LD_LIBRARY_PATH, as for
# any prefix outside the linker's own list). The .pc file finds its paths from its own place: as
# installed, as unpacked into a scratch root, and with `pkg-config --define-prefix`, the flags
# must lead to this prefix's files.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(PkgConfigHosts.cmake PREFIX LIBDIR INCLUDEDIR EXAMPLE ERROR_HOST WORK_DIR CXX_COMPILER)

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
    message(FATAL_ERROR "no pkg-config on PATH")
endif()
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
get_filename_component(want_headers ${PREFIX}/${INCLUDEDIR} REALPATH)
get_filename_component(want_libraries ${PREFIX}/${LIBDIR} REALPATH)
foreach(pc_options "" --define-prefix)
    run_step("pkg-config ${pc_options} --cflags --libs" ${PKG_CONFIG} ${pc_options} --cflags --libs
        kelbry-audio-renderer-sdl)
    string(STRIP "${step_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(headers "")
    set(libraries "")
    foreach(flag ${flags})
        if(flag MATCHES "^-I(.+)$")
            get_filename_component(headers ${CMAKE_MATCH_1} REALPATH)
        elseif(flag MATCHES "^-L(.+)$")
            get_filename_component(libraries ${CMAKE_MATCH_1} REALPATH)
        endif()
    endforeach()
    if(NOT headers STREQUAL want_headers OR NOT libraries STREQUAL want_libraries)
        message(FATAL_ERROR "pkg-config ${pc_options}: the flags do not lead to ${PREFIX}: ${flags}")
    endif()
    message(STATUS "pkg-config ${pc_options}: ${flags}")
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(source ${EXAMPLE}/PlayTone.cpp ${ERROR_HOST})
    get_filename_component(name ${source} NAME_WE)
    run_step("compiling ${name} with pkg-config's flags" ${CXX_COMPILER} -std=c++17 -Wall -Wextra
        -Werror ${source} -o ${WORK_DIR}/${name} ${flags})
endforeach()

set(library_path LD_LIBRARY_PATH=${PREFIX}/${LIBDIR})
run_tone_host(${WORK_DIR}/PlayTone ${WORK_DIR} ${library_path})
message(STATUS "${step_output}")
run_step("running the host that catches DeviceAudioError" ${CMAKE_COMMAND} -E env ${library_path}
    ${WORK_DIR}/DeviceErrorHost)
message(STATUS "${step_output}")
