# The example host in examples/play-tone, as the host guide (docs/hosts.md) shows it: built against the installed
# package with its own CMakeLists.txt and run on SDL's disk driver, where it must play its tone
# to the end. The package must not ask the host for Boost.Thread, which it does not need.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(BuildExample.cmake PREFIX EXAMPLE GUIDE WORK_DIR GENERATOR CXX_COMPILER)

# The host guide shows the example's files as they are.
file(READ ${GUIDE} guide)
foreach(shown "cmake:CMakeLists.txt" "cpp:PlayTone.cpp")
    string(REPLACE ":" ";" shown ${shown})
    list(GET shown 0 language)
    list(GET shown 1 name)
    file(READ ${EXAMPLE}/${name} text)
    string(FIND "${guide}" "```${language}\n${text}```\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${GUIDE} does not show ${EXAMPLE}/${name} as it is")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
build_host_project(${EXAMPLE} ${WORK_DIR}/build ${PREFIX}
    -DCMAKE_DISABLE_FIND_PACKAGE_boost_thread=ON)
run_tone_host(${WORK_DIR}/build/play-tone ${WORK_DIR})
message(STATUS "${step_output}")
