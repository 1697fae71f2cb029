#!/usr/bin/env python3
"""Runs every benchmark of an already built tree and prints one table of figures.

Each figure is a ratio against a baseline measured in the same run: memcpy of the same bytes for
the fill and the callback, a mutex for the clock, ffplay on the same file and driver for the CPU
while playing (with SDL alone, a callback that only copies, as the floor under both), the same
process while playing for the CPU while starved, the device's own block period for the reaction
times and the presentation clock (on the disk driver, and on a PulseAudio null sink whose monitor
parec records), the player's memory before it creates the plug-in's device for the memory,
ffplay and sox's play on a private PulseAudio server for the whole system's CPU (the player's and
the server's), and FFmpeg's own copy of the file for a fast render. Rows marked "report" have no
target and put a figure in context. Standard library only.

Usage: figures.py BUILD_DIR [--runs N] [--trials N] [--repetitions N] [--seconds S]
                  [--pulse-seconds S] [--terminal-seconds S] [--only GROUP,...]
"""

import argparse
import array
import json
import math
import os
import re
import shlex
import statistics
import struct
import subprocess
import sys
import tempfile
import textwrap
import wave
import time

CD = {"name": "s16 2ch 44.1k", "rate": 44100, "channels": 2, "bits": 16, "float": False}
LARGEST = {"name": "f32 8ch 192k", "rate": 192000, "channels": 8, "bits": 32, "float": True}
# The largest stream in the one sample format ffplay hands SDL: both players then write the same
# bytes.
LARGEST_S16 = {"name": "s16 8ch 192k", "rate": 192000, "channels": 8, "bits": 16, "float": False}
BLOCK_FRAMES = 1024
REFILL_PERIOD_MS = 100


def bytes_per_second(fmt):
    return fmt["rate"] * fmt["channels"] * fmt["bits"] // 8


def write_tone(path, fmt, seconds):
    """A WAV of a steady tone: one second made once and written `seconds` times."""
    rate, channels = fmt["rate"], fmt["channels"]
    tone = [0.3 * math.sin(2 * math.pi * 441 * i / rate + 0.5) for i in range(rate)]
    if fmt["float"]:
        samples = array.array("f", (v for v in tone for _ in range(channels)))
        tag = 3
    else:
        samples = array.array("h", (int(v * 32767) for v in tone for _ in range(channels)))
        tag = 1
    if sys.byteorder != "little":
        samples.byteswap()
    second = samples.tobytes()
    frame = channels * fmt["bits"] // 8
    header = struct.pack("<HHIIHH", tag, channels, rate, rate * frame, frame, fmt["bits"])
    size = len(second) * seconds
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(header) + 8 + size) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(header)) + header)
        out.write(b"data" + struct.pack("<I", size))
        for _ in range(seconds):
            out.write(second)


def run_measured(args, env):
    """Runs a program to its end; returns its CPU seconds, user and system, all threads."""
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as sink:
        child = subprocess.Popen(args, env=env, stdin=stdin, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(child.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("figures: %s exited with %d" % (" ".join(args), code))
    return usage.ru_utime + usage.ru_stime


def micro_figures(build, repetitions):
    """Runs the Google Benchmark figures; medians over the repetitions, by benchmark name."""
    out = os.path.join(tempfile.gettempdir(), "kelbry-bench-micro-%d.json" % os.getpid())
    subprocess.run(
        [os.path.join(build, "bench", "kelbry_bench_micro"),
         "--benchmark_repetitions=%d" % repetitions,
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_min_time=0.2",
         "--benchmark_out_format=json", "--benchmark_out=" + out],
        check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        report = json.load(f)
    os.remove(out)
    runs = {}
    for bench in report["benchmarks"]:
        if bench.get("run_type") != "iteration":
            continue
        if "error_message" in bench:
            sys.exit("figures: %s: %s" % (bench["run_name"], bench["error_message"]))
        runs.setdefault(bench["run_name"], []).append(bench)
    medians = {}
    for name, reps in runs.items():
        keys = set(reps[0]).intersection(*reps)
        medians[name] = {k: statistics.median(r[k] for r in reps)
                         for k in keys if isinstance(reps[0][k], (int, float))}
    return medians


def reaction_figures(build, trials, workdir, largest=False):
    lines = subprocess.run(
        [os.path.join(build, "bench", "kelbry_bench_host"), "reactions", str(trials), workdir] +
        (["largest"] if largest else []),
        check=True, capture_output=True, text=True).stdout.split("\n")
    rows = [dict((k, float(v)) for k, v in re.findall(r"(\w+)=([-\d.]+)", line))
            for line in lines if line.startswith("trial=")]
    for row in rows:
        for key in ("start_us", "stop_us", "seek_us"):
            if row[key] < 0:
                sys.exit("figures: trial %d: no effect of the call found in the capture (%s)"
                         % (row["trial"], key))
    return rows


def host_playing_cpu(build, seconds, workdir, largest):
    """CPU seconds per second of the plug-in alone playing chunks made in advance."""
    args = [os.path.join(build, "bench", "kelbry_bench_host"), "play", str(seconds), workdir]
    line = subprocess.run(args + (["largest"] if largest else []),
                          check=True, capture_output=True, text=True).stdout
    return float(re.search(r"playing_cpu=([\d.]+)", line).group(1))


def starve_figures(build, seconds, workdir):
    line = subprocess.run(
        [os.path.join(build, "bench", "kelbry_bench_host"), "starve", str(seconds), workdir],
        check=True, capture_output=True, text=True).stdout
    return dict((k, float(v)) for k, v in re.findall(r"(\w+)=([-\d.]+)", line))


def lost_figures(build, seconds, workdir):
    line = subprocess.run(
        [os.path.join(build, "bench", "kelbry_bench_host"), "lost", str(seconds), workdir],
        check=True, capture_output=True, text=True).stdout
    return dict((k, float(v)) for k, v in re.findall(r"(\w+)=([-\d.]+)", line))


def spread(values):
    return "%.4f-%.4f" % (min(values), max(values))


def playback_figures(build, fmt, seconds, runs, workdir):
    """kelbry-play, ffplay and SDL alone on the same file, each through SDL's disk driver into
    /dev/null at its real-time pace, in turn, the order reversed every other round: medians and
    spreads of the CPU per second of audio, and the player's memory."""
    wav = os.path.join(workdir, "tone-%d.wav" % fmt["rate"])
    write_tone(wav, fmt, seconds)
    player = os.path.join(build, "kelbry-play", "kelbry-play")
    probe = os.path.join(build, "bench", "libkelbry_rss_probe.so")
    probe_out = os.path.join(workdir, "rss.txt")
    disk_env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull)
    disk_env.pop("SDL_DISKAUDIODELAY", None)
    ours_env = dict(disk_env, LD_PRELOAD=probe, KELBRY_RSS_PROBE_OUT=probe_out)
    floor_args = [os.path.join(build, "bench", "kelbry_sdl_floor"), str(seconds)]
    if fmt["channels"] == 8:
        floor_args.append("largest" if fmt["float"] else "largest-s16")
    players = [("ours", [player, "--quiet", "--driver", "disk", wav], ours_env),
               ("ffplay", ["ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", wav], disk_env),
               ("floor", floor_args, disk_env)]
    cpu = {name: [] for name, _, _ in players}
    added, before = [], []
    for run in range(runs):
        for name, args, env in (players if run % 2 == 0 else list(reversed(players))):
            cpu[name].append(run_measured(args, env) / seconds)
            print("figures:   run %d, %s: %.4f CPU s per s of audio" % (run + 1, name,
                                                                        cpu[name][-1]),
                  file=sys.stderr)
            if name == "ours":
                rss, peak = read_probe(probe_out)
                before.append(rss)
                added.append(peak - rss)
    os.remove(wav)
    result = {name: statistics.median(values) for name, values in cpu.items()}
    result.update({"spread_" + name: spread(values) for name, values in cpu.items()})
    # Pair by pair: the runs of one round saw the same machine.
    result["ratio"] = statistics.median(a / b for a, b in zip(cpu["ours"], cpu["ffplay"]))
    result.update({"added_kib": statistics.median(added), "before_kib": statistics.median(before)})
    return result


def read_probe(path):
    with open(path) as f:
        text = f.read()
    os.remove(path)
    return (int(re.search(r"rss_kib=(\d+)", text).group(1)),
            int(re.search(r"exit_hwm_kib=(\d+)", text).group(1)))


def memory_figure(build, fmt, workdir):
    """The player's peak memory over its own before the device, playing 5 s of `fmt` on the disk
    driver into /dev/null."""
    wav = os.path.join(workdir, "memory.wav")
    write_tone(wav, fmt, 5)
    probe_out = os.path.join(workdir, "rss.txt")
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull,
               LD_PRELOAD=os.path.join(build, "bench", "libkelbry_rss_probe.so"),
               KELBRY_RSS_PROBE_OUT=probe_out)
    env.pop("SDL_DISKAUDIODELAY", None)
    run_measured([os.path.join(build, "kelbry-play", "kelbry-play"), "--quiet", "--driver", "disk", wav],
                 env)
    os.remove(wav)
    rss, peak = read_probe(probe_out)
    return {"added_kib": peak - rss, "before_kib": rss}


def fast_render_figures(build, seconds, runs, workdir):
    """Wall seconds to render `seconds` of CD audio with kelbry-play --fast --out, to copy it
    with FFmpeg (ffmpeg -i in.wav -f wav out.wav), and to copy its bytes as they are (the disk's
    own write speed); medians of `runs`."""
    wav = os.path.join(workdir, "fast.wav")
    write_tone(wav, CD, seconds)
    out = os.path.join(workdir, "fast-out.wav")
    commands = {
        "ours": [os.path.join(build, "kelbry-play", "kelbry-play"), "--quiet", "--fast", "--out", out,
                 wav],
        "ffmpeg": ["ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-i", wav, "-f", "wav", out],
        "copy": ["cp", wav, out],
    }
    times = {name: [] for name in commands}
    for run in range(runs):
        for name, args in commands.items():
            start = time.monotonic()
            run_measured(args, dict(os.environ))
            # Every render ends on the disk, not in the page cache alone.
            os.sync()
            times[name].append(time.monotonic() - start)
            os.remove(out)
    os.remove(wav)
    return {name: statistics.median(values) for name, values in times.items()}


def fast_render_against_ffmpeg(build, seconds, runs, workdir):
    """kelbry-play --fast --out against ffmpeg -i IN -c:a pcm_s16le OUT.wav on `seconds` of CD
    audio, as a WAV and as a 16-bit FLAC, in turn (A B A B ...): medians of the wall seconds and
    of the CPU seconds (user and system, from wait4) of each, and of the ratios pair by pair. The
    player's render ends with an fsync of the file before it takes the target's name; FFmpeg's
    does not."""
    wav = os.path.join(workdir, "long.wav")
    write_tone(wav, CD, seconds)
    flac = os.path.join(workdir, "long.flac")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-i", wav, "-c:a", "flac",
                    flac], check=True)
    out = os.path.join(workdir, "long-out.wav")
    result = {}
    for name, source in (("wav", wav), ("flac", flac)):
        commands = (
            ("ours", [os.path.join(build, "kelbry-play", "kelbry-play"), "--quiet", "--fast",
                      "--out", out, source]),
            ("ffmpeg", ["ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-i", source, "-c:a",
                        "pcm_s16le", out]))
        wall = {"ours": [], "ffmpeg": []}
        cpu = {"ours": [], "ffmpeg": []}
        for run in range(runs + 1):
            for who, args in commands:
                start = time.monotonic()
                used = run_measured(args, dict(os.environ))
                elapsed = time.monotonic() - start
                os.remove(out)
                if run > 0:  # the first round warms the caches
                    wall[who].append(elapsed)
                    cpu[who].append(used)
        result[name] = {
            "wall": statistics.median(wall["ours"]), "cpu": statistics.median(cpu["ours"]),
            "ffmpeg_wall": statistics.median(wall["ffmpeg"]),
            "ffmpeg_cpu": statistics.median(cpu["ffmpeg"]),
            "wall_ratio": statistics.median(a / b for a, b in zip(wall["ours"], wall["ffmpeg"])),
            "cpu_ratio": statistics.median(a / b for a, b in zip(cpu["ours"], cpu["ffmpeg"])),
        }
    os.remove(wav)
    os.remove(flac)
    return result


