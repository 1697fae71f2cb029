# The ABI of the installed plug-in and engine library against the baseline kept in BASELINE_DIR,
# one abidw file per library and SOVERSION (lib<name>.so.<SOVERSION>.abi), as far as a host can
# see it (below). Additions pass; a removed or changed function, variable or public
# type fails. MODE=refresh writes the baseline from the build instead (the abi-baseline target).
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CheckAbi.cmake SOURCE_DIR BUILD_DIR WORK_DIR BASELINE_DIR LIBDIR INCLUDEDIR SOVERSION)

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
# What a host cannot see is the libraries' own business: the project's types that no installed
# header defines, and the member functions of the classes in headers that are not installed
# (their exported members are the plug-in's internals, reached by hosts only through the
# interfaces). The debug information names a header by the path it was included through
# (".../Player/Renderers/AudioRendererSDL/../../../interfaces/SoundDesc.h"), so a public type is
# one whose file path ends in an installed header's path below include/kelbry. Types from
# elsewhere (std::, boost::) stay: a change inside a boost::intrusive_ptr<> is a change of what it
# points to.
file(GLOB_RECURSE public_headers RELATIVE ${prefix}/${INCLUDEDIR} ${prefix}/${INCLUDEDIR}/*.h)
set(public_paths)
foreach(header ${public_headers})
    string(REGEX REPLACE "([.+])" "\\\\\\1" header "${header}")
    list(APPEND public_paths "${header}")
endforeach()
string(REPLACE ";" "|" public_paths "${public_paths}")

file(GLOB_RECURSE source_headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/interfaces/*.h
    ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/Player/*.h)
set(private_classes)
foreach(header ${source_headers})
    if(NOT header IN_LIST public_headers)
        file(READ ${SOURCE_DIR}/${header} text)
        string(REGEX MATCHALL "(class|struct)[ \t]+(KELBRY_[A-Z_]+[ \t]+)?[A-Za-z0-9_]+[^;{()]*{"
            heads "${text}")
        foreach(head ${heads})
            string(REGEX REPLACE "^(class|struct)[ \t]+(KELBRY_[A-Z_]+[ \t]+)?([A-Za-z0-9_]+).*"
                "\\3" class "${head}")
            list(APPEND private_classes ${class})
        endforeach()
    endif()
endforeach()
list(REMOVE_DUPLICATES private_classes)
string(REPLACE ";" "|" private_classes "${private_classes}")

set(suppressions ${WORK_DIR}/private.suppr)
file(WRITE ${suppressions} "[suppress_type]\n  name_regexp = ^Kelbry::\n"
    "  source_location_not_regexp = (^|/)(${public_paths})$\n")
if(private_classes)
    file(APPEND ${suppressions} "[suppress_function]\n"
        "  name_regexp = ^Kelbry::(.+::)?(${private_classes})::\n")
endif()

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
