# Run by ctest as `cmake -P`: lists the defined dynamic symbols of LIBRARY with
# `nm -DC --defined-only` and fails when one of them is outside the plug-in's API (the allow-list
# below) or when a symbol that hosts need is missing. NM is the build's nm (found on PATH if
# empty); VERSION_SCRIPT says whether LIBRARY was linked with its version script: without one the
# weak Boost and standard-library code that their headers mark visible is exported as well, so
# there is nothing to hold the library to.
cmake_minimum_required(VERSION 3.16)

if(NOT DEFINED LIBRARY OR NOT EXISTS "${LIBRARY}")
    message(FATAL_ERROR "CheckExports.cmake needs -DLIBRARY=<the built plug-in>")
endif()
if(NOT VERSION_SCRIPT)
    message("SKIPPED: this platform's linker takes no version script, the plug-in's exports "
            "are not held to its API here")
    return()
endif()
set(nm "${NM}")
if(NOT nm OR NOT EXISTS "${nm}")
    find_program(found_nm nm)
    set(nm "${found_nm}")
endif()
if(NOT nm)
    message("SKIPPED: no nm to list the plug-in's dynamic symbols with")
    return()
endif()

execute_process(COMMAND ${nm} -DC --defined-only ${LIBRARY}
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 30)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${nm} -DC --defined-only ${LIBRARY} failed (${status}):\n${errors}")
endif()

# What the plug-in may export, as regular expressions on demangled names: its factories and
# free functions, the sound library classes with all their members and thunks, and the typeinfo,
# vtables and VTTs of the classes hosts use, catch or derive from: the interfaces, the sound
# library, DeviceAudioError and the boost::wrapexcept<> it is thrown in.
set(api_classes "Kelbry::IRefCountable|Kelbry::Player::(IAudioOutputDevice|IAudioRenderer|IAudioRendererControl|IAudioRendererTiming|IAudioOutputDeviceSelection|IAudioRendererOutput|IAudioRenderEventListener|IAudioSkipListener|IAudioStreamEnd|ISoundLib|ISoundBuffer|ISoundBufferTiming|ISoundLibTiming|ISoundLibDevices|ISoundBufferDevice|ISoundBufferOutput|ISoundLibOutput|SoundLibSDL20|SoundBufferSDL20|DeviceAudioError)|boost::wrapexcept<Kelbry::Player::DeviceAudioError>")
set(allowed
    "^Kelbry::Player::(CreateAudioOutputDevice|CreateSoundLib|PVImplSDL20::CreateSoundLib|SampleToTime|SampleToTimeF)\\("
    "^Kelbry::Player::AudioRendererSDL::ReadAudioFromProvider\\("
    "^((non-)?virtual thunk to )?Kelbry::Player::(SoundLibSDL20|SoundBufferSDL20)::"
    "^(typeinfo|typeinfo name|vtable|VTT) for (${api_classes})$")

# What a host links against or the runtime looks up by name: each must be exported.
set(required
    "Kelbry::Player::CreateAudioOutputDevice()"
    "Kelbry::Player::CreateSoundLib()"
    "Kelbry::Player::PVImplSDL20::CreateSoundLib()"
    "Kelbry::Player::SampleToTime(unsigned int, unsigned int)"
    "Kelbry::Player::SampleToTimeF(unsigned int, unsigned int)"
    "Kelbry::Player::AudioRendererSDL::ReadAudioFromProvider()"
    "Kelbry::Player::SoundLibSDL20::CreateSoundBuffer(Kelbry::Player::SoundBufferDesc const*)"
    "Kelbry::Player::SoundLibSDL20::Release() const"
    "Kelbry::Player::SoundBufferSDL20::SoundBufferSDL20(Kelbry::Player::SoundBufferDesc const*)"
    "Kelbry::Player::SoundBufferSDL20::~SoundBufferSDL20()"
    "Kelbry::Player::SoundBufferSDL20::Lock(unsigned int, unsigned int, void**, unsigned int*)"
    "virtual thunk to Kelbry::Player::SoundLibSDL20::Release() const"
    "virtual thunk to Kelbry::Player::SoundBufferSDL20::Release() const")
foreach(class IRefCountable Player::IAudioOutputDevice Player::IAudioRenderer
              Player::IAudioRendererControl Player::ISoundLib Player::ISoundBuffer
              Player::IAudioRendererTiming Player::ISoundBufferTiming Player::ISoundLibTiming
              Player::IAudioOutputDeviceSelection Player::IAudioRenderEventListener
              Player::IAudioSkipListener Player::IAudioStreamEnd Player::IAudioRendererOutput
              Player::ISoundLibDevices Player::ISoundBufferDevice Player::ISoundBufferOutput
              Player::ISoundLibOutput)
    list(APPEND required "typeinfo for Kelbry::${class}" "typeinfo name for Kelbry::${class}")
endforeach()
foreach(class Kelbry::Player::SoundLibSDL20 Kelbry::Player::SoundBufferSDL20
              Kelbry::Player::DeviceAudioError boost::wrapexcept<Kelbry::Player::DeviceAudioError>)
    foreach(kind "typeinfo" "typeinfo name" "vtable" "VTT")
        list(APPEND required "${kind} for ${class}")
    endforeach()
endforeach()

# Demangled names may hold ';' and unbalanced brackets, which a CMake list would split on or
# join across: they are swapped for placeholders while the listing is a list.
string(REPLACE ";" "<semicolon>" listing "${listing}")
string(REPLACE "[" "<lbracket>" listing "${listing}")
string(REPLACE "]" "<rbracket>" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
function(restore out text)
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<lbracket>" "[" text "${text}")
    string(REPLACE "<rbracket>" "]" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(exported "")
set(unexpected "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
        restore(shown "${line}")
        string(APPEND unexpected "\n  (unreadable) ${shown}")
        continue()
    endif()
    # Kept with its placeholders in the list, matched without them.
    list(APPEND exported "${CMAKE_MATCH_1}")
    restore(name "${CMAKE_MATCH_1}")
    set(ok FALSE)
    foreach(pattern IN LISTS allowed)
        if(name MATCHES "${pattern}")
            set(ok TRUE)
            break()
        endif()
    endforeach()
    if(NOT ok)
        restore(shown "${line}")
        string(APPEND unexpected "\n  ${shown}")
    endif()
endforeach()

# The required names hold none of the swapped characters.
set(missing "")
foreach(name IN LISTS required)
    list(FIND exported "${name}" at)
    if(at EQUAL -1)
        string(APPEND missing "\n  ${name}")
    endif()
endforeach()

list(LENGTH exported count)
if(unexpected OR missing)
    set(report "${LIBRARY} exports ${count} defined dynamic symbols.")
    if(unexpected)
        string(APPEND report "\nExported but not part of the plug-in's API:${unexpected}")
    endif()
    if(missing)
        string(APPEND report "\nPart of the plug-in's API but not exported:${missing}")
    endif()
    message(FATAL_ERROR "${report}")
endif()
message(STATUS "${count} defined dynamic symbols, all of them the plug-in's API")
