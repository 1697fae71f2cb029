# The installed headers: none that says it is the engine's own, and each compiles alone against
# the installed package (the project in headers/).
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CompileHeaders.cmake PREFIX INCLUDEDIR WORK_DIR GENERATOR CXX_COMPILER)

# Headers that only the engine's sources include open with "// Engine-internal:".
file(GLOB_RECURSE installed ${PREFIX}/${INCLUDEDIR}/*.h)
foreach(header ${installed})
    file(STRINGS ${header} first LIMIT_COUNT 1)
    if(first MATCHES "^// Engine-internal")
        message(FATAL_ERROR "${header} is the engine's own, yet installed")
    endif()
endforeach()

build_host_project(${CMAKE_CURRENT_LIST_DIR}/headers ${WORK_DIR}/build ${PREFIX})
message(STATUS "${step_output}")
