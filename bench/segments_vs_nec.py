#!/usr/bin/env python3
"""Whole-process times of korvelin-nec (the segment model) against nec2c on the same decks.

The decks: the two 60-dipole arrays of bench/ at 21 segments per dipole as
bench/compare_nec.py writes them (the 5-degree sphere, four cuts, the theta = 90 cut and the
isolated directions as RP cards), and a six-element Yagi at 11 segments per element with two
gains (the Yagi of bench/segments_bench.cc). The commands run in turn, A B C A B C ..., each
on all processors and pinned to two (taskset -c CPUS); the median and spread of the wall
times and of the ratio nec2c / korvelin-nec, pair by pair, are printed.

    bench/segments_vs_nec.py [-n RUNS] [--nec PATH] [--pin CPUS] [--keep]

The machine may be shared: quote medians of interleaved runs.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import compare_nec  # noqa: E402


def yagi6():
    ys = [0.0, -0.2, 0.15, 0.4, 0.65, 0.9]
    ls = [1.0, 1.04, 0.92, 0.90, 0.88, 0.86]
    out = ["CM six-element Yagi, 11 segments per element", "CE"]
    for tag, (y, l) in enumerate(zip(ys, ls), 1):
        out.append("GW %d 11 0 %g %g 0 %g %g 0.001" % (tag, y, -0.25 * l, y, 0.25 * l))
    out += ["GE 0", "FR 0 1 0 0 299.792458 0", "EX 0 1 6 0 1.0 0.0",
            "RP 0 1 1 1000 90.0 90.0 0.0 0.0", "RP 0 1 1 1000 90.0 270.0 0.0 0.0", "EN"]
    return "\n".join(out) + "\n"


def run_once(cmd, cwd):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s exited with %d in %s" % (" ".join(cmd), p.returncode, cwd))
    return wall


def spread(v, scale=1.0, fmt="%8.1f"):
    v = sorted(x * scale for x in v)
    return (fmt + " " + fmt + " " + fmt) % (statistics.median(v), v[0], v[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", "--runs", type=int, default=7)
    ap.add_argument("--nec", action="append", default=None,
                    help="korvelin-nec binaries to time (default: build/korvelin-nec); repeatable")
    ap.add_argument("--pin", default="0,1")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    kvs = [pathlib.Path(p).resolve() for p in (a.nec or [HERE.parent / "build" / "korvelin-nec"])]
    nec = shutil.which("nec2c")
    taskset = shutil.which("taskset")
    if nec is None or taskset is None:
        sys.exit("nec2c and taskset are needed")
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kv-seg-"))
    decks = {}
    for name in ("planar60", "general60"):
        dips, dirs = compare_nec.read_kvinp(HERE / (name + ".KVINP"))
        decks[name] = compare_nec.nec_deck(dips, dirs, name)
    decks["yagi6"] = yagi6()
    try:
        for name, text in decks.items():
            work = scratch / name
            work.mkdir()
            (work / "deck.nec").write_text(text)
            cmds = {"nec2c": [nec, "-i", "deck.nec", "-o", "nec2c.out"],
                    "nec2c pinned": [taskset, "-c", a.pin, nec, "-i", "deck.nec", "-o", "nec2c.out"]}
            for i, kv in enumerate(kvs):
                tag = "korvelin-nec" + ("" if len(kvs) == 1 else " #%d" % (i + 1))
                cmds[tag] = [str(kv), "deck.nec"]
                cmds[tag + " pinned"] = [taskset, "-c", a.pin, str(kv), "deck.nec"]
            for cmd in cmds.values():
                run_once(cmd, work)
            res = {k: [] for k in cmds}
            for _ in range(a.runs):
                for k, cmd in cmds.items():
                    res[k].append(run_once(cmd, work))
            print("\n%s (wall ms: median min max)" % name)
            for k, r in res.items():
                print("  %-26s %s" % (k, spread(r, 1e3)))
            for k in res:
                if not k.startswith("korvelin"):
                    continue
                ref = res["nec2c pinned" if k.endswith("pinned") else "nec2c"]
                ratios = [x / y for x, y in zip(ref, res[k])]
                print("  nec2c / %-19s %s" % (k, spread(ratios, 1.0, "%8.2f")))
    finally:
        if a.keep:
            print("scratch kept in", scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
