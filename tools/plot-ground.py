#!/usr/bin/python3
"""Draws docs/ground-elevation.png, the README's elevation patterns over ground.

Reads the CSV of `korvelin-ground-validation --elevation-csv` (from the build, or the file
given as the first argument) and draws, for the horizontal dipole (its broadside plane) and
the 3-element Yagi (along its boom) half a wavelength up, the gain against the elevation
over a perfect ground, over average ground and in free space. Needs matplotlib (Debian
python3-matplotlib).
"""
import csv
import io
import math
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FLOOR = -30.0  # dBi at the centre of the plot


def main():
    if len(sys.argv) > 1:
        text = open(sys.argv[1]).read()
    else:
        text = subprocess.run(["build/korvelin-ground-validation", "--elevation-csv"],
                              check=True, capture_output=True, text=True).stdout
    curves = {}
    for row in csv.DictReader(io.StringIO(text)):
        key = (row["antenna"], row["ground"])
        curves.setdefault(key, ([], []))
        curves[key][0].append(math.radians(float(row["elevation_deg"])))
        curves[key][1].append(max(float(row["gain_dbi"]), FLOOR) - FLOOR)
    fig, axes = plt.subplots(1, 2, subplot_kw={"projection": "polar"}, figsize=(10, 4.0))
    fig.subplots_adjust(left=0.03, right=0.97, bottom=0.12, top=1.0, wspace=0.15)
    titles = {"dipole": "Horizontal dipole, 0.5 λ up (broadside plane)",
              "yagi": "3-element Yagi, 0.5 λ up (forward to the right)"}
    styles = {"perfect": ("perfect ground", "-", "tab:blue"),
              "real": ("average ground (εr 13, σ 0.005 S/m, 14 MHz)", "-", "tab:red"),
              "free": ("free space", "--", "grey")}
    for ax, antenna in zip(axes, ("dipole", "yagi")):
        for ground in ("free", "perfect", "real"):
            label, line, colour = styles[ground]
            el, g = curves[(antenna, ground)]
            ax.plot(el, g, line, color=colour, label=label, linewidth=1.4)
        ax.set_thetamin(0)
        ax.set_thetamax(180)
        ax.set_rlim(0, 45)
        ticks = [-20, -10, 0, 10]
        ax.set_rticks([t - FLOOR for t in ticks])
        ax.set_yticklabels([f"{t}" for t in ticks[:-1]] + [f"{ticks[-1]} dBi"], fontsize=7)
        ax.set_xticks([math.radians(a) for a in range(0, 181, 30)])
        ax.set_xticklabels(["0°", "30°", "60°", "90°", "60°", "30°", "0°"], fontsize=8)
        box = ax.get_position()
        fig.text((box.x0 + box.x1) / 2, 0.93, titles[antenna], fontsize=10, ha="center")
    axes[0].legend(loc="upper center", bbox_to_anchor=(1.1, 0.02), ncol=3, fontsize=8,
                   frameon=False)
    out = "docs/ground-elevation.png"
    fig.savefig(out, dpi=90)
    print(out, "written")


if __name__ == "__main__":
    main()