def process_cpu_seconds(pid):
    """CPU seconds of every thread of process `pid` so far, from the scheduler's nanoseconds."""
    total = 0
    task_dir = "/proc/%d/task" % pid
    for task in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, task, "schedstat")) as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that has just ended
    return total / 1e9


def idle_fast_render_figures(build, seconds, workdir):
    """CPU, as a share of one core, of kelbry-play --fast --out while the render only has the
    device's silence to take: paused from its start, and fed by a FIFO that sends one second and
    then stalls; beside a real-time render, which plays all along. Each is measured over
    `seconds` that begin one second into the run, so that start-up is not counted."""
    wav = os.path.join(workdir, "idle.wav")
    write_tone(wav, CD, seconds + 30)
    out = os.path.join(workdir, "idle-out.wav")
    play = [os.path.join(build, "kelbry-play", "kelbry-play"), "--quiet", "--out", out]

    def measure(args, before=lambda child: None):
        with open(os.devnull, "wb") as sink:
            child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=sink, stderr=sink)
            before(child)
            time.sleep(1)
            cpu, wall = process_cpu_seconds(child.pid), time.monotonic()
            time.sleep(seconds)
            cpu, wall = process_cpu_seconds(child.pid) - cpu, time.monotonic() - wall
            child.stdin.write(b"quit\n")
            child.stdin.close()
            if child.wait() != 0:
                sys.exit("figures: %s failed" % " ".join(args))
        os.remove(out)
        return cpu / wall

    def pause(child):
        # A command that comes before playback starts runs once it has: the render pauses at
        # once, long before its end.
        child.stdin.write(b"pause\n")
        child.stdin.flush()

    fifo = os.path.join(workdir, "idle.fifo")
    os.mkfifo(fifo)
    with open(wav, "rb") as f:
        head = f.read(44 + bytes_per_second(CD))
    writers = []

    def send_head(child):
        # The header and one second; the FIFO then stays open, sending nothing, until the end.
        writers.append(open(fifo, "wb"))
        writers[-1].write(head)
        writers[-1].flush()

    figures = {"paused": measure(play + ["--fast", wav], pause),
               "stalled": measure(play + ["--fast", fifo], send_head),
               "playing": measure(play + [wav])}
    for writer in writers:
        writer.close()
    for path in (wav, fifo):
        os.remove(path)
    return figures


def clock_figures(build, seconds, workdir, largest):
    args = [os.path.join(build, "bench", "kelbry_bench_host"), "clock", str(seconds), workdir]
    line = subprocess.run(args + (["largest"] if largest else []),
                          check=True, capture_output=True, text=True).stdout
    return dict((k, float(v)) for k, v in re.findall(r"(\w+)=([-\d.]+)", line))


class PulseServer:
    """A private PulseAudio daemon with a null sink as its default (scripts/pulse-server). Its
    own CPU time is read from /proc, so that a run counts what it costs the server as well."""

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "pulse")
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.script = os.path.join(root, "scripts", "pulse-server")
        server = subprocess.run([self.script, "start", self.dir], check=True,
                                capture_output=True, text=True).stdout.strip()
        self.env = dict(os.environ, PULSE_SERVER=server,
                        PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"),
                        SDL_AUDIODRIVER="pulseaudio", AUDIODRIVER="pulseaudio")
        for command in (["load-module", "module-null-sink", "sink_name=bench"],
                        ["set-default-sink", "bench"]):
            subprocess.run(["pactl"] + command, env=self.env, check=True,
                           stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "runtime", "pid")) as f:
            self.pid = int(f.read())

    def cpu(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        subprocess.run([self.script, "stop", self.dir], check=False)


def whole_system_runs(server, players, seconds, runs, measure=None, server_cpu=None):
    """Each player `runs` times in turn, the order reversed every other round: the medians and
    the spreads (lowest to highest) of its own CPU and the server's, per second of audio, and
    each round's totals ("totals", for ratios pair by pair). `measure` runs a player and returns
    its CPU seconds (run_measured by default), or those and its terminal's (run_on_terminal),
    whose median is then "terminal"; `server_cpu` reads the server's CPU seconds so far
    (server.cpu by default, in clock ticks)."""
    measure = measure or run_measured
    server_cpu = server_cpu or server.cpu
    results = {name: {"own": [], "server": [], "terminal": []} for name, _ in players}
    for run in range(runs):
        order = players if run % 2 == 0 else list(reversed(players))
        for name, args in order:
            before = server_cpu()
            own = measure(args, server.env)
            if isinstance(own, tuple):
                own, terminal = own
                results[name]["terminal"].append(terminal / seconds)
            # The server finishes the stream's last requests just after the client has gone.
            time.sleep(0.2)
            results[name]["own"].append(own / seconds)
            results[name]["server"].append((server_cpu() - before) / seconds)
            print("figures:   run %d, %s: %.4f + server %.4f CPU s per s of audio"
                  % (run + 1, name, own / seconds, results[name]["server"][-1]), file=sys.stderr)
    summary = {}
    for name, r in results.items():
        totals = [a + b for a, b in zip(r["own"], r["server"])]
        summary[name] = {"own": statistics.median(r["own"]),
                         "server": statistics.median(r["server"]),
                         "total": statistics.median(totals),
                         "spread": (min(totals), max(totals)),
                         "totals": totals}
        if r["terminal"]:
            summary[name]["terminal"] = statistics.median(r["terminal"])
    return summary


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, what, ours, baseline, ratio, target, verdict):
        self.rows.append((figure, what, ours, baseline, ratio, target, verdict))

    def ratio_row(self, figure, what, ours, baseline, ratio, limit):
        verdict = "report" if limit is None else ("pass" if ratio <= limit else "MISS")
        target = "-" if limit is None else "<= %.2fx" % limit
        self.add(figure, what, ours, baseline, "%.2fx" % ratio, target, verdict)

    def print(self):
        """One Markdown table per figure, by figure (the scale figure, 8, last, as it repeats 1
        to 4), narrow enough to read as text: a row's closing parenthesis (its spread, its
        readings, its conditions) becomes a note under the table, marked [a], [b], ..."""
        self.rows.sort(key=lambda r: int(r[0]))
        head = ("Figure", "Ours", "Baseline", "Ratio", "Target", "Result")
        figures = []
        for row in self.rows:
            if not figures or figures[-1][0] != row[0]:
                figures.append((row[0], []))
            figures[-1][1].append(row[1:])
        for number, rows in figures:
            notes = []
            shown = []
            for row in rows:
                what = row[0]
                detail = re.match(r"^(.*\S) \(((?:[^()]|\([^()]*\))*)\)$", what)
                if detail:
                    notes.append(detail.group(2))
                    what = "%s [%s]" % (detail.group(1), chr(ord("a") + len(notes) - 1))
                shown.append((what,) + tuple(row[1:]))
            widths = [max(len(str(r[i])) for r in shown + [head]) for i in range(len(head))]
            line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
            print("\nFigure %s:\n" % number)
            print(line(head))
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
            for row in shown:
                print(line(row))
            if notes:
                print()
                for i, note in enumerate(notes):
                    print("- [%s] %s" % (chr(ord("a") + i), note))


