# kelbry-play is not linked with FFmpeg's libraries, not even through another library: they are
# its decoder module's, loaded only for a file the player's own WAV reader does not take. The
# module itself needs them (which shows that the check sees them where they are).
foreach(var PLAYER MODULE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckPlayerLinkage.cmake needs -D${var}=...")
    endif()
endforeach()
set(ffmpeg "lib(avformat|avcodec|avutil|swresample|swscale|avfilter|avdevice|postproc)[.]so")
foreach(binary ${PLAYER} ${MODULE})
    execute_process(COMMAND ldd ${binary} RESULT_VARIABLE status OUTPUT_VARIABLE libraries
        ERROR_VARIABLE libraries)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "ldd ${binary} failed (${status}): ${libraries}")
    endif()
    string(REGEX MATCHALL "${ffmpeg}[^ ]*" found "${libraries}")
    if(binary STREQUAL PLAYER AND found)
        message(FATAL_ERROR "${PLAYER} is linked with FFmpeg's ${found}:\n${libraries}")
    elseif(binary STREQUAL MODULE AND NOT "${found}" MATCHES "libavcodec")
        message(FATAL_ERROR "${MODULE} needs no libavcodec:\n${libraries}")
    endif()
endforeach()
