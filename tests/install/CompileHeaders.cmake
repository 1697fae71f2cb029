# The installed headers are the hosts' ones, each saying so in its first line ("// Included by
# hosts:"), and every header of the source tree that says so is installed; each compiles alone
# against the installed package (the project in headers/).
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CompileHeaders.cmake PREFIX INCLUDEDIR WORK_DIR GENERATOR CXX_COMPILER SOURCE_DIR)

set(marker "^// Included by hosts: ")
file(GLOB_RECURSE installed RELATIVE ${PREFIX}/${INCLUDEDIR} ${PREFIX}/${INCLUDEDIR}/*.h)
foreach(header ${installed})
    file(STRINGS ${PREFIX}/${INCLUDEDIR}/${header} first LIMIT_COUNT 1)
    if(NOT first MATCHES "${marker}")
        message(FATAL_ERROR "${header} is installed, but its first line does not say hosts include "
            "it: ${first}")
    endif()
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/interfaces/*.h
    ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/Player/*.h)
foreach(header ${sources})
    file(STRINGS ${SOURCE_DIR}/${header} first LIMIT_COUNT 1)
    if(first MATCHES "${marker}" AND NOT header IN_LIST installed)
        message(FATAL_ERROR "${header} says hosts include it, but it is not installed")
    endif()
endforeach()
list(LENGTH installed count)
message(STATUS "${count} headers installed, each a host's")

build_host_project(${CMAKE_CURRENT_LIST_DIR}/headers ${WORK_DIR}/build ${PREFIX})
message(STATUS "${step_output}")
