"""Writes DIR/SMITH.html for the browser tests from the Python module: a pair of fed
dipoles swept over five frequencies, named in UTF-8, and DIR/expect.json with what the page
must show.

    python3 librarysmith.py DIR
"""
import json
import pathlib
import sys

import korvelin
import korvelin.smith as smith

directory = pathlib.Path(sys.argv[1])
directory.mkdir(parents=True, exist_ok=True)
name = "Grüß 天线 <pair>"
array = korvelin.Array([[0, 0, 0], [0.3, 0, 0]], korvelin.orientations([0, 0, 1], [0.49, 0.47]),
                       feeds=[1, 1], frequency_mhz=300)
frequencies = [280, 290, 300, 310, 320]
smith.write_smith_page(directory / "SMITH.html",
                       korvelin.sweep(array, frequencies, sphere=False), z0=50, name=name)
(directory / "expect.json").write_text(json.dumps(
    {"name": name, "feeds": 2, "frequencies": len(frequencies)}))
