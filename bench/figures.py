#!/usr/bin/env python3
"""Runs every benchmark of an already built tree and prints one table of figures.

Each figure is a ratio against a baseline measured in the same run: memcpy of the same bytes for
the fill and the callback, a mutex for the clock, ffplay on the same file and driver for the CPU
while playing (with SDL alone, a callback that only copies, as the floor under both), the same
process while playing for the CPU while starved, the device's own block period for the reaction
times, and the player's memory before it creates the plug-in's device for the memory. Rows marked
"report" have no target and put a figure in context. Standard library only.

Usage: figures.py BUILD_DIR [--runs N] [--trials N] [--repetitions N] [--seconds S]
"""

import argparse
import array
import json
import math
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile

CD = {"name": "s16 2ch 44.1k", "rate": 44100, "channels": 2, "bits": 16, "float": False}
LARGEST = {"name": "f32 8ch 192k", "rate": 192000, "channels": 8, "bits": 32, "float": True}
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


def reaction_figures(build, trials, workdir):
    lines = subprocess.run(
        [os.path.join(build, "bench", "kelbry_bench_host"), "reactions", str(trials), workdir],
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


def playback_figures(build, fmt, seconds, runs, workdir):
    """kelbry-play --quiet --out and ffplay -nodisp -autoexit on the same file, in turn."""
    wav = os.path.join(workdir, "tone-%d.wav" % fmt["rate"])
    write_tone(wav, fmt, seconds)
    player = os.path.join(build, "tools", "kelbry-play")
    probe = os.path.join(build, "bench", "libkelbry_rss_probe.so")
    probe_out = os.path.join(workdir, "rss.txt")
    ours, theirs, floor, added, before = [], [], [], [], []
    for run in range(runs):
        out_wav = os.path.join(workdir, "ours.wav")
        ours_env = dict(os.environ, LD_PRELOAD=probe, KELBRY_RSS_PROBE_OUT=probe_out)
        ours_args = [player, "--quiet", "--out", out_wav, wav]
        ff_env = dict(os.environ, SDL_AUDIODRIVER="disk",
                      SDL_DISKAUDIOFILE=os.path.join(workdir, "ffplay.raw"))
        ff_env.pop("SDL_DISKAUDIODELAY", None)
        ff_args = ["ffplay", "-nodisp", "-autoexit", wav]
        floor_env = dict(ff_env, SDL_DISKAUDIOFILE=os.path.join(workdir, "floor.raw"))
        floor_args = [os.path.join(build, "bench", "kelbry_sdl_floor"), str(seconds)]
        if fmt is LARGEST:
            floor_args.append("largest")
        order = [("ours", ours_args, ours_env), ("ffplay", ff_args, ff_env),
                 ("floor", floor_args, floor_env)]
        if run % 2:
            order.reverse()
        for who, args, env in order:
            cpu = run_measured(args, env)
            print("figures:   run %d, %s: %.4f CPU s per s of audio" % (run + 1, who, cpu / seconds),
                  file=sys.stderr)
            if who == "ours":
                ours.append(cpu / seconds)
                with open(probe_out) as f:
                    probe_text = f.read()
                rss = int(re.search(r"rss_kib=(\d+)", probe_text).group(1))
                peak = int(re.search(r"exit_hwm_kib=(\d+)", probe_text).group(1))
                before.append(rss)
                added.append(peak - rss)
                os.remove(out_wav)
            elif who == "ffplay":
                theirs.append(cpu / seconds)
                os.remove(os.path.join(workdir, "ffplay.raw"))
            else:
                floor.append(cpu / seconds)
                os.remove(os.path.join(workdir, "floor.raw"))
    os.remove(wav)
    return {"ours": statistics.median(ours), "ffplay": statistics.median(theirs),
            "floor": statistics.median(floor),
            "added_kib": statistics.median(added), "before_kib": statistics.median(before),
            "ours_all": ours, "ffplay_all": theirs}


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
        # By figure; the scale figure (8) last, as it repeats 1 to 4.
        self.rows.sort(key=lambda r: int(r[0]))
        head = ("Fig", "Figure", "Ours", "Baseline", "Ratio", "Target", "Result")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in self.rows:
            print(line(row))


def ns(value):
    return "%.0f ns" % value if value >= 100 else "%.1f ns" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3, help="playback runs of each player")
    parser.add_argument("--trials", type=int, default=20, help="reaction-time trials")
    parser.add_argument("--repetitions", type=int, default=7, help="micro benchmark repetitions")
    parser.add_argument("--seconds", type=int, default=30, help="length of the played file")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    table = Table()

    print("figures: micro benchmarks (fill, callback, clock)...", file=sys.stderr)
    micro = micro_figures(build, options.repetitions)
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
        for volume, limit in ((100, 1.5), (50, None)):
            m = micro["BM_Callback/format:%d/volume:%d" % (fmt_index, volume)]
            table.ratio_row(figure, "callback, one %d B block, %s, volume %d"
                            % (m["block_bytes"], fmt["name"], volume),
                            ns(m["ours_ns"]), "memcpy " + ns(m["base_ns"]), m["ratio"], limit)
    for fmt_index, figure, fmt in ((0, "3", CD), (1, "8", LARGEST)):
        for refilling, how in ((0, "uncontended"), (1, "while another thread refills nonstop")):
            m = micro["BM_Clock/format:%d/refilling:%d" % (fmt_index, refilling)]
            table.ratio_row(figure, "GetCurrentPosition %s, %s" % (how, fmt["name"]),
                            ns(m["ours_ns"]), "mutex lock+unlock " + ns(m["base_ns"]),
                            m["ratio"], None)

    with tempfile.TemporaryDirectory(prefix="kelbry-bench-") as workdir:
        for figure, fmt in (("4", CD), ("8", LARGEST)):
            print("figures: playing %d s of %s, %d runs of each player..."
                  % (options.seconds, fmt["name"], options.runs), file=sys.stderr)
            p = playback_figures(build, fmt, options.seconds, options.runs, workdir)
            table.ratio_row(figure, "CPU while playing %d s of %s (CPU s per s of audio)"
                            % (options.seconds, fmt["name"]),
                            "%.4f" % p["ours"], "ffplay %.4f" % p["ffplay"],
                            p["ours"] / p["ffplay"], 0.25)
            table.ratio_row(figure, "  the floor: SDL's disk driver alone, a callback that copies",
                            "%.4f" % p["floor"], "ffplay %.4f" % p["ffplay"],
                            p["floor"] / p["ffplay"], None)
            alone = host_playing_cpu(build, 10, workdir, fmt is LARGEST)
            table.ratio_row(figure, "  the same, plug-in alone in a host (chunks in memory)",
                            "%.4f" % alone, "ffplay %.4f" % p["ffplay"], alone / p["ffplay"],
                            None)
            limit_kib = (2 * bytes_per_second(fmt) + (1 << 20)) / 1024
            table.add("7", "peak memory added by the plug-in, %s" % fmt["name"],
                      "%d KiB" % p["added_kib"], "before device %d KiB" % p["before_kib"],
                      "%.2f s of audio" % (p["added_kib"] * 1024 / bytes_per_second(fmt)),
                      "<= 2 s + 1 MiB (%d KiB)" % limit_kib,
                      "pass" if p["added_kib"] <= limit_kib else "MISS")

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

        print("figures: reaction times, %d trials..." % options.trials, file=sys.stderr)
        trials = reaction_figures(build, options.trials, workdir)
        block_ms = BLOCK_FRAMES * 1000.0 / CD["rate"]
        period_us = statistics.median(t["block_us"] for t in trials)
        for key, what, limit_blocks in (
                ("start_us", "Start to first audio byte", 2),
                ("stop_us", "Stop to silence", 1),
                ("seek_us", "seek while playing to first new byte",
                 (REFILL_PERIOD_MS + 2 * block_ms) / block_ms)):
            worst = max(t[key] / t["block_us"] for t in trials)
            worst_ms = max(t[key] for t in trials) / 1000
            table.add("6", "%s, worst of %d" % (what, len(trials)),
                      "%.1f ms (median %.1f)" % (worst_ms,
                                                 statistics.median(t[key] for t in trials) / 1000),
                      "device block %.2f ms" % (period_us / 1000),
                      "%.2f blocks" % worst, "<= %.1f blocks (%.0f ms)"
                      % (limit_blocks, limit_blocks * block_ms),
                      "pass" if worst <= limit_blocks else "MISS")

    table.print()
    misses = sum(1 for row in table.rows if row[-1] == "MISS")
    print("\n%d of %d targets missed." % (misses, sum(1 for r in table.rows if r[-1] != "report")))


if __name__ == "__main__":
    main()