# What the plots are drawn from (bench/plots.py), by group; written as JSON with --data.
PLOT_DATA = {}


def ns(value):
    return "%.0f ns" % value if value >= 100 else "%.1f ns" % value


GROUPS = ("micro", "disk", "pulse", "clock", "pulseclock", "edges", "fast", "starve",
          "reactions", "terminal", "norewinds", "paused", "keys", "start")
# What each group measures, for --help.
GROUP_HELP = (
    ("micro", "the fill, the callback, the volume scaling and the clock (figures 1 to 3, 8)"),
    ("disk", "CPU and memory playing on SDL's disk driver, against ffplay (4, 7, 8)"),
    ("pulse", "whole-system CPU on a PulseAudio null sink with rewinds, and the gap between "
     "tracks (9)"),
    ("clock", "the presentation clock against the disk driver's writes (10)"),
    ("pulseclock", "the presentation clock against parec's capture of a null sink (10)"),
    ("edges", "the drained notice, the exit, q, SIGINT and the start against the sink (12)"),
    ("fast", "fast renders against FFmpeg and cp (11)"),
    ("starve", "CPU while starved and while the device is lost (5)"),
    ("reactions", "Start, Stop and seek against the disk driver's capture (6)"),
    ("terminal", "whole-system CPU with the players on a terminal under script, against "
     "ffplay, mpv and sox, on WAV, FLAC, MP3, 96k 6ch and 192k 8ch (13; about 20 minutes)"),
    ("norewinds", "figure 9's whole-system rows, and the terminal's at CD audio, on a null sink "
     "without rewinds (13; about 20 minutes)"),
    ("paused", "CPU while paused by the space key on a terminal, player + server, against mpv "
     "(13; about 2 minutes)"),
    ("keys", "pause, resume and seek by key on a terminal, from the key to the change the sink "
     "played, against mpv (13; about 2 minutes)"),
    ("start", "start to the first frame heard, unattended, at f32 8ch 192k, against mpv (13)"),
)


def micro_rows(table, build, repetitions):
    print("figures: micro benchmarks (fill, callback, clock)...", file=sys.stderr)
    micro = micro_figures(build, repetitions)
    for fmt_index, figure, fmt in ((0, "1", CD), (1, "8", LARGEST)):
        allocations = 0.0
        for chunk, limit in ((256, None), (4096, 1.5), (65536, 1.1)):
            m = micro["BM_Fill/format:%d/chunk:%d" % (fmt_index, chunk)]
            allocations = max(allocations, m["allocs_per_fill"])
            table.ratio_row(figure, "fill one half, %s, %d B chunks" % (fmt["name"], chunk),
                            ns(m["ours_ns"]), "memcpy " + ns(m["base_ns"]), m["ratio"], limit)
            # The copy limit: one memcpy per piece from the chunks' own memory, as the fill
            # copies them; nothing that fills the half from those chunks can do less.
            table.ratio_row(figure, "  the same, against the copy limit (%.1f pieces a fill)"
                            % m["pieces_per_fill"],
                            ns(m["ours_ns"]), "memcpy per piece " + ns(m["pieces_ns"]),
                            m["ratio_pieces"], limit)
        table.add(figure, "allocations per fill once warm, %s" % fmt["name"],
                  "%g" % allocations, "-", "-", "0", "pass" if allocations == 0 else "MISS")
    for fmt_index, figure, fmt in ((0, "2", CD), (1, "8", LARGEST)):
        for volume, limit in ((100, 1.5), (50, 3.0 if fmt_index == 0 else None)):
            m = micro["BM_Callback/format:%d/volume:%d" % (fmt_index, volume)]
            table.ratio_row(figure, "callback, one %d B block, %s, volume %d"
                            % (m["block_bytes"], fmt["name"], volume),
                            ns(m["ours_ns"]), "memcpy " + ns(m["base_ns"]), m["ratio"], limit)
    for index, name in enumerate(("u8", "s16", "s32", "f32")):
        m = micro["BM_VolumeScaling/format:%d/level:64" % index]
        table.ratio_row("2", "  volume scaling alone, one 4096 B block of %s at volume 50" % name,
                        ns(m["ours_ns"]), "memcpy " + ns(m["base_ns"]), m["ratio"], None)
    for fmt_index, figure, fmt in ((0, "3", CD), (1, "8", LARGEST)):
        for refilling, how in ((0, "uncontended"), (1, "while another thread refills nonstop")):
            m = micro["BM_Clock/format:%d/refilling:%d" % (fmt_index, refilling)]
            table.ratio_row(figure, "GetCurrentPosition %s, %s" % (how, fmt["name"]),
                            ns(m["ours_ns"]), "mutex lock+unlock " + ns(m["base_ns"]),
                            m["ratio"], None)


def disk_rows(table, build, options, workdir):
    for figure, fmt in (("4", CD), ("8", LARGEST_S16)):
        print("figures: playing %d s of %s on the disk driver, %d runs of each..."
              % (options.seconds, fmt["name"], options.runs), file=sys.stderr)
        p = playback_figures(build, fmt, options.seconds, options.runs, workdir)
        table.ratio_row(figure, "CPU playing %s into /dev/null, kelbry-play at its default "
                        "with nothing to pause it (100 ms blocks; CPU s per s of audio from wait4; "
                        "spread %s; ratio: median of %d pairs)"
                        % (fmt["name"], p["spread_ours"], options.runs),
                        "%.4f" % p["ours"], "ffplay %.4f (%s)" % (p["ffplay"], p["spread_ffplay"]),
                        p["ratio"], 0.25)
        table.ratio_row(figure, "  SDL alone in 1024-frame blocks, a callback that copies "
                        "(spread %s)" % p["spread_floor"],
                        "%.4f" % p["floor"], "ffplay %.4f" % p["ffplay"],
                        p["floor"] / p["ffplay"], None)
        alone = host_playing_cpu(build, 10, workdir, fmt is LARGEST_S16)
        table.ratio_row(figure, "  the plug-in alone in a host (chunks in memory, %s)"
                        % ("f32 8ch 192k" if fmt is LARGEST_S16 else fmt["name"]),
                        "%.4f" % alone, "ffplay %.4f" % p["ffplay"], alone / p["ffplay"], None)
        memory = p if fmt is CD else memory_figure(build, LARGEST, workdir)
        measured = CD if fmt is CD else LARGEST
        limit_kib = (2 * bytes_per_second(measured) + (1 << 20)) / 1024
        table.add("7", "peak memory added by the plug-in, %s" % measured["name"],
                  "%d KiB" % memory["added_kib"], "before device %d KiB" % memory["before_kib"],
                  "%.2f s of audio" % (memory["added_kib"] * 1024 / bytes_per_second(measured)),
                  "<= 2 s + 1 MiB (%d KiB)" % limit_kib,
                  "pass" if memory["added_kib"] <= limit_kib else "MISS")


