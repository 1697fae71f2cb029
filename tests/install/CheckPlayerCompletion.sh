#!/usr/bin/env bash
# The player's bash completion as `cmake --install` put it, run as bash runs it: its options are
# the player's (--help's), --device offers what `kelbry-play --list-devices` lists for the
# --driver given before it (names with spaces quoted), --driver the SDL drivers, --out WAV and
# FLAC names and folders, a FILE any file. The player is a stub that prints two devices.
#   CheckPlayerCompletion.sh COMPLETION PLAYER WORK_DIR
set -euo pipefail
completion=$1 player=$2 work=$3
fail() { echo "completion: $*" >&2; exit 1; }
[[ -f $completion ]] || fail "cmake --install did not install $completion"
rm -rf "$work" && mkdir -p "$work/files/sub"
touch "$work/files/a.wav" "$work/files/b.FLAC" "$work/files/c.txt"
cat >"$work/stub" <<'STUB'
#!/bin/sh
echo "$*" >"$(dirname "$0")/stub-arguments"
printf 'Built-in Audio Analog Stereo\nUSB DAC\n'
STUB
chmod +x "$work/stub"

# complete WORD...: what the completion offers for the last WORD, one a line, sorted.
complete_words() {
    (cd "$work/files" && bash --norc -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _kelbry_play
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@" | sort)
}
expect() { # expected (lines) then WORD...
    local want=$1 got
    shift
    got=$(complete_words "$@")
    [[ $got == "$want" ]] || fail "for '$*' offered [$got], not [$want]"
}

options=$(complete_words kelbry-play - | tr '\n' ' ')
wanted=$("$player" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort | tr '\n' ' ')
[[ $options == "$wanted" ]] || fail "offers the options [$options], --help has [$wanted]"
expect "--device" kelbry-play --dev
expect $'Built-in\\ Audio\\ Analog\\ Stereo\nUSB\\ DAC' "$work/stub" --device ""
expect 'USB\ DAC' "$work/stub" --driver alsa --device U
[[ $(cat "$work/stub-arguments") == "--driver alsa --list-devices" ]] ||
    fail "ran the player with [$(cat "$work/stub-arguments")] for the devices of --driver alsa"
expect "pulseaudio" kelbry-play --driver pul
expect $'a.wav\nb.FLAC\nsub' kelbry-play --out ""
expect $'a.wav\nb.FLAC\nc.txt\nsub' kelbry-play --quiet ""
expect "" kelbry-play --volume ""
echo "the completion offers the player's options, devices, drivers and files"
