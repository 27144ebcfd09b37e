"""The feed impedances of a sweep on a Smith chart, with the SWR circle of the reference
impedance, beside the SWR against frequency: a self-contained web page drawn by the
plotting library built into the module, or a matplotlib figure.

    import korvelin, korvelin.smith as smith

    results = korvelin.sweep(yagi, np.linspace(140, 150, 41), sphere=False)
    smith.write_smith_page("SMITH.html", results, z0=50, name="2 m Yagi")
    smith.smith_figure(results, z0=50).savefig("smith.png")    # needs matplotlib
"""

import html
import json
import os
import tempfile

import numpy as np

from . import Error, Result, _core
from .sweeps import SweepArrays, sweep_arrays

__all__ = ["smith_data", "smith_page", "write_smith_page", "smith_figure"]


def _arrays(source, z0):
    if isinstance(source, SweepArrays):
        if not np.allclose(source.z0, z0):
            source = _with_z0(source, z0)
        return source
    if isinstance(source, Result) or isinstance(source, (list, tuple)):
        return sweep_arrays(source, z0)
    raise Error(f"needs a list of korvelin.Result or a SweepArrays, not {type(source).__name__}")


def _with_z0(s, z0):
    """S with the SWRs against another reference impedance Z0 (the ports are left out)."""
    from . import swr
    z0v = np.broadcast_to(np.asarray(z0, dtype=float), s.z0.shape).copy()
    out = SweepArrays(**{k: getattr(s, k) for k in s.__dataclass_fields__})
    out.z0 = z0v
    out.feed_swrs = np.asarray(swr(s.feed_impedances, z0v)).reshape(s.feed_impedances.shape)
    out.ports = None
    return out


def swr_circle(swr_value, points=181):
    """The circle of constant SWR as normalised impedances z/z0 (points,): |Gamma| =
    (SWR - 1) / (SWR + 1) about the centre of the chart."""
    rho = (swr_value - 1.0) / (swr_value + 1.0)
    g = rho * np.exp(2j * np.pi * np.arange(points) / (points - 1))
    return (1 + g) / (1 - g)


def smith_data(source, z0=50.0, swr_value=2.0):
    """What the Smith page draws, as a dict of plain lists: frequencies_mhz; per feed
    (feeds) its dipole, reference impedance z0, the impedances (re, im, ohms), normalised
    (r, x = Z / z0) and the SWRs; the SWR circle (swr, r, x). SOURCE: the Results of a
    sweep or a SweepArrays."""
    if not swr_value > 1.0:
        raise Error("the SWR circle's SWR must be above 1")
    s = _arrays(source, z0)
    circle = swr_circle(float(swr_value))
    feeds = []
    for k, dip in enumerate(s.feed_dipoles.tolist()):
        z = s.feed_impedances[:, k]
        zn = z / s.z0[k]
        feeds.append({"dipole": int(dip), "z0": float(s.z0[k]),
                      "re": z.real.tolist(), "im": z.imag.tolist(),
                      "r": zn.real.tolist(), "x": zn.imag.tolist(),
                      "swr": [v if np.isfinite(v) else None for v in s.feed_swrs[:, k].tolist()]})
    return {"model": s.model, "frequencies_mhz": s.frequencies_mhz.tolist(), "feeds": feeds,
            "circle": {"swr": float(swr_value), "r": circle.real.tolist(),
                       "x": circle.imag.tolist()}}


# The page is drawn by the script that korvelin-plot's Smith page uses (plot/plotsmith.h): the
# chart's grid as shapes under plain x-y lines, as the plotting library built in has no
# Smith trace type.


