# Runs the example host HOST on SDL's disk driver, writing into WORK_DIR: it must play its tone to
# the end.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(RunToneHost.cmake HOST WORK_DIR)

file(MAKE_DIRECTORY ${WORK_DIR})
run_tone_host(${HOST} ${WORK_DIR})
message(STATUS "${step_output}")
