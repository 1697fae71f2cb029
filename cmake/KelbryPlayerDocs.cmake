# The player's manual page and bash completion, installed with it (component Player) by
# `cmake --install` and in the kelbry-play package. The manual page is made from the player's
# own --help at build time by help2man, with the sections --help does not have taken from
# kelbry-play/kelbry-play.h2m, so that it says what the built player does; it is dated by the
# newest entry of packaging/debian/changelog, so that a build is reproducible. Without help2man
# the player is built and installed without it. tests/install checks the installed page against
# --help and the completion against the options.
find_program(KELBRY_HELP2MAN help2man)
if(NOT KELBRY_HELP2MAN)
    message(WARNING "help2man not found: kelbry-play is built without its manual page")
else()
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog kelbry_changelog_dates
        REGEX "^ -- .*  ")
    list(GET kelbry_changelog_dates 0 kelbry_changelog_date)
    string(REGEX REPLACE "^ -- .*  " "" kelbry_changelog_date "${kelbry_changelog_date}")
    execute_process(COMMAND date -u -d "${kelbry_changelog_date}" +%s
        OUTPUT_VARIABLE kelbry_manual_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE kelbry_date_status)
    if(NOT kelbry_date_status EQUAL 0)
        message(FATAL_ERROR "packaging/debian/changelog: cannot read the date '${kelbry_changelog_date}'")
    endif()
    set(kelbry_manual ${PROJECT_BINARY_DIR}/kelbry-play/kelbry-play.1)
    add_custom_command(OUTPUT ${kelbry_manual}.gz
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${kelbry_manual_epoch}
            ${KELBRY_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            "--name=play audio files through the Kelbry audio output plug-in"
            --include=${PROJECT_SOURCE_DIR}/kelbry-play/kelbry-play.h2m
            --output=${kelbry_manual} $<TARGET_FILE:kelbry-play>
        COMMAND gzip -9 -n -f ${kelbry_manual}
        DEPENDS kelbry-play ${PROJECT_SOURCE_DIR}/kelbry-play/kelbry-play.h2m
            ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
        COMMENT "Making the manual page kelbry-play.1 from kelbry-play --help"
        VERBATIM)
    add_custom_target(kelbry-play-manual ALL DEPENDS ${kelbry_manual}.gz)
    install(FILES ${kelbry_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Player)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/kelbry-play/kelbry-play.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME kelbry-play
    COMPONENT Player)
