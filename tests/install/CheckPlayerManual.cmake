# The player's manual page as `cmake --install` put it: every line of the built player's --help
# (but its usage line, which is the page's synopsis, and the "Options:" heading, which is its
# OPTIONS section) must be in the page as man shows it, word for word. The page is made from
# --help at build time; this catches a page that was not remade, or one that lost text.
include(${CMAKE_CURRENT_LIST_DIR}/PackageSteps.cmake)
require_vars(CheckPlayerManual.cmake PREFIX PLAYER)

set(page ${PREFIX}/share/man/man1/kelbry-play.1.gz)
if(NOT EXISTS ${page})
    message(FATAL_ERROR "cmake --install did not install the manual page ${page}")
endif()
run_step("kelbry-play --help" ${PLAYER} --help)
set(help "${step_output}")
# Without hyphenation, justification's extra spaces folded below, on one long line a paragraph.
execute_process(COMMAND gzip -dc ${page}
    COMMAND groff -man -Tascii -rLL=3000n -rHY=0 -P-cbou
    OUTPUT_VARIABLE shown RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not show ${page}: ${errors}")
endif()
string(REGEX REPLACE "[ \t\n]+" " " shown "${shown}")

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")
set(missing "")
set(checked 0)
foreach(line IN LISTS help_lines)
    string(REGEX REPLACE "[ \t]+" " " line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line STREQUAL "Options:" OR line MATCHES "^Usage: ")
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    string(FIND "${shown}" "${line}" at)
    if(at EQUAL -1)
        string(APPEND missing "\n  ${line}")
    endif()
endforeach()
if(NOT missing STREQUAL "")
    message(FATAL_ERROR "the installed manual page lacks these lines of --help:${missing}")
endif()
string(FIND "${shown}" "SYNOPSIS kelbry-play [options] [FILE...]" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the manual page's synopsis is not --help's usage line")
endif()
message(STATUS "the manual page holds all ${checked} lines of --help")
