# The fixture of the package tests: `cmake --install BUILD_DIR` into a fresh PREFIX, as a host's
# developer or a packager installs it.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(InstallPackage.cmake BUILD_DIR PREFIX)

file(REMOVE_RECURSE ${PREFIX})
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
message(STATUS "installed into ${PREFIX}")