def unattended_players(player, wav):
    """The players of the whole-system rows, standard input /dev/null: "ours" is kelbry-play's
    default when nothing can pause it (100 ms blocks, a half-second server buffer), "ours46" its
    default when commands or keys can come."""
    return [("ours", [player, "--quiet", wav]),
            ("ffplay", ["ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", wav]),
            ("mpv", ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", wav]),
            ("ours46", [player, "--quiet", "--latency", "46", wav])]


def pulse_rows(table, build, options, workdir):
    seconds = options.pulse_seconds
    player = os.path.join(build, "kelbry-play", "kelbry-play")
    server = PulseServer(workdir)
    try:
        for fmt in (CD, LARGEST):
            # A sink in the stream's own format, as a device that takes it: the server's share is
            # then what the players' cadence costs it, not a resampling and downmix to its
            # default sink's 48 kHz stereo, which every player would pay alike.
            module = load_null_sink(server, "cpu%d" % fmt["rate"], fmt, rewinds=True)
            wav = os.path.join(workdir, "pulse-%d.wav" % fmt["rate"])
            write_tone(wav, fmt, seconds)
            floor = [os.path.join(build, "bench", "kelbry_sdl_floor"), str(seconds)]
            players = unattended_players(player, wav) + [
                ("ours100", [player, "--quiet", "--latency", "100", wav])]
            if fmt is CD:
                # sox's play refuses 8 channels on PulseAudio ("can not open audio device").
                players += [("sox", ["play", "-q", wav]),
                            ("ours1024", [player, "--quiet", "--latency", "23", wav]),
                            ("floor", floor)]
            print("figures: whole-system CPU of %s on a PulseAudio null sink, %d s, %d runs..."
                  % (fmt["name"], seconds, options.runs), file=sys.stderr)
            r = whole_system_runs(server, players, seconds, options.runs)
            PLOT_DATA.setdefault("whole_system", {})[fmt["name"]] = r
            os.remove(wav)
            subprocess.run(["pactl", "unload-module", module], env=server.env, check=True)
            show = lambda who: "%.4f + %.4f" % (r[who]["own"], r[who]["server"])
            spread_of = lambda who: "%.4f-%.4f" % r[who]["spread"]
            table.ratio_row("9", "whole-system CPU, %s on PulseAudio, kelbry-play at its default "
                            "with nothing to pause it (100 ms blocks, 0.5 s server buffer; player + "
                            "server; spread %s)" % (fmt["name"], spread_of("ours")),
                            show("ours"), "ffplay " + show("ffplay"),
                            r["ours"]["total"] / r["ffplay"]["total"], 0.5)
            table.ratio_row("9", "  at its default with commands or keys (46 ms blocks, the server "
                            "holds one; spread %s)" % spread_of("ours46"), show("ours46"),
                            "ffplay " + show("ffplay"),
                            r["ours46"]["total"] / r["ffplay"]["total"], 0.5)
            table.ratio_row("9", "  the default with nothing to pause it, against mpv",
                            show("ours"), "mpv " + show("mpv"),
                            r["ours"]["total"] / r["mpv"]["total"], None)
            if fmt is CD:
                table.ratio_row("9", "  the default with nothing to pause it, against sox",
                                show("ours"), "sox " + show("sox"),
                                r["ours"]["total"] / r["sox"]["total"], 1.0)
                table.ratio_row("9", "  --latency 100 alone (the server holds one block; spread %s)"
                                % spread_of("ours100"), show("ours100"), "sox " + show("sox"),
                                r["ours100"]["total"] / r["sox"]["total"], None)
                table.ratio_row("9", "  at the classic block, 1024 frames (--latency 23)",
                                show("ours1024"), "SDL alone " + show("floor"),
                                r["ours1024"]["total"] / r["floor"]["total"], None)
            else:
                table.ratio_row("9", "  --latency 100 alone (the server holds one block; sox "
                                "cannot play it)", show("ours100"), "ffplay " + show("ffplay"),
                                r["ours100"]["total"] / r["ffplay"]["total"], None)
        converted_rows(table, server, player, options, workdir)
        gap_rows(table, server, player, options, workdir)
    finally:
        server.stop()


STEREO48 = {"name": "f32 2ch 48k", "rate": 48000, "channels": 2, "bits": 32, "float": True}


def converted_rows(table, server, player, options, workdir):
    """A converted stream, 192 kHz 7.1 to 48 kHz stereo, on a sink in 48 kHz stereo: kelbry-play
    converts it with libswresample (--gapless=yes after a one-second lead-in track in the sink's
    format, which sets the stream's format), ffplay hands SDL the file's own format and the server
    resamples and downmixes it. The lead-in second counts against kelbry-play."""
    seconds = options.pulse_seconds
    module = load_null_sink(server, "conv", STEREO48, rewinds=True)
    lead = os.path.join(workdir, "lead-48k.wav")
    wav = os.path.join(workdir, "conv-192k.wav")
    write_tone(lead, STEREO48, 1)
    write_tone(wav, LARGEST, seconds)
    players = [("ours", [player, "--quiet", "--gapless=yes", lead, wav]),
               ("ffplay", ["ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", wav])]
    print("figures: whole-system CPU of %s converted to %s on a PulseAudio null sink, %d s, "
          "%d runs..." % (LARGEST["name"], STEREO48["name"], seconds, options.runs),
          file=sys.stderr)
    r = whole_system_runs(server, players, seconds, options.runs)
    os.remove(lead)
    os.remove(wav)
    subprocess.run(["pactl", "unload-module", module], env=server.env, check=True)
    show = lambda who: "%.4f + %.4f" % (r[who]["own"], r[who]["server"])
    table.ratio_row("9", "whole-system CPU of a converted stream, %s to %s (kelbry-play "
                    "converts, the server takes 48 kHz stereo; ffplay leaves it to the server; "
                    "spread %.4f-%.4f)" % ((LARGEST["name"], STEREO48["name"]) + r["ours"]["spread"]),
                    show("ours"), "ffplay " + show("ffplay"),
                    r["ours"]["total"] / r["ffplay"]["total"], None)


MONO48 = {"name": "s16 1ch 48k", "rate": 48000, "channels": 1, "bits": 16, "float": False}


def longest_inner_silence_ms(capture, rate):
    """The longest run of silent s16 stereo frames between the first and the last sound."""
    frames = [capture[i:i + 4] for i in range(0, len(capture) - 3, 4)]
    loud = [i for i, f in enumerate(frames) if f != b"\0\0\0\0"]
    if not loud:
        return None
    longest = max((b - a - 1 for a, b in zip(loud, loud[1:])), default=0)
    return longest * 1000.0 / rate


def gap_rows(table, server, player, options, workdir):
    """The silence heard between a 44.1 kHz stereo track and a 48 kHz mono one, from parec's
    capture of a null sink without rewinds: with the device set up again for the second (the
    default) at both block sizes, and with --gapless=yes."""
    rate = 48000
    module = subprocess.run(
        ["pactl", "load-module", "module-null-sink", "sink_name=gap", "format=s16le",
         "rate=%d" % rate, "channels=2", "norewinds=1"],
        env=server.env, check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run(["pactl", "set-default-sink", "gap"], env=server.env, check=True)
    first = os.path.join(workdir, "gap-a.wav")
    second = os.path.join(workdir, "gap-b.wav")
    write_tone(first, CD, 1)
    write_tone(second, MONO48, 1)
    capture = os.path.join(workdir, "gap.raw")
    cases = [("default, nothing to pause it (100 ms blocks, 0.5 s server buffer)", [], 100),
             ("default, --latency 46", ["--latency", "46"], 46),
             ("--gapless=yes, nothing to pause it", ["--gapless=yes"], 100)]
    print("figures: the gap between tracks in two formats on PulseAudio, %d runs..."
          % options.runs, file=sys.stderr)
    for what, extra, block_ms in cases:
        gaps = []
        for _ in range(options.runs):
            with open(capture, "wb") as out:
                recorder = subprocess.Popen(
                    ["parec", "-d", "gap.monitor", "--raw", "--format=s16le", "--rate=%d" % rate,
                     "--channels=2", "--latency-msec=10"], stdout=out, env=server.env)
                time.sleep(0.3)
                subprocess.run([player, "--quiet"] + extra + [first, second],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               env=server.env, check=True)
                time.sleep(0.3)
                recorder.terminate()
                recorder.wait()
            with open(capture, "rb") as f:
                gap = longest_inner_silence_ms(f.read(), rate)
            if gap is not None:
                gaps.append(gap)
        gaps.sort()
        median = gaps[len(gaps) // 2]
        table.add("9", "gap between tracks in two formats, %s (spread %.1f-%.1f ms)"
                  % (what, gaps[0], gaps[-1]), "%.1f ms" % median,
                  "block %d ms" % block_ms, "%.2f blocks" % (median / block_ms), "<= 2 blocks",
                  "pass" if median <= 2 * block_ms else "MISS")
    for path in (first, second, capture):
        os.remove(path)
    subprocess.run(["pactl", "unload-module", module], env=server.env, check=True)


def clock_rows(table, build, options, workdir):
    for fmt, largest in ((CD, False), (LARGEST, True)):
        print("figures: the presentation clock, %s..." % fmt["name"], file=sys.stderr)
        c = clock_figures(build, 10, workdir, largest)
        block_ms = c["block_us"] / 1000
        table.add("10", "presentation position against the disk driver's writes, %s, median "
                  "%.2f ms (%d readings)" % (fmt["name"], c["error_median_us"] / 1000,
                                            c["clock_samples"]),
                  "worst %.2f ms" % (c["error_worst_us"] / 1000),
                  "device block %.2f ms" % block_ms,
                  "%.2f blocks" % (c["error_worst_us"] / c["block_us"]), "<= 1 block",
                  "pass" if c["error_worst_us"] <= c["block_us"] else "MISS")
        table.add("10", "  read every ms: largest step beyond the time between readings, %s "
                  "(largest step %.1f ms)" % (fmt["name"], c["step_worst_us"] / 1000),
                  "%.2f ms" % (c["step_excess_worst_us"] / 1000),
                  "latency %.2f ms" % (c["latency_us"] / 1000), "-", "<= 1 ms",
                  "pass" if c["step_excess_worst_us"] <= 1000 else "MISS")


# The channel map SDL gives a PulseAudio stream (PulseAudio's WAVEEX order): a sink and a capture
# with the same map and format pass the stream's samples on untouched.
WAVE_CHANNELS = ("front-left", "front-right", "front-center", "lfe", "rear-left", "rear-right",
                 "front-left-of-center", "front-right-of-center")


def load_null_sink(server, name, fmt, rewinds=False):
    """A null sink in `fmt`, the server's default from now on, by default without rewinds (so
    that its monitor hands on each sample once, as played); returns its module index. With
    rewinds it schedules as a sound card's sink does, waking as seldom as its streams' buffers
    allow, which is what the whole-system CPU rows measure."""
    sample = "float32le" if fmt["float"] else "s%dle" % fmt["bits"]
    module = subprocess.run(
        ["pactl", "load-module", "module-null-sink", "sink_name=" + name, "format=" + sample,
         "rate=%d" % fmt["rate"], "channels=%d" % fmt["channels"],
         "channel_map=" + ",".join(WAVE_CHANNELS[:fmt["channels"]])]
        + ([] if rewinds else ["norewinds=1"]),
        env=server.env, check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run(["pactl", "set-default-sink", name], env=server.env, check=True)
    return module


def pulse_clock_rows(table, build, options, workdir):
    """The presentation position read every ms against the frame a null sink played at that
    moment, from parec's capture of its monitor (bench/PulseClockHost.cpp says how a captured
    frame gets its time): 10 s at each format, at the renderer's own block, at 46 ms, and at
    kelbry-play's default when nothing can pause it (100 ms blocks, a 500 ms server buffer)."""
    seconds = 10
    PLOT_DATA["pulse_clock"] = []
    server = PulseServer(workdir)
    try:
        for fmt, variant in ((CD, "cd"), (LARGEST, "largest")):
            module = load_null_sink(server, "clock%d" % fmt["rate"], fmt)
            for block_us, buffer_ms, how in (
                    (0, "", "the default block"), (46000, "", "46 ms blocks"),
                    (100000, "500", "100 ms blocks and a 500 ms server buffer")):
                print("figures: the presentation clock against parec on PulseAudio, %s, %s..."
                      % (fmt["name"], how), file=sys.stderr)
                readings = os.path.join(workdir, "clock-readings.txt")
                line = subprocess.run(
                    [os.path.join(build, "bench", "kelbry_bench_pulse_clock"), str(seconds),
                     "clock%d" % fmt["rate"], variant, str(block_us)],
                    env=dict(server.env, KELBRY_BENCH_READINGS=readings,
                             KELBRY_BENCH_SERVER_BUFFER_MS=buffer_ms), check=True,
                    capture_output=True, text=True).stdout
                c = dict((k, float(v)) for k, v in re.findall(r"(\w+)=([-\d.]+)", line))
                with open(readings) as f:
                    series = [[float(v) for v in row.split()] for row in f if row.strip()]
                PLOT_DATA["pulse_clock"].append(
                    {"format": fmt["name"], "block_us": c["block_us"],
                     "buffer_ms": int(buffer_ms or 0), "readings": series})
                blocks = c["error_worst_us"] / c["block_us"]
                what = ("presentation position against parec on PulseAudio, %s"
                        % fmt["name"]) if block_us == 0 else "  the same with " + how
                table.add("10", "%s, median %.2f ms, signed %+.2f (%d readings)"
                          % (what, c["error_median_us"] / 1000, c["error_bias_us"] / 1000,
                             c["clock_samples"]),
                          "worst %.2f ms" % (c["error_worst_us"] / 1000),
                          "device block %.2f ms" % (c["block_us"] / 1000),
                          "%.2f blocks" % blocks, "<= 2 blocks", "pass" if blocks <= 2 else "MISS")
                print("figures:   %s" % line.strip(), file=sys.stderr)
            subprocess.run(["pactl", "unload-module", module], env=server.env, check=True)
    finally:
        server.stop()


def marked_wav(path, frames):
    """16-bit stereo at 44.1 kHz whose frame k carries k + 1: its low 16 bits on the left, its
    high ones on the right (the marks kelbry_bench_pulse_clock reads back from a capture)."""
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<HH", (k + 1) & 0xffff, (k + 1) >> 16)
                               for k in range(frames)))


# parec's latency beside each player run unattended, no shorter than its stream asks of the sink:
# kelbry-play's 500 ms server buffer and mpv's 200 ms ask for more than a null sink's longest
# 50 ms; ffplay's SDL stream of 2048-frame blocks asks for 12 ms, under the usual 20 (a capture of
# 50 ms pieces cannot time a sink that renders in smaller ones).
CAPTURE_MS = {"kelbry-play": 500, "mpv": 500, "ffplay": 20}


def edge_rows(table, build, options, workdir):
    """The edges of a run on a private PulseAudio server's null sink without rewinds (with
    rewinds its monitor hands on what it rendered ahead and may render again): the drained
    notice against the sink's last frame (the plug-in in kelbry_bench_pulse_clock), and each
    player's exit, quit and silence against parec's capture of a marked file; on a terminal the
    players run under script(1), showing their status lines. Rounds alternate the players'
    order; medians with their spreads."""
    runs = options.runs
    server = PulseServer(workdir)
    pulse_clock = os.path.join(build, "bench", "kelbry_bench_pulse_clock")
    ours = os.path.join(build, "kelbry-play", "kelbry-play")
    wav = os.path.join(workdir, "marked.wav")
    marked_wav(wav, 44100 * 4 + 12345)
    try:
        load_null_sink(server, "edges", CD)
        for block_us, buffer_ms, how in ((46000, "", "at 46 ms blocks (on a terminal)"),
                                         (100000, "500", "at 100 ms blocks and a 500 ms server "
                                          "buffer (unattended)")):
            print("figures: the drained notice %s..." % how, file=sys.stderr)
            env = dict(server.env, KELBRY_BENCH_SERVER_BUFFER_MS=buffer_ms)
            out = subprocess.run([pulse_clock, "drained", str(runs), "edges", "cd", str(block_us)],
                                 env=env, check=True, capture_output=True, text=True).stdout
            after = [float(v) / 1000 for v in re.findall(r"drained_after_us=([-\d.]+)", out)]
            table.add("12", "drained notice after the sink played the last frame, %s, %s (%d runs)"
                      % (CD["name"], how, len(after)),
                      "%.1f ms (%.1f to %.1f)" % (statistics.median(after), min(after), max(after)),
                      "-", "-", "0 to 20 ms",
                      "pass" if 0 <= min(after) and max(after) <= 20 else "MISS")

        def script(command):
            return ["script", "-qfec", " ".join(shlex.quote(a) for a in command), "/dev/null"]

        mpv = ["mpv", "--no-config", "--no-video"]
        # What each case measures: (row, key of kelbry_bench_pulse_clock's line, target in ms).
        end = [("the last frame heard to the exit", "end_to_exit", 30)]
        # Unattended, a player's standard input is /dev/null (nothing can pause it: kelbry-play
        # then asks for 100 ms blocks and a 500 ms server buffer), and the capture asks the sink
        # for no shorter a latency than the player's stream does (CAPTURE_MS).
        cases = (
            ("on a terminal", "none", 0,
             [("kelbry-play", script([ours, wav])), ("mpv", script(mpv + [wav])),
              ("ffplay", script(["ffplay", "-nodisp", "-autoexit", wav]))], end),
            ("unattended", "none", 0,
             [("kelbry-play", [ours, "--quiet", wav]), ("mpv", mpv + ["--really-quiet", wav]),
              ("ffplay", ["ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", wav])],
             end + [("start to the first frame heard", "start_to_first", 60)]),
            ("on a terminal", "key", 2000,
             [("kelbry-play", script([ours, wav])), ("mpv", script(mpv + [wav]))],
             [("q to the exit", "quit_to_exit", 30)]),
            ("unattended", "signal", 2000,
             [("kelbry-play", [ours, "--quiet", wav]), ("mpv", mpv + ["--really-quiet", wav])],
             [("SIGINT to silence", "quit_to_silence", 30)]),
        )
        for where, how, quit_ms, players, measures in cases:
            print("figures: %s, %s..." % (", ".join(m[0] for m in measures), where),
                  file=sys.stderr)
            values = {(name, key): [] for name, _ in players for _, key, _ in measures}
            alone = where == "unattended"
            for run in range(runs):
                order = players if run % 2 == 0 else list(reversed(players))
                for name, command in order:
                    env = dict(server.env, KELBRY_BENCH_UNATTENDED="1" if alone else "",
                               KELBRY_BENCH_CAPTURE_MS=str(CAPTURE_MS[name]) if alone else "")
                    out = subprocess.run([pulse_clock, "end", "edges", str(quit_ms), how]
                                         + command, env=env, check=True,
                                         capture_output=True, text=True).stdout
                    for _, key, _ in measures:
                        found = re.search(key + r"_us=([-\d.]+)", out)
                        if found:
                            values[(name, key)].append(float(found.group(1)) / 1000)
                    print("figures:   run %d, %s: %s" % (run + 1, name, out.strip()[-200:]),
                          file=sys.stderr)
            for what, key, limit in measures:
                mine = values[("kelbry-play", key)]
                peers = ", ".join("%s %.1f ms (%.1f to %.1f)" % (name, statistics.median(v),
                                                                 min(v), max(v))
                                  for (name, k), v in values.items()
                                  if k == key and name != "kelbry-play" and v)
                table.add("12", "%s, %s, %s (%d runs)" % (what, where, CD["name"], len(mine)),
                          "%.1f ms (%.1f to %.1f)" % (statistics.median(mine), min(mine),
                                                      max(mine)),
                          peers, "-", "<= %d ms" % limit, "pass" if max(mine) <= limit else "MISS")
    finally:
        server.stop()


def on_terminal(command):
    """`command` under script(1): on a terminal of its own, as a user runs it, its status line
    shown (script ends when its standard input does)."""
    return ["script", "-qfec", " ".join(shlex.quote(a) for a in command), "/dev/null"]


def run_on_terminal(args, env):
    """Runs a program to its end under script(1), its standard input a pipe that stays open
    until then and its terminal's output dropped; returns the CPU seconds of the program (with
    the shell that runs it) and those of script itself, which carries the program's output."""
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(on_terminal(args), env=env, stdin=subprocess.PIPE, stdout=sink,
                                 stderr=sink)
        # Ended but not yet reaped: its own time can still be read, apart from its children's.
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        with open("/proc/%d/schedstat" % child.pid) as f:
            terminal = int(f.read().split()[0]) / 1e9
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        child.stdin.close()
    if child.returncode != 0:
        sys.exit("figures: %s exited with %d on a terminal" % (" ".join(args), child.returncode))
    return usage.ru_utime + usage.ru_stime - terminal, terminal


SIX96 = {"name": "s16 6ch 96k", "rate": 96000, "channels": 6, "bits": 16, "float": False}


def terminal_sources(fmt, codec, seconds, workdir):
    """A tone of `seconds` in `fmt`, as a WAV or encoded by FFmpeg ("flac", "mp3"); its path."""
    wav = os.path.join(workdir, "terminal-%d-%d.wav" % (fmt["rate"], fmt["channels"]))
    write_tone(wav, fmt, seconds)
    if codec == "wav":
        return wav
    encoded = wav[:-3] + codec
    encoder = ["-c:a", "flac"] if codec == "flac" else ["-c:a", "libmp3lame", "-b:a", "192k"]
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-i", wav] + encoder
                   + [encoded], check=True)
    os.remove(wav)
    return encoded


def paired_ratio(r, ours, peer):
    """The median and the spread of the rounds' own ratios of whole-system totals."""
    ratios = [a / b for a, b in zip(r[ours]["totals"], r[peer]["totals"])]
    return statistics.median(ratios), min(ratios), max(ratios)


def terminal_players(player, path, with_sox):
    """Each player at its default on a terminal, on `path`; sox's play where it can open the
    stream on PulseAudio (not 8 channels)."""
    players = [("ours", [player, path]),
               ("ffplay", ["ffplay", "-nodisp", "-autoexit", path]),
               ("mpv", ["mpv", "--no-config", "--no-video", "--ao=pulse", path])]
    if with_sox:
        players.append(("sox", ["play", path]))
    return players


def terminal_cpu_rows(table, server, player, cases, sink_what, options, workdir, rewinds):
    """The whole-system rows of players on a terminal (under script, status lines shown): for
    each (format, codec, sox can play it), kelbry-play at its terminal default against ffplay,
    mpv and sox, each ratio the median of the rounds' own ratios."""
    seconds = options.terminal_seconds
    for fmt, codec, with_sox in cases:
        module = load_null_sink(server, "term%d" % fmt["rate"], fmt, rewinds=rewinds)
        path = terminal_sources(fmt, codec, seconds, workdir)
        what = "%s %s" % (fmt["name"], codec.upper())
        print("figures: whole-system CPU on a terminal, %s, %s, %d s, %d runs..."
              % (what, sink_what, seconds, options.runs), file=sys.stderr)
        # The server's CPU from the scheduler's nanoseconds: a run of 10 s costs it a tenth of a
        # second, ten clock ticks.
        r = whole_system_runs(server, terminal_players(player, path, with_sox), seconds,
                              options.runs, run_on_terminal,
                              lambda: process_cpu_seconds(server.pid))
        PLOT_DATA.setdefault("terminal_cpu", {})["%s, %s" % (what, sink_what)] = r
        os.remove(path)
        subprocess.run(["pactl", "unload-module", module], env=server.env, check=True)
        show = lambda who: "%.4f + %.4f" % (r[who]["own"], r[who]["server"])
        peers = [("ffplay", 0.35), ("mpv", 1.0)] + ([("sox", 1.0)] if with_sox else [])
        for index, (peer, limit) in enumerate(peers):
            ratio, low, high = paired_ratio(r, "ours", peer)
            if index == 0:
                head = ("whole-system CPU on a terminal, %s, %s, kelbry-play at its terminal "
                        "default against %s" % (what, sink_what, peer))
            else:
                head = "  the same against %s" % peer
            table.add("13", "%s (player + server, script's own %.4f and %.4f apart; pairs' "
                      "ratios %.2fx-%.2fx, totals %.4f-%.4f)"
                      % (head, r["ours"]["terminal"], r[peer]["terminal"], low, high,
                         r["ours"]["spread"][0], r["ours"]["spread"][1]),
                      show("ours"), "%s %s" % (peer, show(peer)), "%.2fx" % ratio,
                      "<= %.2fx" % limit, "pass" if ratio <= limit else "MISS")


def terminal_rows(table, build, options, workdir):
    """Whole-system CPU with the players on a terminal, on a null sink with rewinds (as a sound
    card's sink schedules), for CD audio as a WAV, a FLAC and an MP3, and for 96 kHz 6 channels
    and 192 kHz 8 channels."""
    player = os.path.join(build, "kelbry-play", "kelbry-play")
    server = PulseServer(workdir)
    try:
        terminal_cpu_rows(table, server, player,
                          ((CD, "wav", True), (CD, "flac", True), (CD, "mp3", True),
                           (SIX96, "wav", True), (LARGEST, "wav", False)),
                          "on a sink with rewinds", options, workdir, rewinds=True)
    finally:
        server.stop()


def norewinds_rows(table, build, options, workdir):
    """Figure 9's main whole-system rows, and the terminal's at CD audio, on a null sink without
    rewinds: such a sink wakes at a short fixed period whatever its streams' buffers, so a long
    server buffer saves less there."""
    seconds = options.pulse_seconds
    player = os.path.join(build, "kelbry-play", "kelbry-play")
    server = PulseServer(workdir)
    try:
        for fmt in (CD, LARGEST):
            module = load_null_sink(server, "norew%d" % fmt["rate"], fmt, rewinds=False)
            wav = os.path.join(workdir, "norewinds-%d.wav" % fmt["rate"])
            write_tone(wav, fmt, seconds)
            players = unattended_players(player, wav)
            if fmt is CD:
                players.append(("sox", ["play", "-q", wav]))
            print("figures: whole-system CPU of %s on a null sink without rewinds, %d s, %d "
                  "runs..." % (fmt["name"], seconds, options.runs), file=sys.stderr)
            r = whole_system_runs(server, players, seconds, options.runs)
            PLOT_DATA.setdefault("whole_system_norewinds", {})[fmt["name"]] = r
            os.remove(wav)
            subprocess.run(["pactl", "unload-module", module], env=server.env, check=True)
            show = lambda who: "%.4f + %.4f" % (r[who]["own"], r[who]["server"])
            rows = [("ours", "ffplay", "whole-system CPU, %s on a null sink without rewinds, "
                     "kelbry-play at its default with nothing to pause it" % fmt["name"], 0.5),
                    ("ours46", "ffplay", "  at its default with commands or keys (46 ms "
                     "blocks)", 0.5),
                    ("ours", "mpv", "  the default with nothing to pause it, against mpv", None)]
            if fmt is CD:
                rows.append(("ours", "sox", "  the default with nothing to pause it, against "
                             "sox", 1.0))
            for ours, peer, what, limit in rows:
                ratio, low, high = paired_ratio(r, ours, peer)
                table.ratio_row("13", "%s (player + server; pairs' ratios %.2fx-%.2fx)"
                                % (what, low, high), show(ours), "%s %s" % (peer, show(peer)),
                                ratio, limit)
        terminal_cpu_rows(table, server, player, ((CD, "wav", True),),
                          "on a sink without rewinds", options, workdir, rewinds=False)
    finally:
        server.stop()


def descendants(pid):
    """The processes below `pid`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (FileNotFoundError, ProcessLookupError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        below = children.get(pending.pop(), [])
        found += below
        pending += below
    return found


def paused_cpu(server, command, seconds):
    """CPU, as a share of one core, of a player on a terminal paused by its space key (the
    player with whatever it runs, and the server), over `seconds` from a second after the key;
    the player has played 1.5 s before it."""
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(on_terminal(command), env=server.env, stdin=subprocess.PIPE,
                                 stdout=sink, stderr=sink)
        try:
            time.sleep(1.5)
            child.stdin.write(b" ")
            child.stdin.flush()
            time.sleep(1.0)
            tree = descendants(child.pid)

            def player_cpu():
                total = 0.0
                for pid in tree:
                    try:
                        total += process_cpu_seconds(pid)
                    except FileNotFoundError:
                        pass
                return total

            own, served, wall = player_cpu(), process_cpu_seconds(server.pid), time.monotonic()
            time.sleep(seconds)
            own, served = player_cpu() - own, process_cpu_seconds(server.pid) - served
            wall = time.monotonic() - wall
            child.stdin.write(b"q")
            child.stdin.close()
            child.wait(timeout=10)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    return own / wall, served / wall


def paused_rows(table, build, options, workdir):
    """CPU while paused on a terminal, kelbry-play against mpv, each paused by its space key, on
    a null sink with rewinds; the server's CPU with no stream at all beside them."""
    seconds = 5
    player = os.path.join(build, "kelbry-play", "kelbry-play")
    server = PulseServer(workdir)
    wav = os.path.join(workdir, "paused.wav")
    write_tone(wav, CD, 30)
    try:
        load_null_sink(server, "paused", CD, rewinds=True)
        players = [("ours", [player, wav]),
                   ("mpv", ["mpv", "--no-config", "--no-video", "--ao=pulse", wav])]
        print("figures: CPU while paused on a terminal, %d runs..." % options.runs,
              file=sys.stderr)
        values = {name: [] for name, _ in players}
        idle = []
        for run in range(options.runs):
            before, wall = process_cpu_seconds(server.pid), time.monotonic()
            time.sleep(1)
            idle.append((process_cpu_seconds(server.pid) - before) / (time.monotonic() - wall))
            for name, command in (players if run % 2 == 0 else list(reversed(players))):
                values[name].append(paused_cpu(server, command, seconds))
                print("figures:   run %d, %s: %.3f %% + server %.3f %% of a core"
                      % ((run + 1, name) + tuple(100 * v for v in values[name][-1])),
                      file=sys.stderr)
        totals = {name: [a + b for a, b in v] for name, v in values.items()}
        median = lambda name, i: 100 * statistics.median(v[i] for v in values[name])
        ours, mpv = statistics.median(totals["ours"]), statistics.median(totals["mpv"])
        table.add("13", "CPU while paused on a terminal, %s, player + server, %d s from a second "
                  "after the space key (totals %.3f-%.3f %%; mpv's %.3f-%.3f %%; the server with "
                  "no stream %.3f %%)" % ((CD["name"], seconds)
                                          + tuple(100 * x for x in (min(totals["ours"]),
                                                                    max(totals["ours"]),
                                                                    min(totals["mpv"]),
                                                                    max(totals["mpv"]),
                                                                    statistics.median(idle)))),
                  "%.3f %% + %.3f %%" % (median("ours", 0), median("ours", 1)),
                  "mpv %.3f %% + %.3f %%" % (median("mpv", 0), median("mpv", 1)),
                  "%.2fx" % (ours / mpv) if mpv > 0 else "-", "<= mpv's",
                  "pass" if ours <= mpv else "MISS")
    finally:
        os.remove(wav)
        server.stop()


def key_rows(table, build, options, workdir):
    """Pause, resume and a seek forward by the keys on a terminal (players under script), from
    the key to the change as a null sink without rewinds played it (parec's capture of a marked
    file, timed as figure 10 times it), kelbry-play against mpv; medians with their spreads."""
    server = PulseServer(workdir)
    pulse_clock = os.path.join(build, "bench", "kelbry_bench_pulse_clock")
    wav = os.path.join(workdir, "marked-keys.wav")
    marked_wav(wav, 44100 * 12)
    players = [("kelbry-play", on_terminal([os.path.join(build, "kelbry-play", "kelbry-play"),
                                            wav])),
               ("mpv", on_terminal(["mpv", "--no-config", "--no-video", "--ao=pulse", wav]))]
    keys = (("pause_us", "space (pause) to silence"), ("resume_us", "space (resume) to sound"),
            ("seek_us", "right arrow (seek 5 s forward) to the new position"))
    try:
        load_null_sink(server, "keys", CD)
        print("figures: pause, resume and seek by key on a terminal, %d runs..." % options.runs,
              file=sys.stderr)
        values = {(name, key): [] for name, _ in players for key, _ in keys}
        for run in range(options.runs):
            for name, command in (players if run % 2 == 0 else list(reversed(players))):
                out = subprocess.run([pulse_clock, "keys", "keys"] + command, env=server.env,
                                     check=True, capture_output=True, text=True).stdout
                for key, _ in keys:
                    values[(name, key)].append(
                        float(re.search(key + r"=([-\d.]+)", out).group(1)) / 1000)
                # The player's terminal output comes first (script passes it on).
                print("figures:   run %d, %s: %s"
                      % (run + 1, name, out[out.rfind("pause_us="):].strip()), file=sys.stderr)
        for key, what in keys:
            mine, peer = values[("kelbry-play", key)], values[("mpv", key)]
            table.add("13", "%s on a terminal, %s (%d runs)" % (what, CD["name"], len(mine)),
                      "%.1f ms (%.1f to %.1f)" % (statistics.median(mine), min(mine), max(mine)),
                      "mpv %.1f ms (%.1f to %.1f)" % (statistics.median(peer), min(peer),
                                                       max(peer)),
                      "-", "<= 50 ms", "pass" if max(mine) <= 50 else "MISS")
    finally:
        os.remove(wav)
        server.stop()


def marked_float_wav(path, fmt, frames):
    """32-bit float in `fmt` whose frame k carries (k + 1) / 2^24, negated in odd channels (the
    marks kelbry_bench_pulse_clock reads back from a capture of float samples)."""
    channels = fmt["channels"]
    marks = array.array("f", ((k + 1) / 16777216.0 for k in range(frames)))
    negated = array.array("f", (-v for v in marks))
    samples = array.array("f", bytes(4 * channels * frames))
    for channel in range(channels):
        samples[channel::channels] = negated if channel % 2 else marks
    if sys.byteorder != "little":
        samples.byteswap()
    frame = 4 * channels
    header = struct.pack("<HHIIHH", 3, channels, fmt["rate"], fmt["rate"] * frame, frame, 32)
    data = samples.tobytes()
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(header) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(header)) + header)
        out.write(b"data" + struct.pack("<I", len(data)))
        out.write(data)


