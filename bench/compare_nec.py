#!/usr/bin/env python3
"""Whole-process times of korvelin against the NEC-2 engine nec2c on the same arrays.

For every KVINP given (default: bench/general60.KVINP and bench/planar60.KVINP) a NEC-2
deck of the same array is written: each dipole one straight wire of 21 segments, radius
1e-4 wavelength, the wavelength 1 m (299.792458 MHz), 1 V at the centre of dipole 1, and
the directions korvelin samples: the 5-degree sphere grid, the three main-plane cuts at
1-degree steps and the isolated directions. Then korvelin (in a scratch directory beside
the deck, on the disk this script is run from) and nec2c run in turn, A B A B ..., and the
median and spread of each figure and of the ratio nec2c / korvelin, pair by pair, are
printed. A third command, korvelin pinned to two processors (taskset -c 0,1), takes its turn
in the same rotation, since other machines may have only two.

    bench/compare_nec.py [-n RUNS] [--korvelin PATH] [--against PATH] [--pin CPUS] [KVINP ...]

--against names an earlier korvelin binary: it takes its turns in the same rotation (on
all processors and pinned, in a scratch directory of its own), so that the earlier and the
present program are measured side by side under the same load.

The machine may be shared: quote medians, and pin (--pin) when comparing figures.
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
SEGS = 21           # segments per dipole in the NEC-2 model
RADIUS = 1.0e-4     # wire radius, wavelengths
FREQ = 299.792458   # MHz: a wavelength of 1 m, so coordinates in wavelengths are metres


def read_kvinp(path):
    """Dipoles (x, y, z, ux, uy, uz) and isolated directions (theta, phi) of a KVINP written
    as bench/'s are: numbers separated by blanks or commas, no repeat counts or empty values
    (korvelin-nec converts any KVINP)."""
    lines = pathlib.Path(path).read_text().splitlines()
    words = [ln.replace(",", " ").split() for ln in lines[2:]]
    words = [w for w in words if w]
    nod = int(words[0][0])
    dips = [tuple(float(v) for v in w[1:7]) for w in words[1:1 + nod]]
    dirs = []
    if len(words) > 1 + nod:
        ndir = int(words[1 + nod][0])
        dirs = [(float(w[1]), float(w[2])) for w in words[2 + nod:2 + nod + max(ndir, 0)]]
    return dips, dirs


def nec_deck(dips, dirs, title):
    """A NEC-2 deck of the array: half-wave-scaled dipoles from centre - u/4 to centre + u/4."""
    out = ["CM " + title, "CE"]
    for tag, (x, y, z, ux, uy, uz) in enumerate(dips, 1):
        a = (x - 0.25 * ux, y - 0.25 * uy, z - 0.25 * uz)
        b = (x + 0.25 * ux, y + 0.25 * uy, z + 0.25 * uz)
        out.append("GW %d %d %.7g %.7g %.7g %.7g %.7g %.7g %g" % ((tag, SEGS) + a + b + (RADIUS,)))
    out += ["GE 0", "FR 0 1 0 0 %.6f 0" % FREQ, "EX 0 1 %d 0 1.0 0.0" % (SEGS // 2 + 1)]
    # Sphere: theta 0..180, phi 0..360 in 5-degree steps (37 x 73 directions).
    out.append("RP 0 37 73 1000 0.0 0.0 5.0 5.0")
    # Cuts: theta 90 with phi 0..360; phi 90, 270, 0 and 180 with theta 0..180; 1-degree steps.
    out.append("RP 0 1 361 1000 90.0 0.0 1.0 1.0")
    for phi in (90.0, 270.0, 0.0, 180.0):
        out.append("RP 0 181 1 1000 0.0 %.1f 1.0 1.0" % phi)
    for th, ph in dirs:
        out.append("RP 0 1 1 1000 %.4f %.4f 0.0 0.0" % (th, ph))
    out.append("EN")
    return "\n".join(out) + "\n"


def run_once(cmd, cwd):
    """Wall and user+sys CPU seconds of one whole process (and the kernel's peak resident
    size, which for a child of this script includes the script's own)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         close_fds=False)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s exited with %d in %s" % (" ".join(cmd), code, cwd))
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0


def peak_mib(cmd, cwd):
    """Peak resident size of one run as /usr/bin/time reports it (at most that), or None."""
    if not os.path.exists("/usr/bin/time"):
        return None
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    try:
        return int(r.stderr.strip().splitlines()[-1]) / 1024.0
    except (ValueError, IndexError):
        return None


def spread(values, scale=1.0, fmt="%8.2f"):
    v = sorted(x * scale for x in values)
    return (fmt + " " + fmt + " " + fmt) % (statistics.median(v), v[0], v[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("kvinp", nargs="*", help="array descriptions (default: the two 60-dipole arrays)")
    ap.add_argument("-n", "--runs", type=int, default=7, help="counted runs of each command (default 7)")
    ap.add_argument("--korvelin", default=None, help="the korvelin binary (default: build/korvelin)")
    ap.add_argument("--against", default=None,
                    help="an earlier korvelin binary, measured in the same rotation")
    ap.add_argument("--pin", default="0,1", help="processors of the pinned korvelin run (default 0,1)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory")
    a = ap.parse_args()
    kv = pathlib.Path(a.korvelin or HERE.parent / "build" / "korvelin").resolve()
    nec = shutil.which("nec2c")
    if not kv.is_file():
        sys.exit("no korvelin binary at %s (build first or give --korvelin)" % kv)
    before = pathlib.Path(a.against).resolve() if a.against else None
    if before is not None and not before.is_file():
        sys.exit("no korvelin binary at %s (--against)" % before)
    if nec is None:
        sys.exit("nec2c is not installed (tools/setup.sh installs it)")
    taskset = shutil.which("taskset")
    arrays = [pathlib.Path(p) for p in a.kvinp] or [HERE / "general60.KVINP", HERE / "planar60.KVINP"]
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kv-nec-", dir=os.getcwd()))
    print("korvelin %s%s, nec2c %s, %d runs each, interleaved; threads: KORVELIN_THREADS=%s"
          % (kv, "" if before is None else " against %s" % before, nec, a.runs,
             os.environ.get("KORVELIN_THREADS", "(machine)")))
    try:
        for src in arrays:
            dips, dirs = read_kvinp(src)
            work = scratch / src.stem
            work.mkdir()
            shutil.copyfile(src, work / "KVINP")
            (work / "deck.nec").write_text(nec_deck(dips, dirs, src.stem))
            cmds = {
                "korvelin": [str(kv)],
                "nec2c": [nec, "-i", "deck.nec", "-o", "deck.out"],
            }
            if taskset:
                cmds["korvelin pinned " + a.pin] = [taskset, "-c", a.pin, str(kv)]
            where = {k: work for k in cmds}
            if before is not None:
                # The earlier program in a directory of its own, so that neither finds the
                # other's files (or its pending work on them) in its way.
                old = scratch / (src.stem + "-against")
                old.mkdir()
                shutil.copyfile(src, old / "KVINP")
                cmds["earlier"] = [str(before)]
                where["earlier"] = old
                if taskset:
                    cmds["earlier pinned " + a.pin] = [taskset, "-c", a.pin, str(before)]
                    where["earlier pinned " + a.pin] = old
            for k, cmd in cmds.items():       # warm-up, not counted
                run_once(cmd, where[k])
            res = {k: [] for k in cmds}
            for _ in range(a.runs):
                for k, cmd in cmds.items():
                    res[k].append(run_once(cmd, where[k]))
            print("\n%s: %d dipoles x %d segments in nec2c, %d isolated directions"
                  % (src.name, len(dips), SEGS, len(dirs)))
            print("  %-22s %26s %26s %10s" % ("", "wall ms (median min max)", "cpu ms (median min max)", "peak MiB"))
            for k, r in res.items():
                pk = peak_mib(cmds[k], where[k])
                print("  %-22s %26s %26s %10s" % (k, spread([x[0] for x in r], 1e3),
                                                  spread([x[1] for x in r], 1e3),
                                                  "-" if pk is None else "%.1f" % pk))
            for k in res:
                if k == "nec2c":
                    continue
                ratios = [n[0] / k_[0] for n, k_ in zip(res["nec2c"], res[k])]
                print("  nec2c / %-13s wall ratio, pair by pair: %s" % (k, spread(ratios, 1.0, "%7.1f")))
    finally:
        if not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print("scratch kept in", scratch)


if __name__ == "__main__":
    main()
