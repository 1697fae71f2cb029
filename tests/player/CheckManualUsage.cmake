# The player's manual (docs/player.md) quotes the built player's --help in full, in the fenced
# block that opens with its usage line: the two must be the same text, so that the page never
# tells of options the player no longer has or leaves out new ones.
#   cmake -DPLAYER=path/to/kelbry-play -DMANUAL=docs/player.md -P CheckManualUsage.cmake
foreach(var PLAYER MANUAL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckManualUsage.cmake needs -D${var}=...")
    endif()
endforeach()
execute_process(COMMAND ${PLAYER} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "kelbry-play --help failed (${status})")
endif()
file(READ ${MANUAL} manual)
string(FIND "${manual}" "```\nUsage: kelbry-play " start)
if(start EQUAL -1)
    message(FATAL_ERROR "${MANUAL} has no fenced block opening with the usage line")
endif()
math(EXPR start "${start} + 4")
string(SUBSTRING "${manual}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} quoted)
if(NOT quoted STREQUAL help)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/help.txt "${help}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/quoted.txt "${quoted}")
    message(FATAL_ERROR "the usage block of ${MANUAL} is not kelbry-play --help as built: put "
                        "the output of `kelbry-play --help` there (diff help.txt quoted.txt in "
                        "${CMAKE_CURRENT_BINARY_DIR})")
endif()