def smith_page(source, z0=50.0, name="sweep", swr_value=2.0):
    """The Smith page of SOURCE (the Results of a sweep, or a SweepArrays) as bytes of
    UTF-8 HTML: every feed's impedance over the sweep on a Smith chart normalised to Z0,
    with the circle of SWR SWR_VALUE about Z0, beside each feed's SWR against frequency,
    and the numbers as a table. Self-contained: the plotting library is in the page, which
    fetches nothing."""
    data = smith_data(source, z0, swr_value)
    library, version = _core.plot_library()
    blob = json.dumps(data, separators=(",", ":"), allow_nan=False)
    # Inside a script element: no "</" may end it early.
    blob = blob.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    title = html.escape(str(name))
    rows = []
    for i, f in enumerate(data["frequencies_mhz"]):
        cells = "".join(
            f"<td>{p['re'][i]:.2f} {'-' if p['im'][i] < 0 else '+'} j{abs(p['im'][i]):.2f}</td>"
            f"<td>{'inf' if p['swr'][i] is None else format(p['swr'][i], '.3f')}</td>"
            for p in data["feeds"])
        rows.append(f"<tr><td>{f:g}</td>{cells}</tr>")
    head = "".join(f"<th>feed {k} ({p['dipole']}), ohm</th><th>SWR</th>"
                   for k, p in enumerate(data["feeds"]))
    page = (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; "
        "worker-src blob:\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        f"<title>{title} \u2014 Smith chart</title>\n"
        "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse}"
        "td,th{padding:2px 8px;text-align:right;border-bottom:1px solid #ddd}</style>\n"
        f"</head>\n<body>\n<h1>{title}</h1>\n"
        f"<p>Feed impedance over {len(data['frequencies_mhz'])} frequencies ({data['model']} "
        f"model) on a Smith chart normalised to the reference impedance, with the SWR "
        f"{swr_value:g} circle, and the SWR against frequency.</p>\n"
        "<noscript><p>The charts need JavaScript; the numbers are below.</p></noscript>\n"
        "<div id=\"kv-smith\"></div>\n"
        f"<table><tr><th>MHz</th>{head}</tr>\n" + "\n".join(rows) + "</table>\n"
        f"<footer><p>Drawn by plotly.js {html.escape(version)} (MIT licence), included in "
        "this page.</p></footer>\n"
        f"<script type=\"application/json\" id=\"kv-smith-data\">{blob}</script>\n<script>")
    return page.encode("utf-8") + library + b"</script>\n<script>" + \
        _core.smith_script().encode("utf-8") + b"</script>\n</body>\n</html>\n"


def write_smith_page(path, source, z0=50.0, name="sweep", swr_value=2.0):
    """Writes smith_page(SOURCE, ...) to PATH: into a temporary file beside it first,
    renamed over PATH only when complete. Returns PATH."""
    page = smith_page(source, z0, name, swr_value)
    path = os.fspath(path)
    fd, temporary = tempfile.mkstemp(prefix=".smith.", dir=os.path.dirname(path) or ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(page)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return path


def _grid(ax):
    t = np.linspace(0, 2 * np.pi, 361)
    ax.plot(np.cos(t), np.sin(t), color="k", lw=1)
    for r in (0.2, 0.5, 1, 2, 5):
        c, rad = r / (1 + r), 1 / (1 + r)
        ax.plot(c + rad * np.cos(t), rad * np.sin(t), color="#ccc", lw=0.6)
    for x in (0.2, 0.5, 1, 2, 5):
        for sgn in (1, -1):
            # Constant reactance: the image of r from 0 to large.
            r = np.concatenate([np.linspace(0, 5, 200), np.geomspace(5, 1e4, 100)])
            z = r + 1j * sgn * x
            g = (z - 1) / (z + 1)
            ax.plot(g.real, g.imag, color="#ccc", lw=0.6)
    ax.plot([-1, 1], [0, 0], color="#ccc", lw=0.6)
    ax.set_aspect("equal")
    ax.set_xlim(-1.05, 1.05)
    ax.set_ylim(-1.05, 1.05)
    ax.axis("off")


def smith_figure(source, z0=50.0, name=None, swr_value=2.0):
    """The same as a matplotlib figure (Smith chart left, SWR against frequency right).
    Needs matplotlib."""
    import matplotlib.pyplot as plt
    data = smith_data(source, z0, swr_value)
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 5), gridspec_kw={"width_ratios": [1, 1.2]})
    _grid(ax)
    cz = np.array(data["circle"]["r"]) + 1j * np.array(data["circle"]["x"])
    cg = (cz - 1) / (cz + 1)
    ax.plot(cg.real, cg.imag, "--", color="#888", label=f"SWR {swr_value:g}")
    f = np.array(data["frequencies_mhz"])
    for k, p in enumerate(data["feeds"]):
        zn = np.array(p["r"]) + 1j * np.array(p["x"])
        g = (zn - 1) / (zn + 1)
        line, = ax.plot(g.real, g.imag, ".-", ms=3, label=f"feed {k} ({p['dipole']})")
        for i in (0, len(f) - 1):
            ax.annotate(f"{f[i]:g} MHz", (g.real[i], g.imag[i]), fontsize=8,
                        xytext=(4, 4), textcoords="offset points")
        swr = np.array([np.inf if v is None else v for v in p["swr"]])
        bx.plot(f, swr, ".-", ms=3, color=line.get_color())
    bx.axhline(swr_value, ls="--", color="#888")
    top = max([v for p in data["feeds"] for v in p["swr"] if v is not None] + [swr_value])
    bx.set_ylim(1.0, min(top, 10.0) * 1.05)
    bx.set_xlabel("frequency, MHz")
    bx.set_ylabel(f"SWR against {data['feeds'][0]['z0']:g} ohm" if data["feeds"] else "SWR")
    bx.grid(True, alpha=0.3)
    ax.legend(loc="lower left", fontsize=8)
    if name:
        fig.suptitle(name)
    fig.tight_layout()
    return fig