def start_rows(table, build, options, workdir):
    """Start to the first frame heard, unattended, at f32 8ch 192k (figure 12 times CD audio):
    each player's start against parec's capture of a marked file on a null sink without rewinds,
    kelbry-play against mpv (ffplay hands SDL 16-bit samples, which lose the float marks)."""
    server = PulseServer(workdir)
    pulse_clock = os.path.join(build, "bench", "kelbry_bench_pulse_clock")
    wav = os.path.join(workdir, "marked-largest.wav")
    marked_float_wav(wav, LARGEST, LARGEST["rate"] * 2)
    players = [("kelbry-play", [os.path.join(build, "kelbry-play", "kelbry-play"), "--quiet",
                                wav]),
               ("mpv", ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse",
                        wav])]
    try:
        load_null_sink(server, "start", LARGEST)
        print("figures: start to the first frame heard, %s, %d runs..."
              % (LARGEST["name"], options.runs), file=sys.stderr)
        values = {name: [] for name, _ in players}
        for run in range(options.runs):
            for name, command in (players if run % 2 == 0 else list(reversed(players))):
                # Unattended as in figure 12: standard input /dev/null, the capture at no
                # shorter a latency than the player's stream.
                env = dict(server.env, KELBRY_BENCH_FORMAT="largest", KELBRY_BENCH_UNATTENDED="1",
                           KELBRY_BENCH_CAPTURE_MS=str(CAPTURE_MS[name]))
                out = subprocess.run([pulse_clock, "end", "start", "0", "none"] + command,
                                     env=env, check=True, capture_output=True, text=True).stdout
                values[name].append(
                    float(re.search(r"start_to_first_us=([-\d.]+)", out).group(1)) / 1000)
                print("figures:   run %d, %s: %s" % (run + 1, name, out.strip()[-200:]),
                      file=sys.stderr)
        mine, peer = values["kelbry-play"], values["mpv"]
        table.add("13", "start to the first frame heard, unattended, %s (%d runs)"
                  % (LARGEST["name"], len(mine)),
                  "%.1f ms (%.1f to %.1f)" % (statistics.median(mine), min(mine), max(mine)),
                  "mpv %.1f ms (%.1f to %.1f)" % (statistics.median(peer), min(peer), max(peer)),
                  "-", "<= 60 ms", "pass" if max(mine) <= 60 else "MISS")
    finally:
        os.remove(wav)
        server.stop()


