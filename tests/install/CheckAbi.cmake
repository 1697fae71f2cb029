# The ABI of the installed plug-in and engine library against the baseline kept in BASELINE_DIR,
# one abidw file per library and SOVERSION (lib<name>.so.<SOVERSION>.abi); of the types, those
# that the installed headers define. Additions pass; a removed or changed function, variable or public
# type fails. MODE=refresh writes the baseline from the build instead (the abi-baseline target).
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CheckAbi.cmake BUILD_DIR WORK_DIR BASELINE_DIR LIBDIR INCLUDEDIR SOVERSION)

foreach(tool abidw abidiff)
    find_program(${tool}_program ${tool})
    if(NOT ${tool}_program)
        message(FATAL_ERROR "no ${tool} on PATH (Debian: abigail-tools)")
    endif()
endforeach()

# The libraries and headers as installed, the player left out.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(component Runtime Development)
    run_step("installing ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
        --component ${component})
endforeach()
# Changes to the project's types that no installed header defines are the libraries' own
# business: a host cannot see them. (Types from elsewhere, std:: and boost::, stay: a change
# inside a boost::intrusive_ptr<> is a change of what it points to.) The debug information names a header by the path it was included through
# (".../Player/Renderers/AudioRendererSDL/../../../interfaces/SoundDesc.h"), so a public type is
# one whose file path ends in an installed header's path below include/kelbry.
file(GLOB_RECURSE public_headers RELATIVE ${prefix}/${INCLUDEDIR} ${prefix}/${INCLUDEDIR}/*.h)
set(public_paths)
foreach(header ${public_headers})
    string(REGEX REPLACE "([.+])" "\\\\\\1" header "${header}")
    list(APPEND public_paths "${header}")
endforeach()
string(REPLACE ";" "|" public_paths "${public_paths}")
set(suppressions ${WORK_DIR}/private-types.suppr)
file(WRITE ${suppressions} "[suppress_type]\n  name_regexp = ^Kelbry::\n"
    "  source_location_not_regexp = (^|/)(${public_paths})$\n")

set(refresh_hint "If the change is meant: an addition needs nothing; a removal or change of what \
hosts use needs a new SOVERSION (top-level CMakeLists.txt). Then rewrite the baseline with \
`cmake --build <build> --target abi-baseline` and commit it.")

foreach(name AudioRendererSDL KelbryEngine)
    set(library ${prefix}/${LIBDIR}/lib${name}.so.${SOVERSION})
    set(baseline ${BASELINE_DIR}/lib${name}.so.${SOVERSION}.abi)
    if(NOT EXISTS ${library})
        message(FATAL_ERROR "${library} was not installed")
    endif()
    if(MODE STREQUAL "refresh")
        run_step("abidw ${library}" ${abidw_program} --no-corpus-path --no-comp-dir-path
            --out-file ${baseline} ${library})
        message(STATUS "wrote ${baseline}")
        continue()
    endif()
    if(NOT EXISTS ${baseline})
        message(FATAL_ERROR "no ABI baseline ${baseline} for lib${name}.so.${SOVERSION}. "
            "${refresh_hint}")
    endif()
    # abidiff's status is a bit set: 1 error, 2 usage, 4 ABI change, 8 incompatible change. With
    # --no-added-syms an addition is no change at all.
    execute_process(COMMAND ${abidiff_program} --no-added-syms --suppressions ${suppressions}
            ${baseline} ${library}
        RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report TIMEOUT 120)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "lib${name}.so.${SOVERSION} breaks its ABI baseline (abidiff status "
            "${status}):\n${report}\n${refresh_hint}")
    endif()
    execute_process(COMMAND ${abidiff_program} --suppressions ${suppressions}
            ${baseline} ${library}
        RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report TIMEOUT 120)
    if(status EQUAL 0)
        message(STATUS "lib${name}.so.${SOVERSION}: the baseline's ABI")
    else()
        string(REGEX MATCHALL "[^\n]*changes summary[^\n]*" summary "${report}")
        string(REPLACE ";" "\n  " summary "${summary}")
        message(STATUS "lib${name}.so.${SOVERSION}: the baseline's ABI plus additions\n  ${summary}")
    endif()
endforeach()
