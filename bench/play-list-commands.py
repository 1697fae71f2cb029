#!/usr/bin/env python3
"""What a listener hears when commands come on a FIFO while kelbry-play plays a list gaplessly.

Five 3 s tracks of one format (44100 Hz, stereo, 16-bit) play on a private PulseAudio server
(scripts/pulse-server) whose null sink's monitor parec records. Every frame of every track says
which track and frame it is (left: the frame modulo 32768; right: 8 times the track's number plus
the frame divided by 32768), so the recording tells what was heard and when. One run with no
command, then one run for each command, sent 1 s into track 3 (status at 2 s into it): each line
says which track and frame was heard next, and how late each "playing k/5" line came after its
track was first heard. Standard library only.

Usage: play-list-commands.py PLAYER [--runs N] [--command WORDS ...]
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 44100
TRACKS = 5
SECONDS = 3
DEFAULT_COMMANDS = [("next", 1.0), ("prev", 1.0), ("seek 0", 1.0), ("seek +1", 1.0),
                    ("status", 2.0)]


def write_tracks(folder):
    paths = []
    frames = RATE * SECONDS
    for track in range(1, TRACKS + 1):
        samples = array.array("h", bytes(4 * frames))
        for frame in range(frames):
            samples[2 * frame] = frame % 32768
            samples[2 * frame + 1] = 8 * track + frame // 32768
        path = os.path.join(folder, "t%d.wav" % track)
        with wave.open(path, "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(samples.tobytes())
        paths.append(path)
    return paths


def heard(left, right):
    """(track, frame) of one recorded frame, or None for silence or anything else."""
    track = right // 8
    if right < 8 or track > TRACKS or left < 0:
        return None
    return track, (right % 8) * 32768 + left


class Recorder:
    """parec on the sink's monitor; each read's frames get the time the read came back."""

    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["parec", "-d", "list.monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=10"], stdout=subprocess.PIPE, env=env)
        self.frames = []  # (time, track, frame) for every recorded frame that holds a track
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        pending = b""
        count = 0
        while True:
            data = os.read(self.proc.stdout.fileno(), 4096)
            if not data:
                return
            now = time.monotonic()
            pending += data
            whole = len(pending) // 4 * 4
            samples = array.array("h", pending[:whole])
            pending = pending[whole:]
            n = len(samples) // 2
            got = []
            for i in range(n):
                what = heard(samples[2 * i], samples[2 * i + 1])
                if what:
                    # The read's last frame came now; the ones before it earlier.
                    got.append((now - (n - 1 - i) / RATE, what[0], what[1]))
            count += n
            with self.lock:
                self.frames.extend(got)

    def latest(self):
        with self.lock:
            return self.frames[-1] if self.frames else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(2)


def pieces(frames):
    """The recording as pieces of consecutive frames: (time, track, first frame, frames)."""
    out = []
    for t, track, frame in frames:
        if out and out[-1][1] == track and out[-1][2] + out[-1][3] == frame:
            out[-1][3] += 1
        else:
            out.append([t, track, frame, 1])
    return out


def one_run(player, env, paths, command, at):
    recorder = Recorder(env)
    time.sleep(0.3)
    # Commands on a pipe, as from a script.
    proc = subprocess.Popen([player] + paths, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)
    lines = []

    def read_lines():
        for line in proc.stdout:
            lines.append((time.monotonic(), line.rstrip("\n")))

    reader = threading.Thread(target=read_lines, daemon=True)
    reader.start()
    sent = None
    deadline = time.monotonic() + 30
    while command and time.monotonic() < deadline:
        latest = recorder.latest()
        if latest and latest[1] == 3 and latest[2] >= at * RATE:
            sent = (time.monotonic(), latest[1], latest[2])
            proc.stdin.write(command + "\n")
            proc.stdin.flush()
            break
        time.sleep(0.005)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
    proc.stdin.close()
    reader.join(2)
    err = proc.stderr.read()
    time.sleep(0.3)
    recorder.stop()
    return pieces(recorder.frames), lines, sent, proc.returncode, err


def describe(result, command):
    parts, lines, sent, status, err = result
    out = []
    if command:
        if not sent:
            out.append("  %s: never sent (track 3 never heard)" % command)
        else:
            # The piece heard when the command went, and the one after it: a jump unless that
            # piece ran to its track's end and the next track followed from its first frame.
            at = next((i for i, p in enumerate(parts) if p[0] <= sent[0] < p[0] + p[3] / RATE),
                      None)
            what = ("  %s sent at track %d frame %d: " % (command, sent[1], sent[2]))
            following = parts[at + 1] if at is not None and at + 1 < len(parts) else None
            ran_on = following is not None and (
                parts[at][2] + parts[at][3] == SECONDS * RATE and following[2] == 0 and
                following[1] == parts[at][1] + 1)
            if following and not ran_on:
                what += "then track %d frame %d (%.3f s in), %.0f ms later" % (
                    following[1], following[2], following[2] / RATE,
                    1000 * (following[0] - sent[0]))
            else:
                what += "playback ran on (no jump heard)"
            out.append(what)
        for t, line in lines:
            if "position=" in line or re.match(r"^-?\d+\.\d+$", line):
                heard_then = [p for p in parts if p[0] <= t]
                at = ""
                if heard_then:
                    p = heard_then[-1]
                    at = " (heard then: track %d at %.3f s)" % (
                        p[1], (p[2] + (t - p[0]) * RATE) / RATE)
                out.append("    printed: %s%s" % (line, at))
    firsts = {}
    for p in parts:
        firsts.setdefault(p[1], p[0])
    for t, line in lines:
        m = re.search(r"playing (\d+)/%d" % TRACKS, line)
        if m:
            k = int(m.group(1))
            # The piece of track k whose start is nearest the line: the line's delay after it
            # (negative: the line came first, as the device's latency runs).
            starts = [p[0] for p in parts if p[1] == k]
            if starts:
                nearest = min(starts, key=lambda start: abs(t - start))
                out.append("    playing %d/%d line %+.0f ms after the track was heard" % (
                    k, TRACKS, 1000 * (t - nearest)))
    heard_tracks = sorted(firsts)
    printed = sorted({int(m.group(1)) for _, l in lines
                      for m in [re.search(r"playing (\d+)/", l)] if m})
    out.append("    tracks heard %s, lines for %s, exit %s%s" % (
        heard_tracks, printed, status,
        (", stderr: " + err.strip().replace("\n", " | ")) if err.strip() else ""))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("player")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--command", action="append", default=None)
    args = parser.parse_args()
    commands = ([(c, 2.0 if c in ("status", "position") else 1.0) for c in args.command]
                if args.command else DEFAULT_COMMANDS)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    script = os.path.join(root, "scripts", "pulse-server")
    workdir = tempfile.mkdtemp(prefix="play-list-commands-")
    pulse = os.path.join(workdir, "pulse")
    server = subprocess.run([script, "start", pulse], check=True, capture_output=True,
                            text=True).stdout.strip()
    env = dict(os.environ, PULSE_SERVER=server,
               PULSE_CLIENTCONFIG=os.path.join(pulse, "client.conf"),
               SDL_AUDIODRIVER="pulseaudio")
    try:
        for command in (["load-module", "module-null-sink", "sink_name=list", "format=s16le",
                         "rate=%d" % RATE, "channels=2", "norewinds=1"],
                        ["set-default-sink", "list"]):
            subprocess.run(["pactl"] + command, env=env, check=True, stdout=subprocess.DEVNULL)
        paths = write_tracks(workdir)
        for run in range(args.runs):
            for command, at in [(None, 0)] + commands:
                result = one_run(args.player, env, paths, command, at)
                print("run %d, %s" % (run + 1, command or "no command"))
                print(describe(result, command))
                sys.stdout.flush()
    finally:
        subprocess.run([script, "stop", pulse], check=False)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