def fast_rows(table, build, options, workdir):
    seconds = options.seconds
    print("figures: fast renders of %d s of %s..." % (seconds, CD["name"]), file=sys.stderr)
    f = fast_render_figures(build, seconds, 5, workdir)
    table.add("11", "kelbry-play --fast --out, %d s of %s (times real time)" % (seconds, CD["name"]),
              "%.3f s (%.0fx)" % (f["ours"], seconds / f["ours"]),
              "ffmpeg -i -f wav %.3f s" % f["ffmpeg"], "%.1fx" % (f["ours"] / f["ffmpeg"]),
              ">= 100x real time", "pass" if seconds / f["ours"] >= 100 else "MISS")
    table.add("11", "  the disk's own write speed: cp of the same file",
              "%.3f s" % f["ours"], "cp %.3f s" % f["copy"], "%.1fx" % (f["ours"] / f["copy"]),
              "-", "report")
    print("figures: fast renders of 5 minutes against FFmpeg's...", file=sys.stderr)
    long = fast_render_against_ffmpeg(build, 300, 5, workdir)
    for name, what in (("wav", "WAV"), ("flac", "16-bit FLAC")):
        f = long[name]
        for key, unit in (("wall", "wall"), ("cpu", "CPU")):
            table.ratio_row("11", "kelbry-play --fast --out of 5 min of %s %s, %s s" % (
                                CD["name"], what, unit),
                            "%.3f s" % f[key], "ffmpeg -c:a pcm_s16le %.3f s" % f["ffmpeg_" + key],
                            f[key + "_ratio"], 1.0)
    print("figures: CPU of an idle fast render...", file=sys.stderr)
    idle = idle_fast_render_figures(build, 5, workdir)
    for key, what in (("paused", "paused 5 s"), ("stalled", "its input stalled 5 s")):
        table.add("11", "  CPU of a fast render %s (the device's silence in real time)" % what,
                  "%.2f %% of a core" % (100 * idle[key]),
                  "real-time render %.2f %%" % (100 * idle["playing"]),
                  "%.2fx" % (idle[key] / idle["playing"]), "< 1 % of a core",
                  "pass" if idle[key] < 0.01 else "MISS")


