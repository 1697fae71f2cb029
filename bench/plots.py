#!/usr/bin/env python3
"""Draws the benchmark's figures as SVG plots for docs/performance.md, from the JSON that
figures.py --data writes (bench/run does both). A group the run left out (--only) draws nothing.

  whole-system-cpu.svg   whole-system CPU (the player's and the PulseAudio server's) per second
                         of audio, per player and format, beside ffplay, mpv and sox
  presentation-clock.svg the presentation clock's error over 10 s against parec's capture of the
                         sink, per format and device block
  reactions.svg          the spread of the reaction times (Start, Stop, seek) of every trial,
                         against the device block

Usage: plots.py DATA.json OUT_DIR
"""

import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The same bytes for the same figures: no date, fixed element ids.
plt.rcParams["svg.hashsalt"] = "kelbry-bench"
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["font.size"] = 9
SAVE = {"format": "svg", "metadata": {"Date": None}}
# The presentation clock's readings are drawn in bins of this many seconds.
BIN_S = 0.02

# The players of the whole-system rows, as the plot names them, in the plot's order.
# kelbry-play at its default when nothing can pause it (100 ms blocks, a half-second server
# buffer), and at its default when keys or commands can come (46 ms blocks).
PLAYERS = (
    ("ours", "kelbry-play"),
    ("ours46", "kelbry-play\n46 ms"),
    ("ffplay", "ffplay"),
    ("mpv", "mpv"),
    ("sox", "sox"),
)


def whole_system(data, out):
    formats = list(data)
    fig, axes = plt.subplots(1, len(formats), figsize=(4.2 * len(formats), 3.4), squeeze=False,
                             layout="constrained")
    for ax, fmt in zip(axes[0], formats):
        runs = data[fmt]
        shown = [(key, label) for key, label in PLAYERS if key in runs]
        xs = range(len(shown))
        own = [1000 * runs[key]["own"] for key, _ in shown]
        server = [1000 * runs[key]["server"] for key, _ in shown]
        totals = [1000 * runs[key]["total"] for key, _ in shown]
        low = [t - 1000 * runs[key]["spread"][0] for t, (key, _) in zip(totals, shown)]
        high = [1000 * runs[key]["spread"][1] - t for t, (key, _) in zip(totals, shown)]
        ax.bar(xs, own, color="#3b6ea5", label="the player")
        ax.bar(xs, server, bottom=own, color="#a5c3e0", label="the PulseAudio server")
        ax.errorbar(xs, totals, yerr=[low, high], fmt="none", ecolor="black", capsize=3,
                    linewidth=0.8, label="spread of the runs' totals")
        ax.set_xticks(list(xs))
        ax.set_xticklabels([label for _, label in shown], fontsize=8)
        ax.set_title(fmt)
        ax.set_ylabel("CPU ms per second of audio")
        ax.grid(axis="y", linewidth=0.3)
        ax.set_axisbelow(True)
    axes[0][0].legend(fontsize=7, loc="upper left")
    fig.suptitle("Whole-system CPU on a PulseAudio null sink (medians of the runs)")
    fig.savefig(os.path.join(out, "whole-system-cpu.svg"), **SAVE)
    plt.close(fig)


def presentation_clock(data, out):
    formats = []
    for run in data:
        if run["format"] not in formats:
            formats.append(run["format"])
    fig, axes = plt.subplots(len(formats), 1, figsize=(7.5, 2.4 * len(formats)), squeeze=False,
                             sharex=True, layout="constrained")
    for ax, fmt in zip(axes[:, 0], formats):
        for run in (r for r in data if r["format"] == fmt):
            # A reading every millisecond is more than a page shows: each 20 ms bin is drawn as
            # the band from its least to its greatest error.
            bins = {}
            for seconds, error_us in run["readings"]:
                bins.setdefault(int(seconds / BIN_S), []).append(error_us / 1000)
            keys = sorted(bins)
            ax.fill_between([k * BIN_S for k in keys], [min(bins[k]) for k in keys],
                            [max(bins[k]) for k in keys], step="post", linewidth=0.3, alpha=0.7,
                            label="%.1f ms device blocks%s" % (
                                run["block_us"] / 1000,
                                ", %g ms server buffer" % run["buffer_ms"]
                                if run.get("buffer_ms") else ""))
        ax.axhline(0, color="black", linewidth=0.6)
        ax.set_title("%s: the clock less what the sink played" % fmt, fontsize=9)
        ax.set_ylabel("error, ms")
        ax.grid(linewidth=0.3)
        ax.legend(fontsize=7, loc="lower right")
    axes[-1][0].set_xlabel("seconds into the run (a reading every ms; a band spans 20 ms of them)")
    fig.suptitle("GetPresentationPosition against parec's capture of the sink")
    fig.savefig(os.path.join(out, "presentation-clock.svg"), **SAVE)
    plt.close(fig)


def reactions(data, out):
    calls = (("start_us", "Start to\nfirst byte"), ("stop_us", "Stop to\nsilence"),
             ("seek_us", "seek to\nfirst new byte"))
    formats = list(data)
    fig, axes = plt.subplots(1, len(formats), figsize=(3.6 * len(formats), 3.2), squeeze=False,
                             sharey=True, layout="constrained")
    for ax, fmt in zip(axes[0], formats):
        trials = data[fmt]
        values = [[t[key] / 1000 for t in trials] for key, _ in calls]
        ax.boxplot(values, widths=0.5, showfliers=False, medianprops={"color": "#3b6ea5"})
        for i, vs in enumerate(values, start=1):
            # Each trial as a point, spread sideways so that equal times stay apart.
            xs = [i - 0.15 + 0.3 * j / max(1, len(vs) - 1) for j in range(len(vs))]
            ax.scatter(xs, vs, s=6, color="black", zorder=3)
        block_ms = sorted(t["block_us"] for t in trials)[len(trials) // 2] / 1000
        ax.axhline(block_ms, color="#c0392b", linestyle="--", linewidth=0.8)
        ax.set_xticks(range(1, len(calls) + 1))
        ax.set_xticklabels([label for _, label in calls], fontsize=7)
        ax.set_title("%s, %d trials\n(dashed: one device block, %.1f ms)"
                     % (fmt, len(trials), block_ms), fontsize=9)
        ax.grid(axis="y", linewidth=0.3)
    axes[0][0].set_ylabel("ms from the call to the capture")
    fig.suptitle("Reaction times on SDL's disk driver")
    fig.savefig(os.path.join(out, "reactions.svg"), **SAVE)
    plt.close(fig)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().split("\n\n")[-1])
    with open(sys.argv[1]) as f:
        data = json.load(f)
    out = sys.argv[2]
    drawn = []
    for key, draw in (("whole_system", whole_system), ("pulse_clock", presentation_clock),
                      ("reactions", reactions)):
        if key in data:
            draw(data[key], out)
            drawn.append(key)
    print("plots: drew %s in %s" % (", ".join(drawn) or "nothing", out), file=sys.stderr)


if __name__ == "__main__":
    main()
