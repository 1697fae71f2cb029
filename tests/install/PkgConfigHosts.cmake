# Hosts that do not use CMake: the example and a host that catches DeviceAudioError, each compiled
# and linked in one compiler call with `pkg-config --cflags --libs kelbry-audio-renderer-sdl`
# against the installed package, then run (the libraries found through LD_LIBRARY_PATH, as for
# any prefix outside the linker's own list). PC_PREFIX, when given, stands in for the prefix the
# .pc file names: packages unpacked into a scratch root name /usr.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(PkgConfigHosts.cmake PREFIX LIBDIR INCLUDEDIR EXAMPLE ERROR_HOST WORK_DIR CXX_COMPILER)

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
    message(FATAL_ERROR "no pkg-config on PATH")
endif()
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
set(pc_options)
if(PC_PREFIX)
    set(pc_options --define-variable=prefix=${PC_PREFIX})
endif()
run_step("pkg-config --cflags --libs" ${PKG_CONFIG} ${pc_options} --cflags --libs
    kelbry-audio-renderer-sdl)
string(STRIP "${step_output}" flags)
# The flags must lead to this prefix, not to wherever another install put its files.
string(FIND " ${flags} " " -I${PREFIX}/${INCLUDEDIR} " at_headers)
string(FIND " ${flags} " " -L${PREFIX}/${LIBDIR} " at_libraries)
if(at_headers EQUAL -1 OR at_libraries EQUAL -1)
    message(FATAL_ERROR "pkg-config's flags do not name ${PREFIX}: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
message(STATUS "pkg-config: ${flags}")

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