def starve_rows(table, build, options, workdir):
    print("figures: CPU while starved...", file=sys.stderr)
    s = starve_figures(build, 5, workdir)
    for key, what in (("starved_cpu", "provider returns nothing for 5 s"),
                      ("hung_cpu", "provider hangs 5 s, callback waiting (%.0f blocks/s)"
                       % s["hung_blocks_per_s"])):
        table.add("5", "CPU while starved: " + what, "%.2f %% of a core" % (100 * s[key]),
                  "playing %.2f %%" % (100 * s["playing_cpu"]),
                  "%.2fx" % (s[key] / s["playing_cpu"]), "< 1 % of a core",
                  "pass" if s[key] < 0.01 else "MISS")
    print("figures: CPU while the device is lost...", file=sys.stderr)
    s = lost_figures(build, 5, workdir)
    table.add("5", "CPU while waiting for a lost device (an open every 500 ms)",
              "%.2f %% of a core" % (100 * s["lost_cpu"]),
              "playing %.2f %%" % (100 * s["playing_cpu"]),
              "%.2fx" % (s["lost_cpu"] / s["playing_cpu"]), "< 1 % of a core",
              "pass" if s["lost_cpu"] < 0.01 else "MISS")


def reaction_rows(table, build, options, workdir):
    for fmt, largest in ((CD, False), (LARGEST, True)):
        print("figures: reaction times, %s, %d trials..." % (fmt["name"], options.trials),
              file=sys.stderr)
        trials = reaction_figures(build, options.trials, workdir, largest)
        PLOT_DATA.setdefault("reactions", {})[fmt["name"]] = trials
        period_us = statistics.median(t["block_us"] for t in trials)
        block_ms = period_us / 1000
        for key, what, limit_blocks in (
                ("start_us", "Start to first audio byte", 2),
                ("stop_us", "Stop to silence", 1),
                ("seek_us", "seek while playing to first new byte",
                 (REFILL_PERIOD_MS + 2 * block_ms) / block_ms)):
            worst = max(t[key] / t["block_us"] for t in trials)
            worst_ms = max(t[key] for t in trials) / 1000
            table.add("6", "%s, %s, worst of %d" % (what, fmt["name"], len(trials)),
                      "%.1f ms (median %.1f)" % (worst_ms,
                                                 statistics.median(t[key] for t in trials) / 1000),
                      "device block %.2f ms" % block_ms,
                      "%.2f blocks" % worst, "<= %.1f blocks (%.0f ms)"
                      % (limit_blocks, limit_blocks * block_ms),
                      "pass" if worst <= limit_blocks else "MISS")


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="groups:\n" + "\n".join(textwrap.fill(text, 90, initial_indent="  %-11s " % name,
                                                     subsequent_indent=" " * 14)
                                       for name, text in GROUP_HELP))
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5,
                        help="runs of each player, in alternating order")
    parser.add_argument("--trials", type=int, default=20, help="reaction-time trials")
    parser.add_argument("--repetitions", type=int, default=7, help="micro benchmark repetitions")
    parser.add_argument("--seconds", type=int, default=20,
                        help="length of the file played on the disk driver and rendered")
    parser.add_argument("--pulse-seconds", type=int, default=20,
                        help="length of the file played on PulseAudio")
    parser.add_argument("--terminal-seconds", type=int, default=10,
                        help="length of the files played on a terminal (group terminal, and "
                        "norewinds' terminal rows)")
    parser.add_argument("--data", help="write what the plots are drawn from to this JSON file, "
                        "after each group (the groups this run leaves out stay as they were)")
    parser.add_argument("--only", default=",".join(GROUPS),
                        help="comma-separated groups to run, of: " + ", ".join(GROUPS))
    options = parser.parse_args()
    groups = options.only.split(",")
    for group in groups:
        if group not in GROUPS:
            parser.error("unknown group %r" % group)
    build = os.path.abspath(options.build)
    table = Table()

    if "micro" in groups:
        micro_rows(table, build, options.repetitions)
    steps = {"disk": disk_rows, "pulse": pulse_rows, "clock": clock_rows,
             "pulseclock": pulse_clock_rows, "edges": edge_rows, "fast": fast_rows,
             "starve": starve_rows, "reactions": reaction_rows, "terminal": terminal_rows,
             "norewinds": norewinds_rows, "paused": paused_rows, "keys": key_rows,
             "start": start_rows}
    if options.data and os.path.exists(options.data):
        with open(options.data) as f:
            PLOT_DATA.update(json.load(f))
    with tempfile.TemporaryDirectory(prefix="kelbry-bench-") as workdir:
        for group in GROUPS[1:]:
            if group in groups:
                steps[group](table, build, options, workdir)
                if options.data:
                    with open(options.data, "w") as f:
                        json.dump(PLOT_DATA, f)

    table.print()
    misses = sum(1 for row in table.rows if row[-1] == "MISS")
    print("\n%d of %d targets missed." % (misses, sum(1 for r in table.rows if r[-1] != "report")))


if __name__ == "__main__":
    main()
