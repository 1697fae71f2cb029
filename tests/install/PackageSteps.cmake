# Helpers of the scripts that ctest runs as `cmake -P` against the installed package.
cmake_minimum_required(VERSION 3.16)

# Stops the script unless every variable named is given (-DNAME=...).
function(require_vars script)
    foreach(var ${ARGN})
        if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
            message(FATAL_ERROR "${script} needs -D${var}=...")
        endif()
    endforeach()
endfunction()

# run_step(WHAT COMMAND...): runs the command; on failure prints what it said and stops the test.
# What it said is left in step_output.
function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE out TIMEOUT 150)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

# Configures and builds the CMake project in SOURCE into BINARY against the package installed
# under PREFIX, with the compiler warnings a careful host turns into errors. Extra arguments go to
# the configure step. Fails unless the package was found under PREFIX: the build tree, the user's
# package registry or a system copy must not stand in for it. Two compile jobs: ctest runs the
# real-time suites beside it.
function(build_host_project source binary prefix)
    file(REMOVE_RECURSE ${binary})
    run_step("configuring ${source} against ${prefix}"
        ${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${ARGN})
    file(STRINGS ${binary}/CMakeCache.txt found REGEX "^KelbryAudioRendererSDL_DIR:")
    string(REGEX REPLACE "^[^=]*=" "" found "${found}")
    get_filename_component(real_prefix "${prefix}" REALPATH)
    get_filename_component(real_found "${found}" REALPATH)
    string(FIND "${real_found}/" "${real_prefix}/" inside)
    if(NOT inside EQUAL 0)
        message(FATAL_ERROR "${source} found the package at ${found}, not under ${prefix}")
    endif()
    run_step("building ${source}" ${CMAKE_COMMAND} --build ${binary} --parallel 2)
    set(step_output "${step_output}" PARENT_SCOPE)
endfunction()

# Runs the example host in HOST on SDL's disk driver, writing into WORK; fails unless it ends
# well, having played its tone (a second of 16-bit stereo at 44.1 kHz, not all silence).
function(run_tone_host host work)
    set(capture ${work}/tone.raw)
    file(REMOVE ${capture})
    run_step("running ${host} on the disk driver" ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=disk
        SDL_DISKAUDIOFILE=${capture} ${ARGN} ${host})
    if(NOT step_output MATCHES "played to")
        message(FATAL_ERROR "${host} did not report the end of its tone:\n${step_output}")
    endif()
    file(SIZE ${capture} bytes)
    if(bytes LESS 176400)
        message(FATAL_ERROR "${host} wrote ${bytes} bytes: less than its one-second tone")
    endif()
    file(READ ${capture} samples HEX)
    if(NOT samples MATCHES "[1-9a-f]")
        message(FATAL_ERROR "${host} wrote only silence")
    endif()
    set(step_output "${step_output}" PARENT_SCOPE)
endfunction()
