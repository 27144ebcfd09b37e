"""pip install from a checkout into a fresh virtual environment, offline, and a wheel."""

import os
import pathlib
import re
import subprocess
import sys
import zipfile

SOURCE = pathlib.Path(os.environ.get("KV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def test_pip_install_into_a_fresh_venv_and_a_wheel(tmp_path):
    # A copy of the checkout's files (the build writes beside them), without its builds.
    files = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-co", "--exclude-standard"],
                           check=True, capture_output=True, text=True).stdout.split("\n")
    src = tmp_path / "src"
    for name in filter(None, files):
        if (SOURCE / name).is_file():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_bytes((SOURCE / name).read_bytes())
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    env["PIP_NO_INDEX"] = "1"   # nothing is downloaded
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, env=env)
    python = venv / "bin" / "python"
    p = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "."],
                       cwd=src, capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stdout[-3000:] + p.stderr[-3000:]
    version = re.search(r"project\(korvelin VERSION ([0-9.]+)",
                        (SOURCE / "CMakeLists.txt").read_text()).group(1)
    script = ("import korvelin, numpy; a = korvelin.Array([[0, 0, 0]], [[0, 0, 1]]); "
              "print(korvelin.__file__, korvelin.__version__, "
              "round(korvelin.analyse(a).ddb, 2), korvelin.analyse(a, model='segments').model)")
    out = subprocess.run([str(python), "-c", script], check=True, capture_output=True,
                         text=True, env=env, cwd=tmp_path).stdout.split()
    assert out[0].startswith(str(venv)) and out[1:] == [version, "2.15", "segments"]
    site = pathlib.Path(out[0]).parent
    assert (site / "py.typed").exists() and (site / "_core.pyi").exists()
    p = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel"], cwd=src,
                       capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stdout[-3000:] + p.stderr[-3000:]
    assert [w.name for w in (src / "dist").glob("*.whl")] == [
        f"korvelin-{version}-cp{sys.version_info[0]}{sys.version_info[1]}-"
        f"cp{sys.version_info[0]}{sys.version_info[1]}-linux_x86_64.whl"]
    # The notices of the libraries built into the module travel with it.
    names = zipfile.ZipFile(next((src / "dist").glob("*.whl"))).namelist()
    for notice in ("LICENSE.OpenBLAS", "LICENSE.plotly"):
        assert any(".dist-info/" in n and n.endswith(notice) for n in names), (notice, names)
