#!/usr/bin/env python3
"""Two driven arrays of half-wave dipoles: their gain, beam direction and pattern.

- Broadside: 4 x 4 vertical (z) dipoles in the xz plane, half a wavelength apart, all 16
  fed with 1 V in phase. The beam is broadside to the plane, towards +y and -y.
- End-fire: two vertical dipoles a quarter wavelength apart along y, fed in quadrature
  (the second one lagging by 90 degrees), which beams towards +y. Fed with voltages 1 and
  -j the currents are not equal, because each dipole also couples into the other; feeding
  the voltages V = Z I that give the currents 1 and -j instead puts a deep null behind.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/broadside_endfire.py --png arrays.png
"""

import argparse
import json
import sys

import numpy as np

import korvelin


def broadside(n=4, spacing=0.5):
    ix, iz = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    centres = np.column_stack([spacing * ix.ravel(), np.zeros(n * n), spacing * iz.ravel()])
    return korvelin.Array(centres, np.tile([0.0, 0.0, 1.0], (n * n, 1)),
                          feeds=np.ones(n * n))


def endfire(feeds):
    return korvelin.Array([[0, 0, 0], [0, 0.25, 0]], [[0, 0, 1], [0, 0, 1]], feeds=feeds)


def db(x):
    """Decibels of a power ratio, floored at -300 dB (a null)."""
    return 10 * np.log10(np.maximum(x, 1e-30))


def fb(r):
    """Front-to-back ratio of gains [forward, back], dB, as text."""
    v = db(r.gains[0] / r.gains[1])
    return f"{v:.1f} dB" if v < 60 else "> 60 dB (a null behind)"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--n", type=int, default=4, help="broadside array of n x n dipoles")
    p.add_argument("--png", help="draw the patterns to this PNG file")
    p.add_argument("--json", help="write the figures to this JSON file")
    args = p.parse_args(argv)
    fwd_back = [[90.0, 90.0], [90.0, 270.0]]

    b = korvelin.analyse(broadside(args.n), directions=fwd_back)
    # The aperture estimate: n*n elements half a wavelength apart fill an area of
    # A = n*n/4 square wavelengths; an aperture radiating to both sides has D = 2 pi A.
    estimate = db(2 * np.pi * args.n * args.n / 4)
    zin = b.zin
    out = {"broadside": {"n": args.n * args.n, "d": b.d, "ddb": b.ddb, "estimate_dbi": estimate,
                         "theta_max": b.theta_max, "phi_max": b.phi_max,
                         "zin_min_max_real": [float(zin.real.min()), float(zin.real.max())],
                         "power_w": b.power}}
    print(f"broadside {args.n} x {args.n}: D = {b.ddb:.2f} dBi at theta {b.theta_max:g}, "
          f"phi {b.phi_max:g} (aperture estimate {estimate:.2f} dBi); "
          f"Zin of the elements {zin.real.min():.1f} to "
          f"{zin.real.max():.1f} ohm (real part), total input power {b.power * 1e3:.1f} mW")

    quad = korvelin.analyse(endfire([1.0, -1.0j]), directions=fwd_back)
    # Voltages that give the currents 1 and -j (scaled to 1 V on the first dipole).
    volts = quad.z @ np.array([1.0, -1.0j])
    volts = volts / volts[0]
    equal = korvelin.analyse(endfire(volts), directions=fwd_back)
    for name, r, v in (("voltages 1, -j", quad, [1.0, -1.0j]),
                       ("equal currents", equal, volts)):
        i = r.currents / r.currents[0]
        out[name] = {"feeds": [[float(x.real), float(x.imag)] for x in v],
                     "d": r.d, "ddb": r.ddb, "theta_max": r.theta_max, "phi_max": r.phi_max,
                     "forward_dbi": float(db(r.gains[0])),
                     "front_to_back_db": float(db(r.gains[0] / r.gains[1])),
                     "zin": [[float(z.real), float(z.imag)] for z in r.zin]}
        print(f"end-fire pair, {name}: V2/V1 = {v[1]:.3f}, I2/I1 = {i[1]:.3f}; "
              f"D = {r.ddb:.2f} dBi at theta {r.theta_max:g}, phi {r.phi_max:g}; "
              f"F/B {fb(r)}; "
              f"Zin {r.zin[0]:.1f}, {r.zin[1]:.1f} ohm")

    if args.json:
        with open(args.json, "w") as fp:
            json.dump(out, fp, indent=1)
    if args.png:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        k = np.radians(np.arange(361))
        floor = -30.0   # dB below the maximum, the centre of the polar plots

        def polar(ax, gains, title, labels):
            top = max(g.max() for g in gains)
            for g, label in zip(gains, labels):
                ax.plot(k, np.maximum(db(g / top), floor), label=label)
            ax.set_ylim(floor, 0)
            ax.set_yticks([-30, -20, -10, -3])
            ax.set_yticklabels(["", "-20", "-10", "-3 dB"], fontsize=8)
            ax.set_rlabel_position(-22.5)
            ax.set_title(title, fontsize=10)
            if len(gains) > 1:
                ax.legend(loc="upper center", fontsize=8, bbox_to_anchor=(0.5, -0.08))

        fig, axes = plt.subplots(1, 3, subplot_kw={"projection": "polar"}, figsize=(13, 5.2))
        polar(axes[0], [b.cuts[0]],
              f"broadside {args.n}x{args.n}: xy plane (theta 90)\n"
              f"D {b.ddb:.1f} dBi towards phi {b.phi_max:g}", [""])
        axes[0].set_theta_zero_location("E")
        polar(axes[1], [b.cuts[1]],
              "broadside: yz plane\n(angle from +z towards +y)", [""])
        axes[1].set_theta_zero_location("N")
        axes[1].set_theta_direction(-1)
        polar(axes[2], [quad.cuts[0], equal.cuts[0]],
              "end-fire pair: xy plane (theta 90)\nbeam towards +y (phi 90)",
              [f"V 1, -j: {quad.ddb:.1f} dBi, F/B {fb(quad)}",
               f"I 1, -j: {equal.ddb:.1f} dBi, F/B {fb(equal)}"])
        axes[2].set_theta_zero_location("E")
        fig.suptitle("Gain relative to the maximum (dB), half-wave dipoles along z")
        fig.tight_layout()
        fig.savefig(args.png, dpi=100)
        print(f"wrote {args.png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
