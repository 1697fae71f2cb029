# Run by ctest as `cmake -P`: installs BUILD_DIR into a fresh prefix under WORK_DIR, builds the
# host project HOST_PROJECT against that prefix with the README's example as its source, and runs
# the host on SDL's dummy driver, then the installed player.
cmake_minimum_required(VERSION 3.16)

foreach(var BUILD_DIR README HOST_PROJECT WORK_DIR GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "InstallAndBuildHost.cmake needs -D${var}=...")
    endif()
endforeach()

# Runs a command; on failure prints what it said and stops the test.
function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE out TIMEOUT 120)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(host_build ${WORK_DIR}/host-build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The README's host example: the first cpp block under its "Using the plug-in from a host"
# heading. Everything up to the last line that closes a declaration ("};") goes at file scope,
# the rest is the body of main().
file(READ ${README} readme)
string(FIND "${readme}" "## Using the plug-in from a host" section)
if(section EQUAL -1)
    message(FATAL_ERROR "${README} has no \"## Using the plug-in from a host\" section")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```cpp\n" open)
if(open EQUAL -1)
    message(FATAL_ERROR "the README's host section has no ```cpp block")
endif()
math(EXPR open "${open} + 7")
string(SUBSTRING "${readme}" ${open} -1 readme)
string(FIND "${readme}" "```" close)
string(SUBSTRING "${readme}" 0 ${close} example)
string(FIND "${example}" "\n};\n" split REVERSE)
if(split EQUAL -1)
    message(FATAL_ERROR "the README's host example declares nothing:\n${example}")
endif()
math(EXPR split "${split} + 4")
string(SUBSTRING "${example}" 0 ${split} KELBRY_EXAMPLE_DECLARATIONS)
string(SUBSTRING "${example}" ${split} -1 KELBRY_EXAMPLE_STATEMENTS)
set(host_source ${WORK_DIR}/HostExample.cpp)
configure_file(${HOST_PROJECT}/HostExample.cpp.in ${host_source} @ONLY)

# The host knows the plug-in only through the prefix; the build tree must not be what it finds.
run_step("configuring the host against the installed package"
    ${CMAKE_COMMAND} -S ${HOST_PROJECT} -B ${host_build} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        -DKELBRY_HOST_SOURCE=${host_source})
file(STRINGS ${host_build}/CMakeCache.txt found REGEX "^KelbryAudioRendererSDL_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found "${found}")
get_filename_component(real_prefix "${prefix}" REALPATH)
get_filename_component(real_found "${found}" REALPATH)
string(FIND "${real_found}/" "${real_prefix}/" inside)
if(NOT inside EQUAL 0)
    message(FATAL_ERROR "the host found the package at ${found}, not in ${prefix}")
endif()

run_step("building the README's host example" ${CMAKE_COMMAND} --build ${host_build})
if(step_output MATCHES "warning:")
    message(WARNING "the README's host example compiles with warnings:\n${step_output}")
endif()

# SDL's dummy driver plays without a sound card, at the pace of real time.
run_step("running the host" ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=dummy
    ${host_build}/kelbry_installed_host)
message(STATUS "${step_output}")

# The installed player (when the tools were built) finds the installed libraries by its RPATH.
if(EXISTS ${prefix}/bin/kelbry-play)
    run_step("running the installed kelbry-play --help" ${prefix}/bin/kelbry-play --help)
    message(STATUS "installed kelbry-play --help: ok")
endif()
message(STATUS "installed into ${prefix}, found there, built, ran")
